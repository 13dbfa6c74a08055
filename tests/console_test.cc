// The console: the plain row model, terminal sequences, and code page 437.
#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/keyboard.h"
#include "support.h"

namespace {

// Captures what the console writes, through a pipe.
class ConsoleTest : public testing::Test {
protected:
    // Each call makes a new pipe, so a test can open the console several times, with one output()
    // for each.
    void open_console(bool terminal, int columns = 80, int rows = 25)
    {
        ASSERT_EQ(pipe(fds_), 0);
        console_open(fds_[1], terminal, columns, rows);
    }
    std::string output()
    {
        // The order matters: finishing writes what is still held, such as an unfinished row, and
        // closing the write end lets read_to_end stop. The console is then moved to standard
        // output so that it no longer refers to the closed descriptor.
        console_finish();
        close(fds_[1]);
        std::string s = read_to_end(fds_[0]);
        console_open(1, false, 80, 25);
        return s;
    }
    // The video setting outlives the console that a test opened, so it is put back for the next
    // test.
    void TearDown() override { set_video(0, 0); }

private:
    int fds_[2] = {-1, -1};
};

TEST_F(ConsoleTest, PlainRowsHoldTheirFinalState)
{
    // A plain row is held until it ends, and later characters overwrite earlier ones. In
    // "12345\b\bXY" two backspaces lead back to column 4, so X and Y replace 4 and 5. Trailing
    // blanks are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"abc\r\n", "abc\n"},
        {"Progress... 42%\rProgress... *DONE*\r\n", "Progress... *DONE*\n"},
        {"12345\b\bXY\r\n", "123XY\n"},
        {"\bA\r\n", "A\n"},                 // a backspace in column 1 stays there
        {"ab\ncd\r\n", "ab\n  cd\n"},        // a line feed keeps the column
        {"tail  \r\n", "tail\n"},
        {"\r\n\n", "\n\n"},
        {"bell\a\r\n", "bell\n"},
        {"\x1b\xf9\x01\r\n", "\u2190\u2219\u263a\n"},
        {"unfinished", "unfinished\n"},      // the last row is written at the end
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(in)));
        open_console(false);
        con_puts(in);
        EXPECT_EQ(output(), out);
    }
}

TEST_F(ConsoleTest, PlainRowEndsAtColumnEighty)
{
    open_console(false);
    std::string text(85, 'x');
    con_puts(text.c_str());
    EXPECT_EQ(output(), std::string(80, 'x') + "\nxxxxx\n");
}

TEST_F(ConsoleTest, PlainGotoOverwritesTheRow)
{
    open_console(false);
    con_puts("Progress... 05%");
    // Columns count from 1. "Progress... " fills 12 of them, so column 13 is where "05%" starts.
    con_goto(13, con_row());
    con_puts("*DONE*\r\n");
    EXPECT_EQ(output(), "Progress... *DONE*\n");
}

TEST_F(ConsoleTest, NamesAreDrawnAsGlyphsOnly)
{
    open_console(false);
    // Line feed, return, backspace and bell are drawn as their code page 437 glyphs here, so a
    // name with such bytes cannot break or overwrite the row.
    color_puts_name(14, "A\nB\r\b\a.081");
    con_puts("\r\n");
    EXPECT_EQ(output(), "A\u25d9B\u266a\u25d8\u2022.081\n");
}

TEST_F(ConsoleTest, TerminalColorsAndControls)
{
    open_console(true);
    set_video(1, 0);
    color_puts(14, "A");
    color_puts(14, "B");       // same attribute: no new sequence
    color_puts(3, "\r\n");     // controls draw nothing, so no sequence either
    // The high bit means blinking, giving 5; the low four bits, 0xA, give 92, and the background
    // bits are 0, giving 40.
    con_color(0x8A);           // light green, blinking
    con_puts("C");
    // Background 1 is blue, 44 in terminal numbering, and foreground 0xC is light red, 91.
    con_attr(0x1C);            // light red on blue
    con_puts("D\a\b");
    con_goto(13, con_row());
    // A line feed goes out as ESC D, which moves down and keeps the column. The literal is split
    // there because D would otherwise be read as part of the hex escape. The closing reset comes
    // from console_finish.
    EXPECT_EQ(output(), "\x1b[0;93;40mAB\r\x1b" "D\x1b[0;5;92;40mC\x1b[0;91;44mD\a\b\x1b[13G\x1b[0m");
}

TEST_F(ConsoleTest, TerminalDrawsControlBytesAsGlyphs)
{
    open_console(true);
    con_attr(7);
    // ESC and 0x9B could both start a terminal sequence. Drawn as glyphs, they leave "[2J" as
    // plain text and the screen is not cleared.
    con_puts("\x1b[2J\x01\x7f\x9b");
    EXPECT_EQ(output(), "\x1b[0;37;40m\u2190[2J\u263a\u2302\u00a2\x1b[0m");
}

TEST_F(ConsoleTest, TerminalWrapsAtOnceInTheLastColumn)
{
    // With 10 columns, the 9 fills the last one. The console then sends the return and line feed
    // itself, not relying on how the terminal wraps, and "ab" starts the next row.
    open_console(true, 10, 3);
    con_attr(7);
    con_puts("0123456789ab");
    EXPECT_EQ(output(), "\x1b[0;37;40m0123456789\r\x1b" "Dab\x1b[0m");
}

// Option B changes how the picture reaches the terminal, not the picture:
// one write per glyph with it, one per console call without it. A packet
// socket keeps each write apart.
TEST(ConsoleWrites, OnePerGlyphWithOptionBOnePerCallWithout)
{
    for (int bios : {1, 0}) {
        SCOPED_TRACE(bios ? "with B" : "without B");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        console_open(fds[1], true, 80, 25);
        set_video(bios ? 0 : 1, 0);
        color_puts(ATTR_CYAN, "abc");
        con_puts("de\r\n");
        set_video(0, 0);
        // The console is moved away before its descriptor is closed. The close is what makes the
        // read loop below end, with 0 once the queued packets are used up.
        console_open(1, false, 80, 25);
        close(fds[1]);
        std::vector<std::string> writes;
        char packet[4096];
        ssize_t n;
        while ((n = read(fds[0], packet, sizeof packet)) > 0)
            writes.emplace_back(packet, static_cast<std::size_t>(n));
        close(fds[0]);
        std::string all;
        for (const std::string& w : writes)
            all += w;
        // No color reset at the end, since console_finish is not called here.
        EXPECT_EQ(all, "\x1b[0;36;40mabcde\r\x1b" "D");
        // Without B the two writes are one for color_puts and one for con_puts.
        EXPECT_EQ(writes.size(), bios ? 7u : 2u) << testing::PrintToString(writes);
    }
}

TEST(Cp437, Corners)
{
    const std::pair<unsigned char, char32_t> cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'},
        {0x1F, U'\u25BC'}, {0x20, U' '},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
        {0xB0, U'\u2591'}, {0xDB, U'\u2588'}, {0xF9, U'\u2219'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const auto& [byte, glyph] : cases) {
        SCOPED_TRACE(static_cast<int>(byte));
        EXPECT_EQ(cp437_glyph(byte), glyph);
    }
}

TEST(Cp437, UpperHalfAgreesWithTheSystemConverter)
{
    // Just the upper half is compared, as system converters commonly map the lower bytes to ASCII
    // controls instead of glyphs.
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "no CP437 converter on this system";
    for (int c = 0x80; c <= 0xFF; ++c) {
        char in[1] = {static_cast<char>(c)}, out[8] = {};
        char* inp = in;
        char* outp = out;
        // iconv moves the pointers and lowers the counts, so all are set afresh for each byte. The
        // output length is what was taken off outleft.
        std::size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1));
        char mine[4] = {};
        std::size_t n = cp437_to_utf8(static_cast<unsigned char>(c), mine);
        EXPECT_EQ(std::string(mine, n), std::string(out, sizeof out - outleft)) << "byte " << c;
    }
    iconv_close(cd);
}

// Redirected input: every byte a key, Esc included, none after the end.
TEST(Keyboard, RedirectedBytesAreKeys)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A terminal sends ESC [ A for the up arrow; from a pipe these stay three separate keys.
    ASSERT_EQ(write(fds[1], "a\x1b[A", 4), 4);
    keyboard_open(fds[0]);
    std::string got;
    while (con_key_waiting())
        got += static_cast<char>(con_read_key());
    EXPECT_EQ(got, "a\x1b[A");
    EXPECT_FALSE(con_key_waiting());  // the writer is still there: just nothing yet
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    close(fds[1]);
    // The writer is closed, but the byte still in the pipe counts as a key before the end is seen.
    EXPECT_TRUE(con_key_waiting());
    EXPECT_EQ(con_read_key(), 'z');
    // Asked twice because the end of input must stay the end and not turn into a key later.
    EXPECT_FALSE(con_key_waiting());
    EXPECT_FALSE(con_key_waiting());
    close(fds[0]);
    keyboard_open(0);
}

} // namespace
