// The fields of a nodediff's first line.
#include <gtest/gtest.h>

#include <string>

#include "driver/family.h"

namespace {

TEST(DiffHeader, DayAndChecksumAroundTheLastColon)
{
    struct Case {
        std::string line;
        bool has_colon;
        int day;
        unsigned crc;
    };
    const Case cases[] = {
        {";A Nodelist for Friday, March 22, 1991 -- Day number 081 : 12345\r\n", true, 81, 12345},
        {";A Day number 081 : 54321\r\n", true, 81, 54321},  // above 32767: unsigned
        {";A 10:30 Day number 088 : 777\r\n", true, 88, 777},  // the last colon counts
        {"81:5\r\n", true, 81, 5},                           // fewer than five before it
        {";A Day number x81 : 9\r\n", true, 0, 9},           // a letter in the window
        {";A Day number 081 :   1234567890123\r\n", true, 81, 1234567u % 65536},  // ten characters
        {std::string(74, '-') + " 081 : 4242", true, 81, 4242},   // the colon is the 80th character
        {std::string(75, '-') + " 081 : 4242", false, 0, 0},      // the colon is the 81st
        {";A Day number 081 : 12345 " + std::string(60, 'x') + ": 999", true, 81, 12345},
        {";A no colon at all\r\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DiffHeader h = parse_diff_header(c.line.c_str());
        EXPECT_EQ(h.has_colon, c.has_colon);
        if (c.has_colon) {
            EXPECT_EQ(h.day, c.day);
            EXPECT_EQ(h.crc, c.crc);
        }
    }
}

} // namespace
