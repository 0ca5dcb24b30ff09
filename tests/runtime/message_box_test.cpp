/*
 * Checks that rt::MessageBox goes to whichever IMessageBoxes hook is installed and that
 * SetMessageBoxes returns the hook it replaces. With no hook installed, the call answers IDOK.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/MessageBox.h"

namespace {

class Recorder : public rt::IMessageBoxes {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        // Records each call as caption|text|flags, so 0x40 shows as 64 and MB_OK as 0. The return
        // value 7 tells a hooked call from the unhooked IDOK.
        calls.push_back(caption + "|" + text + "|" + std::to_string(flags));
        return 7;
    }
    std::vector<std::string> calls;
};

TEST(MessageBox, GoesToTheHookInPlaceAndAnswersOkWithoutOne) {
    ASSERT_EQ(rt::MessageBoxes(), nullptr);
    EXPECT_EQ(rt::MessageBox("no one shows this", "Caption", rt::MB_OK), rt::IDOK);

    Recorder first, second;
    EXPECT_EQ(rt::SetMessageBoxes(&first), nullptr);
    EXPECT_EQ(rt::MessageBox("one", "A", 0x40), 7);
    EXPECT_EQ(rt::SetMessageBoxes(&second), &first);
    rt::MessageBox("two", "B", rt::MB_OK);
    EXPECT_EQ(rt::SetMessageBoxes(nullptr), &second);
    EXPECT_EQ(first.calls, std::vector<std::string>{"A|one|64"});
    EXPECT_EQ(second.calls, std::vector<std::string>{"B|two|0"});
}

}  // namespace
