/*
 * Checks that a TMemoLink, whether empty, set from a pointer or copied, yields its memo while that
 * memo lives and null once it is destroyed. A later memo made at a reused address is not reached
 * through the old link.
 */
#include <gtest/gtest.h>

#include <memory>

#include "runtime/Memo.h"

namespace {

TEST(TMemoLink, GoesNullWhenTheMemoIsDestroyed) {
    rt::TMemoLink empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_FALSE(empty);

    auto memo = std::make_unique<rt::TLinesMemo>();
    rt::TMemoLink link = memo.get();
    rt::TMemoLink copy = link;
    ASSERT_EQ(link.get(), memo.get());
    link.get()->AddLine("first");
    copy.get()->AddLine("second");
    EXPECT_EQ(memo->lines, (std::vector<std::string>{"first", "second"}));

    memo.reset();
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_FALSE(link);

    // A new memo at the same address is not the old one.
    auto other = std::make_unique<rt::TLinesMemo>();
    EXPECT_EQ(link.get(), nullptr);
    // Assigning a live memo rebinds the link, and assigning nullptr clears it.
    link = other.get();
    EXPECT_EQ(link.get(), other.get());
    link = nullptr;
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_TRUE(other->lines.empty());
}

}  // namespace
