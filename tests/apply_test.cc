// The progress percentage of the merge.
#include <gtest/gtest.h>

#include "driver/apply.h"
#include "driver/report.h"

#include <cstring>
#include <string>

#include "platform/decimal.h"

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

// The percentage reaches p exactly at the byte progress_reaches names.
TEST(Progress, ReachesAtTheFirstByteOfEachPercent)
{
    for (std::int64_t total : std::initializer_list<std::int64_t>{1, 7, 99, 100, 101, 12'345, 98'916'310, INT64_MAX / 100}) {
        for (int p = 1; p <= 99; ++p) {
            SCOPED_TRACE(std::to_string(total) + " " + std::to_string(p));
            std::int64_t at = progress_reaches(p, total);
            ASSERT_LE(at, total);
            EXPECT_GE(progress_percent(at, total), p);
            EXPECT_LT(progress_percent(at - 1, total), p);
        }
        EXPECT_EQ(progress_reaches(100, total), INT64_MAX);  // 99 is the most shown
    }
    EXPECT_EQ(progress_reaches(0, 500), 0);
    EXPECT_EQ(progress_reaches(1, 0), INT64_MAX);  // an empty previous nodelist stays at 0
}

// A plain command is taken where it stands; every other form is left to the
// general reading, and what is taken agrees with it.
TEST(PlainCommand, TakesOnlyLetterDigitsAndLineEnd)
{
    const struct {
        std::string text;
        std::size_t length;  // 0: left to the general reading
    } cases[] = {
        {"C21\r\nD1\r\n", 5}, {"D1\n", 3}, {"A0\r\n", 4}, {"C9876543\r\n", 10}, {"C98765432\r\n", 11},
        {"D0000001\r\n", 10}, {"C123456789012345678\r\n", 21},
        {"C1234567890123456789\r\n", 0},  // 19 digits
        {"C 3\r\n", 0}, {"C+3\r\n", 0}, {"C-3\r\n", 0}, {"C3 x\r\n", 0}, {"c3\r\n", 0}, {";C3\r\n", 0},
        {"C\r\n", 3}, {"C3\r\r\n", 0}, {"C3\r", 0}, {"C3", 0}, {std::string("C3\0\r\n", 5), 0},
    };
    // Each alone, and with the next commands after it, as in a read buffer.
    for (const auto& c : cases)
        for (const std::string& text : {c.text, c.text + "D1\r\nA1\r\nC1\r\nD1\r\n"}) {
            SCOPED_TRACE(testing::PrintToString(text));
            char command = '?';
            std::int64_t count = -1;
            ASSERT_EQ(plain_command(text.data(), text.size(), &command, &count), c.length);
            if (c.length > 0) {
                EXPECT_EQ(command, c.text[0]);
                EXPECT_EQ(count, decimal_count(c.text.c_str() + 1));
            }
        }
    // The line must end within the n bytes given.
    char command;
    std::int64_t count;
    EXPECT_EQ(plain_command("C21\r\n", 4, &command, &count), 0U);
    EXPECT_EQ(plain_command("C21\r\n", 5, &command, &count), 5U);
}

} // namespace
