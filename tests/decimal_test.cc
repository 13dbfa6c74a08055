// The lenient decimal conversion.
#include <gtest/gtest.h>

#include "platform/decimal.h"

namespace {

TEST(Decimal, LenientForms)
{
    // A single sign must stand directly before the digits, so "- 5" and "--5" give 0. Results wrap
    // to signed 16 bits: 65535 - 65536 = -1.
    const std::pair<const char*, int> cases[] = {
        {"81", 81},       {"081", 81},         {" \t\n\v\f\r42", 42}, {"+7x", 7},   {"-12", -12},
        {"", 0},          {"x12", 0},          {"- 5", 0},            {"--5", 0},   {"32767", 32767},
        {"32768", -32768}, {"65535", -1},      {"65536", 0},          {"70000", 4464}, {"12 34", 12},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decimal_value(text), value);
    }
}

TEST(Decimal, StopsAtTheLimit)
{
    // The limit counts characters, not digits: in "   9" the three blanks use it up before the 9
    // is reached.
    EXPECT_EQ(decimal_value("12345", 3), 123);
    EXPECT_EQ(decimal_value("   9", 3), 0);
    EXPECT_EQ(decimal_value("12345", 0), 0);
}

TEST(Decimal, CountsDoNotWrap)
{
    // Too large a number stops at INT64_MAX before the sign is applied, so the lowest result is
    // -INT64_MAX, not INT64_MIN.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"34738", 34738},
        {" \t+65536\r\n", 65536},
        {"-3", -3},
        {"x5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},   // one past: the largest value
        {"123456789012345678901234567890", INT64_MAX},
        {"-99999999999999999999", -INT64_MAX},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decimal_count(text), value);
    }
}

} // namespace
