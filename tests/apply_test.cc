// The progress percentage of the merge.
#include <gtest/gtest.h>

#include "driver/apply.h"

namespace {

TEST(Progress, PercentInSixtyFourBits)
{
    EXPECT_EQ(progress_percent(0, 100), 0);
    EXPECT_EQ(progress_percent(57, 100), 57);
    EXPECT_EQ(progress_percent(99, 100), 99);
    EXPECT_EQ(progress_percent(100, 100), 99);  // 100 is never shown
    EXPECT_EQ(progress_percent(250, 100), 99);
    EXPECT_EQ(progress_percent(10, 0), 0);      // an empty previous nodelist
    EXPECT_EQ(progress_percent(30'000'000, 60'000'000), 50);  // past 32-bit overflow
    EXPECT_EQ(progress_percent(3'000'000'000LL, 6'000'000'000LL), 50);
}

} // namespace
