// The buffered streams: the line reader's pieces and ends, and writes that
// reach the file a whole buffer at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/status.h"
#include "platform/stream.h"
#include "support.h"

namespace {

// Every line the reader delivers from a file holding `bytes`.
std::vector<std::string> read_lines(const std::string& bytes)
{
    int fd = memory_file(bytes);
    char buffer[STREAM_READ_BUFFER_SIZE];
    Stream s;
    stream_attach(&s, fd, buffer, false);
    std::vector<std::string> lines;
    char line[LINE_BUFFER_SIZE];
    while (std::size_t n = stream_read_line(&s, line))
        lines.emplace_back(line, n);
    stream_close(&s);
    return lines;
}

TEST(Stream, LineReaderPieces)
{
    const std::string long_line(300, 'x');
    // A line that runs over the first buffer into the next.
    const std::string across_buffers = std::string(STREAM_BUFFER_SIZE - 6, 'a') + "\r\nbcdefgh\n";
    std::vector<std::string> across_lines((STREAM_BUFFER_SIZE - 6) / 255, std::string(255, 'a'));
    across_lines.push_back(std::string((STREAM_BUFFER_SIZE - 6) % 255, 'a') + "\r\n");
    across_lines.push_back("bcdefgh\n");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a\r\nb\n", {"a\r\n", "b\n"}},
        {"no end", {"no end"}},
        {"\n\n", {"\n", "\n"}},
        {"cr\ronly\r", {"cr\ronly\r"}},
        {std::string("nul\0inside\n", 11), {std::string("nul\0inside\n", 11)}},
        {long_line + "\n", {std::string(255, 'x'), std::string(45, 'x') + "\n"}},
        {std::string(255, 'y') + "\n", {std::string(255, 'y'), "\n"}},
        {across_buffers, across_lines},
        {"end\x1a", {"end\x1a"}},
    };
    for (const auto& [bytes, lines] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 20)));
        EXPECT_EQ(read_lines(bytes), lines);
    }
}

// The observer sees exactly the bytes queued while it watches, in order,
// whichever way they were queued and however they meet a buffer's end.
TEST(Stream, ObserverSeesWhatItWatched)
{
    int fd = memfd_create("out", 0);
    char buffer[STREAM_LINE_BUFFER_SIZE];
    Stream s;
    stream_attach(&s, fd, buffer, true);
    std::string seen, expected;
    auto watch = [](void* into, const char* bytes, std::size_t n) {
        static_cast<std::string*>(into)->append(bytes, n);
    };
    for (int i = 0; expected.size() <= 3 * STREAM_BUFFER_SIZE; ++i) {
        bool on = i % 7 != 3;
        stream_observe(&s, on ? +watch : nullptr, &seen);
        std::string line = std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), '-') + "\r\n";
        if (i % 2 == 0) {
            line.copy(stream_line_space(&s), line.size());
            stream_commit(&s, line.size());
        } else {
            stream_write(&s, line.data(), line.size());
        }
        if (on)
            expected += line;
    }
    stream_observe(&s, nullptr, nullptr);
    stream_write(&s, "unseen", 6);
    EXPECT_EQ(stream_close(&s), SUCCESS);
    EXPECT_GT(expected.size(), 3 * STREAM_BUFFER_SIZE);
    EXPECT_EQ(seen, expected);
}

TEST(Stream, EndLeavesTheLineAlone)
{
    int fd = memfd_create("empty", 0);
    char buffer[STREAM_READ_BUFFER_SIZE];
    Stream s;
    stream_attach(&s, fd, buffer, false);
    char line[LINE_BUFFER_SIZE] = "kept";
    EXPECT_EQ(stream_read_line(&s, line), 0u);
    EXPECT_STREQ(line, "kept");
    EXPECT_FALSE(s.failed);
    stream_close(&s);
}

TEST(Stream, ReadErrorEndsReadingAndIsKept)
{
    // A directory opened for reading fails on read.
    int fd = open("/", O_RDONLY | O_DIRECTORY);
    char buffer[STREAM_READ_BUFFER_SIZE];
    Stream s;
    stream_attach(&s, fd, buffer, false);
    char line[LINE_BUFFER_SIZE];
    EXPECT_EQ(stream_read_line(&s, line), 0u);
    EXPECT_TRUE(s.failed);
    stream_close(&s);
}

TEST(Stream, WritesGoOutAWholeBufferAtATime)
{
    ScratchDir dir;
    std::string path = dir.path() + "/out";
    char buffer[STREAM_LINE_BUFFER_SIZE];
    Stream s;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    stream_attach(&s, fd, buffer, true);
    std::string expected;
    for (int i = 0; expected.size() < 3 * STREAM_BUFFER_SIZE; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 100), '.') + "\r\n";
        char* space = stream_line_space(&s);
        line.copy(space, line.size());
        stream_commit(&s, line.size());
        stream_write(&s, "+", 1);
        expected += line + "+";
        // Nothing reaches the file until a whole buffer is full.
        EXPECT_EQ(std::filesystem::file_size(path), expected.size() / STREAM_BUFFER_SIZE * STREAM_BUFFER_SIZE);
    }
    EXPECT_EQ(stream_sync(&s), SUCCESS);
    EXPECT_EQ(stream_close(&s), SUCCESS);
    EXPECT_EQ(read_file(path), expected);
}

// What is left of a block, when short, comes in front of the next one: the
// spans hold the file's bytes in order, each block read once; a longer rest
// is left as it is.
TEST(Stream, JoinedPeekPutsTheRestBeforeTheNextBlock)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * STREAM_BUFFER_SIZE + 100; ++i)
        bytes += std::to_string(i) + ",";
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, STREAM_CARRY_SIZE - 1, STREAM_CARRY_SIZE}) {
        SCOPED_TRACE(keep);
        int fd = memory_file(bytes);
        char buffer[STREAM_READ_BUFFER_SIZE];
        Stream s;
        stream_attach(&s, fd, buffer, false);
        std::string got;
        std::size_t left = 0;  // of the previous span
        for (;;) {
            std::size_t n;
            const char* p = stream_peek_joined(&s, &n);
            if (n == 0)
                break;
            std::size_t expected = left < STREAM_CARRY_SIZE ? left + STREAM_BUFFER_SIZE : left;
            EXPECT_EQ(n, std::min(expected, bytes.size() - got.size()));
            // Take all but `keep` bytes, or all when no more are there.
            std::size_t take = n > keep ? n - keep : n;
            got.append(p, take);
            stream_skip(&s, take);
            left = n - take;
        }
        EXPECT_EQ(got, bytes);
        EXPECT_FALSE(s.failed);
        stream_close(&s);
    }
}

} // namespace
