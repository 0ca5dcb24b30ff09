/*
 * Checks that EncodeDate maps its epoch date to the value 0.0.
 */
#include <gtest/gtest.h>

#include "runtime/DateTime.h"

TEST(DateTime, EpochIsDayZero) {
    EXPECT_EQ(rt::EncodeDate(1899, 12, 30), 0.0);
}
