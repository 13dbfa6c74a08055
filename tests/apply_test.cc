// The progress percentage of the merge, its plain commands, and a merge of
// long lists held to the model's.
#include <gtest/gtest.h>

#include "driver/apply.h"
#include "driver/report.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "model/model.h"
#include "platform/decimal.h"
#include "support.h"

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

// Line i of a long list: mostly plain, and every twelfth one that the
// merge must mend or that runs past the line reader's 255 bytes. Plain
// lines between them take more than the read buffer's carry room, so that a
// run of them can end with the buffer.
constexpr int VARIED_CYCLE = 60;
std::string varied_line(int i)
{
    std::string line = "," + std::to_string(i) + ",Node_" + std::to_string(i * 7919 % 1000) + ",Town,Sysop,1-555-0100";
    switch (i % VARIED_CYCLE) {
    case 12:
        return line + "   \r\n";  // trailing blanks
    case 24:
        return line + "\n";  // LF alone
    case 36:
        return line + ",\xe9t\xe9\r\n";  // high bytes
    case 48:
        return line + std::string("\0nul\r\n", 6);
    case 0:
        return line + "," + std::string(static_cast<std::size_t>(200 + i % 300), 'U') + "\r\n";
    default:
        return line + ",9600\r\n";
    }
}

// The merge of a list longer than a read buffer, through the vector paths
// and the portable ones, makes what the model makes, with the buffer's edge
// at each part of a line of each kind: the first read ends there.
TEST(Merge, AcrossTheReadBufferAsTheModelMerges)
{
    constexpr std::size_t EDGE = 128 * 1024;
    std::vector<std::string> lines;
    std::vector<std::size_t> starts;
    std::string body;
    for (int i = 1; body.size() < EDGE + 4096; ++i) {
        starts.push_back(body.size());
        lines.push_back(varied_line(i));
        body += lines.back();
    }
    // The previous list's header announces a checksum of five digits, so
    // that its length is known; the merge never checks it.
    const std::string old_header = header_line(81, 12345);
    const std::size_t header = old_header.size();
    for (std::size_t kind : {1UL, 12UL, 24UL, 36UL, 48UL, 0UL}) {
        // The last line of the kind that starts well before the edge.
        std::size_t k = lines.size() - 1;
        while ((k + 1) % VARIED_CYCLE != kind || header + starts[k] + 2 * lines[k].size() + 2 > EDGE)
            --k;
        const std::size_t len = lines[k].size();
        for (std::size_t at : {std::size_t{1}, len / 2, len - 2, len - 1, len}) {
            SCOPED_TRACE("line kind " + std::to_string(kind) + ", the edge " + std::to_string(at) + " bytes into it");
            // A first line of dots puts the edge there.
            const std::string list_body = std::string(EDGE - header - starts[k] - at - 2, '.') + "\r\n" + body;
            const std::string old_list = make_nodelist(81, list_body, 12345);
            ASSERT_EQ(old_list.substr(EDGE - at, len), lines[k]);
            // Runs of every length from 1 to 60 lines copied, a line deleted
            // and one added after each.
            std::string commands;
            const int count = static_cast<int>(lines.size()) + 1;
            for (int done = 0, run = 1; done < count; run = run % 60 + 1) {
                int copy = std::min(run, count - done);
                commands += "C" + std::to_string(copy) + "\r\n";
                done += copy;
                if (done < count) {
                    commands += "D1\r\nA1\r\n" + varied_line(done);
                    ++done;
                }
            }
            const std::uint16_t crc =
                model_merge(old_list, make_nodediff(old_header, header_line(88, 0), commands), 81).actual_crc;
            const std::string diff = make_nodediff(old_header, header_line(88, crc), commands);
            const ModelMerge model = model_merge(old_list, diff, 81);
            ASSERT_TRUE(model.paired);
            for (bool portable : {false, true}) {
                SCOPED_TRACE(portable ? "portable" : "fast");
                ScratchDir dir;
                dir.write("NODELIST.081", old_list);
                dir.write("NODEDIFF.088", diff);
                RunOptions o;
                if (portable)
                    o.environment = {"SPLICER_PORTABLE=1"};
                RunResult r = run_splicer(dir.path(), {"-K"}, "", o);
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_TRUE(read_file(dir.path() + "/NODELIST.088") == model.made);
            }
        }
    }
}

} // namespace
