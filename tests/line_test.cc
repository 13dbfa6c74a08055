// Line normalization and the checksum of normalized lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "nodelist/line.h"
#include "platform/cpu.h"
#include "support.h"

namespace {

TEST(NormalizeLine, NormalizedForms)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc  \r\n", "abc\r\n"},
        {"abc\n", "abc\r\n"},
        {"abc", "abc\r\n"},
        {"abc\r\r\n", "abc\r\r\n"},
        {"abc\t\r\n", "abc\t\r\n"},
        {"   \r\n", "\r\n"},
        {"", "\r\n"},
        {"\n", "\r\n"},
        {"a\x8e" "b\xff\r\n", "a\x8e" "b\xff\r\n"},
        {"abc \n\n", "abc \n\r\n"},
        {"trailing blanks then CR \r  \r\n", "trailing blanks then CR \r\r\n"},
        {"0123456789\x80" "abcdefgh\x81", "0123456789\x80" "abcdefgh\x81\r\n"},
        {"M\xc3\xbcnchen \xc3\xa9 \r\n", "M\xc3\xbcnchen \xc3\xa9\r\n"},
        {std::string("ab\0\xe9  \r\n", 9), "ab\r\n"},
        {std::string("ab\0cd  \r\n", 9), "ab\r\n"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        char line[300] = {};
        std::memcpy(line, in.data(), in.size());
        normalize_line(line);
        EXPECT_EQ(std::string(line), out);
        // The same from the line reader's length and its word on plain text.
        bool plain = true;
        for (char c : in)
            plain = plain && c != '\0' && static_cast<unsigned char>(c) < 0x80;
        char read[300] = {};
        std::memcpy(read, in.data(), in.size());
        bool high = !plain;
        std::size_t n = normalize_read_line(read, in.size(), plain, &high);
        EXPECT_EQ(std::string(read, n + 1), out + '\0');
        EXPECT_EQ(high, std::any_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    }
}

TEST(NormalizeLine, FullPieceGainsLineEnd)
{
    char line[LINE_BUFFER_SIZE] = {};
    std::memset(line, 'x', 255);
    normalize_line(line);
    EXPECT_EQ(std::strlen(line), 257u);
    EXPECT_EQ(std::string(line + 254), "x\r\n");
}

TEST(CrcLine, ChecksumsTheNormalizedBytes)
{
    char line[LINE_BUFFER_SIZE] = "a\x8e" "b  \n";
    EXPECT_EQ(crc_line(line, 0), reference_crc("a\x8e" "b\r\n"));
    EXPECT_STREQ(line, "a\x8e" "b\r\n");
    char again[LINE_BUFFER_SIZE] = "next\r\n";
    EXPECT_EQ(crc_line(again, reference_crc("a\x8e" "b\r\n")), reference_crc("a\x8e" "b\r\nnext\r\n"));
}

// Every byte value, over spans that end on each side of the function's
// inner pieces, against the reference over the text with its "?"s.
TEST(CrcLine, QuestionMarkFormTakesEveryHighByteAsQuestionMark)
{
    std::string all;
    for (int round = 0; round < 5; ++round)
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>((b * 7 + round) & 0xFF);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{511}, std::size_t{512},
                          std::size_t{513}, std::size_t{1024}, all.size()}) {
        SCOPED_TRACE(n);
        std::string expected = all.substr(0, n);
        for (char& c : expected)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        EXPECT_EQ(crc_update_question_marks(0x1D0F, all.data(), n), reference_crc(expected, 0x1D0F));
    }
}

TEST(CrcLine, TextEndsAtANul)
{
    char line[LINE_BUFFER_SIZE] = "ab\0cd  \r\n";
    std::uint16_t crc = 0;
    EXPECT_EQ(crc_line_length(line, 9, &crc), 4u);
    EXPECT_EQ(std::string(line, 5), std::string("ab\r\n\0", 5));
    EXPECT_EQ(crc, reference_crc("ab\r\n"));
}

// The normalized form worked out a byte at a time, for the word-at-a-time
// scans to agree with.
std::string reference_form(std::string s)
{
    s.resize(std::min(s.size(), s.find('\0')));
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s + "\r\n";
}

// A NUL, a high byte, or both, at every position of the first words and
// checksum blocks and of the tail, with the buffer past the line filled with
// NULs or high bytes. Read in the wrong byte order, a word gives the wrong end
// of the text, or finds a high byte after its end or past the line.
TEST(LineScan, AgreesWithByteByByteReferenceAtEveryPosition)
{
    const std::string marks[] = {
        std::string(1, '\0'),       "\x80", "\xff",
        std::string("\x01\0", 2), // a borrow across the NUL
        std::string("\0\x80", 2), std::string("\x80\0", 2),
    };
    for (std::size_t len = 1; len <= 40; ++len)
        for (const std::string& mark : marks)
            for (std::size_t pos = 0; pos + mark.size() <= len; ++pos)
                for (const char* end : {"", "  \r\n"})
                    for (char fill : {'\0', '\xff'}) {
                        std::string in;
                        for (std::size_t i = 0; i < len; ++i)
                            in += static_cast<char>('a' + i % 26);
                        in.replace(pos, mark.size(), mark);
                        in += end;
                        SCOPED_TRACE(testing::PrintToString(in) + " followed by " + testing::PrintToString(fill));
                        std::string expected = reference_form(in);

                        // As the line reader leaves it: the text, a NUL, and whatever
                        // the buffer held before.
                        char line[LINE_BUFFER_SIZE];
                        auto read_line = [&] {
                            std::memset(line, fill, sizeof line);
                            std::memcpy(line, in.data(), in.size());
                            line[in.size()] = '\0';
                        };
                        read_line();
                        normalize_line(line);
                        ASSERT_EQ(std::string(line), expected);

                        read_line();
                        std::uint16_t crc = 0;
                        ASSERT_EQ(crc_line_length(line, in.size(), &crc), expected.size());
                        ASSERT_EQ(std::string(line, expected.size() + 1), expected + '\0');
                        ASSERT_EQ(crc, reference_crc(expected));

                        // The word on high bytes, which the second checksum hangs on.
                        read_line();
                        bool high = false;
                        ASSERT_EQ(normalize_read_line(line, in.size(), false, &high), expected.size());
                        ASSERT_EQ(high, std::any_of(expected.begin(), expected.end(),
                                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
                    }
}

// Plain lines of about 40 bytes, each with CR LF, that add up to n bytes
// (n is 0 or at least 2).
std::string normalized_lines(std::size_t n, std::size_t* count)
{
    std::string text;
    *count = 0;
    while (text.size() < n) {
        std::size_t rest = n - text.size();
        std::size_t len = rest >= 42 + 2 ? 40 : rest - 2;
        text += std::string(len, static_cast<char>('a' + *count % 26)) + "\r\n";
        ++*count;
    }
    return text;
}

struct Span {
    std::size_t bytes, lines;
    bool operator==(const Span&) const = default;
};

// copy_normalized_run over text, with a CR before it in memory that must not
// count as the end of a line.
Span run_of(const std::string& text, std::size_t max_lines, std::string* copied)
{
    std::string area = "x\r" + text;
    std::string to(text.size() + 64, '#');
    Span r{};
    r.bytes = copy_normalized_run(area.data() + 2, text.size(), max_lines, to.data(), to.size(), &r.lines);
    *copied = to.substr(0, r.bytes);
    return r;
}

// The run ends right before the first line that needs mending, wherever
// that line falls against the 64-byte steps, and after max_lines lines.
TEST(NormalizedRun, EndsBeforeALineToMend)
{
    const std::string mend[] = {
        "LF only\n", "\n", "blank \r\n", " \r\n", std::string("nul\0\r\n", 6), "high \xe9\r\n", "\x80\r\n",
        std::string(254, 'l') + "\r\n",  // 256 bytes: the reader cuts it
    };
    // A line of 255 bytes, one of two CRs, and a tab before the line end
    // are already normalized.
    std::size_t after_count;
    const std::string after =
        std::string(253, 'm') + "\r\n" + "two\r\r\n" + "tab\t\r\n" + normalized_lines(130, &after_count);
    for (bool portable : {false, true}) {
        cpu_force_portable(portable);
        for (std::size_t good = 0; good <= 200; good += good == 0 ? 2 : 1) {
            std::size_t count;
            const std::string head = normalized_lines(good, &count);
            for (const std::string& bad : mend) {
                SCOPED_TRACE(testing::PrintToString(bad.substr(0, 12)) + " after " + std::to_string(good) +
                             (portable ? " portable" : " fast"));
                std::string copied;
                EXPECT_EQ(run_of(head + bad + after, 1000, &copied), (Span{good, count}));
                EXPECT_EQ(copied, head);
                if (count > 0) {
                    EXPECT_EQ(run_of(head + bad + after, count - 1, &copied).lines, count - 1);
                }
            }
            // Without a line to mend, the 255-byte line and the rest go too.
            std::string copied;
            Span all = run_of(head + after, 1000, &copied);
            EXPECT_GT(all.bytes, good + 255 + 7 + 7);
            EXPECT_EQ(copied, (head + after).substr(0, all.bytes));
        }
    }
    cpu_force_portable(false);
}

// The vector path and the portable one agree on random mixes of lines:
// short and long ones around the 255-byte cut, and lines to mend, wherever
// they fall against the 128-byte blocks, with any limit on lines and room.
TEST(NormalizedRun, FastPathAgreesWithPortableOnMixedLines)
{
    const std::string kinds[] = {
        "short\r\n", "\r\n", std::string(60, 'a') + "\r\n", std::string(130, 'b') + "\r\n",
        std::string(200, 'c') + "\r\n", std::string(253, 'd') + "\r\n", std::string(254, 'e') + "\r\n",
        std::string(300, 'f') + "\r\n", "lf only\n", "blank \r\n", "two\r\r\n", "high \xe9\r\n",
        std::string("nul\0\r\n", 6),
    };
    constexpr std::size_t KINDS = sizeof kinds / sizeof kinds[0];
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Mostly short lines, as in a real nodelist, so that runs get long.
        while (text.size() < 1500) {
            std::uint32_t pick = next() % 40;
            text += pick < 28 ? kinds[pick % 3] : kinds[pick % KINDS];
        }
        std::size_t max_lines = 1 + next() % 60;
        std::size_t n = 64 + next() % (text.size() - 64);
        std::size_t room = 64 + next() % 1600;
        Span got[2];
        std::string copied[2];
        for (bool portable : {false, true}) {
            cpu_force_portable(portable);
            std::string to(room + 64, '#');
            Span& r = got[portable];
            r.bytes = copy_normalized_run(text.data(), n, max_lines, to.data(), room, &r.lines);
            copied[portable] = to.substr(0, r.bytes);
        }
        cpu_force_portable(false);
        SCOPED_TRACE("round " + std::to_string(round));
        // The vector path leaves a tail of fewer than 64 bytes to the caller.
        if (got[0] == got[1])
            continue;
        ASSERT_LT(got[0].bytes, got[1].bytes);
        ASSERT_LT(got[0].lines, got[1].lines);
        std::size_t limit = std::min(n, room);
        EXPECT_GT(got[0].bytes + 64 + LINE_READ_MAX, limit) << "stopped early";
        EXPECT_EQ(copied[0], copied[1].substr(0, got[0].bytes));
    }
}

} // namespace
