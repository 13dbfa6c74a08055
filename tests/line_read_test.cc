// The merge's line reader: its vector and portable paths against the simple
// rules, and its word on which lines are plain text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "nodelist/line_read.h"
#include "platform/cpu.h"
#include "support.h"

namespace {

struct ReadLine {
    std::string text;
    bool plain;
    bool operator==(const ReadLine&) const = default;
};

// Every line the reader delivers from a file holding `bytes`, with the
// reader's word on whether it is plain text; `skipping`, every other one is
// passed over by the skipper (its text unknown, only its length).
std::vector<ReadLine> reader_lines(const std::string& bytes, bool skipping)
{
    int fd = memory_file(bytes);
    char buffer[STREAM_READ_BUFFER_SIZE];
    Stream s;
    stream_attach(&s, fd, buffer, false);
    std::vector<ReadLine> lines;
    char line[LINE_BUFFER_SIZE];
    bool plain;
    for (bool skip = skipping;; skip = skipping && !skip) {
        std::size_t n = skip ? skip_nodelist_line(&s) : read_nodelist_line(&s, line, &plain);
        if (n == 0)
            break;
        if (skip) {
            lines.push_back({std::string(n, '?'), true});
            continue;
        }
        EXPECT_EQ(line[n], '\0');
        lines.push_back({std::string(line, n), plain});
    }
    stream_close(&s);
    return lines;
}

// The same by the plain rules, a byte at a time.
std::vector<ReadLine> simple_lines(const std::string& bytes)
{
    std::vector<ReadLine> lines;
    std::string line;
    auto deliver = [&] {
        bool plain = true;
        for (char c : line)
            plain = plain && c != '\0' && static_cast<unsigned char>(c) < 0x80;
        lines.push_back({line, plain});
        line.clear();
    };
    for (char c : bytes) {
        line += c;
        if (c == '\n' || line.size() == LINE_READ_MAX)
            deliver();
    }
    if (!line.empty())
        deliver();
    return lines;
}

// The vector and the portable reader, and the skipper, against the simple
// rules, over lines
// whose odd bytes sit before, at and after the LF, near the 255-byte limit
// and across the read buffer's edge.
TEST(LineRead, FastAndPortableReadersAgreeWithTheSimpleOne)
{
    std::vector<std::string> files = {
        "",
        "plain\r\n",
        "LF only\nnext\n",
        "cr cr lf\r\r\n",
        "trailing  \r\n",
        "no final LF",
        std::string("nul\0inside\r\nafter\n", 19),
        "high \xe9 byte\r\nplain again\r\n",
        "\x80\n\x7f\n\xff",
        std::string("high after the LF\n\xe9\0", 20),
    };
    // Lines of every length around 32-byte steps, the 128 bytes looked at
    // at once and the 255-byte limit, with a high byte or NUL at their last
    // byte before the LF, or just past it.
    for (std::size_t len : {30UL, 31UL, 32UL, 33UL, 63UL, 64UL, 65UL, 95UL, 96UL, 126UL, 127UL, 128UL, 129UL, 253UL,
                            254UL, 255UL, 256UL, 257UL, 300UL})
        for (char odd : {'\xa0', '\0', 'x'}) {
            std::string a(len, 'a');
            a.back() = odd;
            files.push_back(a + "\n" + std::string(len, 'b') + "\n" + odd + "\n");
        }
    // Line starts at every offset before the buffer's end, so a line or its
    // LF or its odd byte falls on either side of it.
    for (std::size_t start = STREAM_BUFFER_SIZE - 70; start <= STREAM_BUFFER_SIZE + 2; ++start)
        for (char odd : {'\x81', '\0', 'q'}) {
            std::string f(start, '.');
            f[start - 1] = '\n';
            f += std::string(40, 'z') + odd + "\r\n" + std::string(20, 'y');
            files.push_back(f);
        }
    for (bool portable : {false, true}) {
        cpu_force_portable(portable);
        for (const std::string& f : files) {
            SCOPED_TRACE(testing::PrintToString(f.substr(0, 40)) + (portable ? " portable" : " fast") + " size " +
                         std::to_string(f.size()));
            EXPECT_EQ(reader_lines(f, false), simple_lines(f));
            std::vector<ReadLine> expected = simple_lines(f);
            for (std::size_t i = 0; i < expected.size(); i += 2)
                expected[i] = {std::string(expected[i].text.size(), '?'), true};
            EXPECT_EQ(reader_lines(f, true), expected);
        }
    }
    cpu_force_portable(false);
}

} // namespace
