// The program in a real terminal: it runs on a pseudo-terminal whose output
// goes through a terminal emulator (libvterm), and the tests read back the
// screen a person would see, cell by cell, and the terminal's modes.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support.h"
#include "terminal.h"

namespace {

// Runs the built program on a terminal; the harness itself must not fail.
Screen run_on_terminal(const std::string& dir, const std::vector<std::string>& args, const TerminalOptions& o = {})
{
    Screen s = run_on_terminal(SPLICER_BINARY, dir, args, o);
    EXPECT_TRUE(s.problems.empty()) << testing::PrintToString(s.problems);
    return s;
}

// The color index a terminal shows for a PC color.
int shown(int pc)
{
    static constexpr int ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return ANSI[pc & 7] + (pc & 8);
}

// A run of text on the screen in one color.
struct Span {
    int row;
    int col;
    std::u32string text;
    int pc_color;
};

void expect_spans(const Screen& s, const std::vector<Span>& spans)
{
    for (const Span& sp : spans) {
        SCOPED_TRACE("row " + std::to_string(sp.row) + " col " + std::to_string(sp.col));
        ASSERT_GE(sp.row, 0);
        const std::u32string& row = s.glyphs[static_cast<std::size_t>(sp.row)];
        EXPECT_TRUE(row.compare(static_cast<std::size_t>(sp.col), sp.text.size(), sp.text) == 0)
            << "the row does not show the text there";
        for (std::size_t i = 0; i < sp.text.size(); ++i) {
            if (sp.text[i] == U' ')
                continue;
            EXPECT_EQ(s.color[static_cast<std::size_t>(sp.row)][static_cast<std::size_t>(sp.col) + i],
                      shown(sp.pc_color))
                << "cell " << sp.col + static_cast<int>(i);
        }
    }
}

const std::string BODY = ";S A test net\r\nHost,100,Net_One,Town,Ann,1-555-0100,9600,CM\r\n,1,Node_One,Town,Bob,1-555-0101\r\n";
const std::string OLD = make_nodelist(81, BODY);
const std::string OLD_HEADER = header_line(81, reference_crc(BODY));

std::string diff_for(const std::string& new_header, const std::string& commands)
{
    return make_nodediff(OLD_HEADER, new_header, commands);
}
const std::string DIFF = diff_for(header_line(88, reference_crc(BODY)), "C3\r\n");

// The terminal's line-discipline modes that the program changes.
bool same_modes(const struct termios& a, const struct termios& b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The colors are back to the terminal's own once the program has ended.
bool colors_reset(const std::string& raw)
{
    std::size_t sgr = std::string::npos;
    for (std::size_t at = raw.find("\x1b["); at != std::string::npos; at = raw.find("\x1b[", at + 2)) {
        std::size_t end = raw.find_first_not_of("0123456789;", at + 2);
        if (end != std::string::npos && raw[end] == 'm')
            sgr = at;
    }
    return sgr != std::string::npos && raw.compare(sgr, 4, "\x1b[0m") == 0;
}

// Whether any SGR sequence (ESC [ ... m) reached the terminal.
bool has_sgr(const std::string& raw)
{
    for (std::size_t at = raw.find("\x1b["); at != std::string::npos; at = raw.find("\x1b[", at + 2)) {
        std::size_t end = raw.find_first_not_of("0123456789;", at + 2);
        if (end != std::string::npos && raw[end] == 'm')
            return true;
    }
    return false;
}

class ScreenTest : public testing::Test {
protected:
    ScratchDir dir;
    void typical() const
    {
        dir.write("NODELIST.081", OLD);
        dir.write("NODEDIFF.088", DIFF);
    }
};

// What the screen shows, cell by cell: the text of given rows, and runs of
// text in their colors (PC color numbers).
struct ScreenCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    std::vector<std::pair<int, std::u32string>> rows;
    std::vector<Span> spans;
    int bells = 0;
};

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

std::u32string wide(const std::string& ascii)
{
    return std::u32string(ascii.begin(), ascii.end());
}

std::vector<ScreenCase> screen_cases()
{
    const std::string with_invalid = diff_for(header_line(88, reference_crc(BODY)), "C3\r\nwhat\r\n");
    const std::string bad_crc = diff_for(header_line(88, 40000), "C3\r\n");
    const std::vector<std::pair<std::string, std::string>> typical = {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}};
    return {
        {"Banner", {}, {}, 1, {{0, U""}, {3, U""}, {4, U"No files exist to update."}},
         {{1, 0, U"Splicer v1.30", 14},
          {1, 13, U" \u2219 Mar 30 1991 \u2219 ", 12},
          {1, 30, U"FTSC Nodelist/Nodediff Merge Utility", 15},
          {2, 0, U"Copyright (c) 2026 the Splicer authors", 11},
          {4, 0, U"No files exist to update.", 10},
          {5, 0, U"(nothing matches NODEDIFF.*)", 10}}},
        {"Usage", {}, {"?"}, 1, {},
         {{4, 0, U"Syntax:  ", 3},
          {4, 9, U"SPLICER [options] [nodelist [nodediff]]...", 10},
          {6, 0, U"-B   ", 10},
          {6, 5, U"Use BIOS for video output.", 3},
          {7, 0, U"-C   ", 10},
          {7, 5, U"Catch up through every waiting nodediff.", 3},
          {8, 0, U"-F   ", 10},
          {8, 5, U"Force merge even if new nodelist file exists.", 3},
          {9, 0, U"-K   ", 10},
          {9, 5, U"Keep old nodelist and nodediff files.", 3},
          {10, 0, U"-Q   ", 10},
          {10, 5, U"Show only what goes wrong.", 3},
          {11, 0, U"-L   ", 10},
          {11, 5, U"Append a log of the run to the next argument.", 3},
          {12, 0, U"-X   ", 10},
          {12, 5, U"Run the next argument after each new nodelist.", 3},
          {13, 0, U"-M   ", 10},
          {13, 5, U"Make a nodediff from the two nodelists named next.", 3},
          {15, 0, U"nodelist   ", 10},
          {15, 11, U"Specifies an alternate nodelist file (default=NODELIST).", 3},
          {16, 0, U"nodediff   ", 10},
          {16, 11, U"Specifies an alternate nodediff file (default=NODEDIFF).", 3},
          {18, 0, U"Refer to the documentation for more complete information.", 3}}},
        // The row that says why is in the colour of failures, names and all.
        {"MismatchDays", {{"NODELIST.074", OLD}, {"NODEDIFF.088", DIFF}}, {}, 1,
         {{5, U"(NODEDIFF.088 is for day 081; NODELIST.074 is day 074)"}},
         {{4, 0, U"NODEDIFF.088", 14},
          {5, 0, U"(NODEDIFF.088 is for day 081; NODELIST.074 is day 074)", 10}}},
        // Option M: the three files named as a merge names its three, and
        // the verdict in a success's colours; a list without its own day.
        {"MakeNodediff",
         {{"NODELIST.081", OLD}, {"NODELIST.088", make_nodelist(88, BODY + ",2,Node_Two,Town,Cy,1-555-0102\r\n")}},
         {"-M", "NODELIST.081", "NODELIST.088"}, 0, {{7, U""}, {9, U""}},
         {{4, 0, U"Previous nodelist file... ", 3},
          {4, 26, U"NODELIST.081", 14},
          {5, 0, U"     New nodelist file... ", 3},
          {5, 26, U"NODELIST.088", 14},
          {6, 0, U"Creating nodediff file... ", 3},
          {6, 26, U"NODEDIFF.088", 15},
          {8, 0, U"NODEDIFF.088", 14},
          {8, 12, U" created.", 3}}},
        {"MakeNodediffWithoutItsDay", {{"NODELIST.081", OLD}, {"NODELIST.088", OLD}},
         {"-M", "NODELIST.081", "NODELIST.088"}, 1, {{4, U"NODELIST.088 does not name its own day."}},
         {{4, 0, U"NODELIST.088", 14}, {4, 12, U" does not name its own day.", 10}}},
        {"TypicalRun", typical, {}, 0, {{8, U"Progress... *DONE*"}, {11, U""}},
         {{4, 0, U"Previous nodelist file... ", 3},
          {4, 26, U"NODELIST.081", 14},
          {5, 0, U" Current nodediff file... ", 3},
          {5, 26, U"NODEDIFF.088", 14},
          {6, 0, U"Creating nodelist file... ", 3},
          {6, 26, U"NODELIST.088", 15},
          {8, 0, U"Progress... ", 3},
          {8, 12, U"*DONE*", 15},
          {10, 0, U"NODELIST.088", 14},
          {10, 12, U" created.", 3}}},
        {"InvalidLineBehindThePercentage", {{"NODELIST.081", OLD}, {"NODEDIFF.088", with_invalid}}, {}, 0,
         {{8, U"Progress... 99%   Invalid line encountered!"}},
         {{8, 12, U"99%", 14},
          {8, 15, U"   Invalid line encountered!", 10},
          {9, 0, U"Progress... ", 3},
          {9, 12, U"*DONE*", 15}}},
        {"ImproperChecksum", {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_crc}}, {}, 1, {},
         {{10, 0, U"This nodelist file has an improper CRC.", 10},
          {11, 0, U"Please check out the problem and correct it.", 10},
          {12, 0, U"(Official CRC = 40000 / Actual CRC = " + wide(std::to_string(reference_crc(BODY))) + U")", 10}}},
        // Base names from the command line may hold any byte but NUL and a
        // pattern's characters; the screen is not reset and no bell rings.
        {"ControlBytesInANameAreGlyphs", {{"A\x1b" "C.081", OLD}, {"B\x07\x01.088", DIFF}},
         {"a\x1b" "c", "b\x07\x01"}, 0, {},
         {{1, 0, U"Splicer v1.30", 14},
          {4, 26, U"A\u2190C.081", 14},
          {5, 26, U"B\u2022\u263A.088", 14},
          {6, 26, U"A\u2190C.088", 15},
          {10, 0, U"A\u2190C.088", 14}}},
    };
}

class ScreenCaseTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCaseTest, GlyphsAndColors)
{
    const ScreenCase& c = GetParam();
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files)
        dir.write(name, bytes);
    Screen s = run_on_terminal(dir.path(), c.args);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.bells, c.bells);
    for (const auto& [row, text] : c.rows)
        EXPECT_EQ(s.text(row), text) << "row " << row;
    expect_spans(s, c.spans);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenCaseTest, testing::ValuesIn(screen_cases()),
                         [](const testing::TestParamInfo<ScreenCase>& p) { return p.param.name; });

TEST_F(ScreenTest, LastColumnWrapsAtOnce)
{
    // The banner's first row is exactly 66 characters: it fills the row, the
    // cursor wraps, and its own line end then leaves a blank row.
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().with_columns(66));
    EXPECT_EQ(s.text(1), U"Splicer v1.30 \u2219 Mar 30 1991 \u2219 FTSC Nodelist/Nodediff Merge Utility");
    EXPECT_EQ(s.text(2), U"");
    EXPECT_EQ(s.text(3), U"Copyright (c) 2026 the Splicer authors");

    Screen narrow = run_on_terminal(dir.path(), {}, TerminalOptions().with_columns(20));
    EXPECT_EQ(narrow.text(1), U"Splicer v1.30 \u2219 Mar");
    EXPECT_EQ(narrow.text(2), U"30 1991 \u2219 FTSC Nodel");
}

TEST_F(ScreenTest, BottomRowScrolls)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().with_rows(8));
    EXPECT_EQ(s.status, 0);
    // Twelve rows on eight: the first four scrolled away, and the cursor
    // stands on the new blank bottom row.
    EXPECT_EQ(s.text(0), U"Previous nodelist file... NODELIST.081");
    EXPECT_EQ(s.text(4), U"Progress... *DONE*");
    EXPECT_EQ(s.text(6), U"NODELIST.088 created.");
    EXPECT_EQ(s.text(7), U"");
}

TEST_F(ScreenTest, BiosPathLooksTheSame)
{
    typical();
    Screen direct = run_on_terminal(dir.path(), {"-k"});
    Screen bios = run_on_terminal(dir.path(), {"-k", "-b", "-f"});
    EXPECT_EQ(bios.status, 0);
    EXPECT_EQ(bios.glyphs, direct.glyphs);
    EXPECT_EQ(bios.color, direct.color);
}

TEST_F(ScreenTest, EscTypedAheadAborts)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().typing("\x1b"));
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.find(U"Program terminated by user."), -1);
    // Esc is seen after the first command, D1; the partial list is dropped.
    EXPECT_NE(access((dir.path() + "/NODELIST.088").c_str(), F_OK), 0);
    EXPECT_EQ(read_file(dir.path() + "/NODELIST.081"), OLD);
    EXPECT_EQ(read_file(dir.path() + "/NODEDIFF.088"), DIFF);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
}

// Esc while the run waits for a family another run holds ends the wait
// and the run; the test holds the lock (its descriptor closes on exec).
TEST_F(ScreenTest, EscEndsTheWait)
{
    typical();
    int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().typing("\x1b"));
    close(lock);
    EXPECT_EQ(s.status, 1);
    expect_spans(s, {{4, 0, U"NODELIST.*", 14},
                     {4, 10, U" is being updated by another run; waiting.", 10},
                     {5, 0, U"Program terminated by user.", 3}});
    EXPECT_EQ(read_file(dir.path() + "/NODELIST.081"), OLD);
    EXPECT_EQ(read_file(dir.path() + "/NODEDIFF.088"), DIFF);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
}

// The command of option X gets the terminal in its own modes, from the
// start of a row; its failure is said in the colours of failures.
TEST_F(ScreenTest, CommandGetsTheTerminalAsItWas)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {"-X", "stty -a <&2 | tr ' ;' '\\n\\n' | grep -x -- '-\\{0,1\\}icanon'; exit 5"});
    EXPECT_EQ(s.status, 1);
    const int row = s.find(U"NODELIST.088 created.");
    ASSERT_NE(row, -1);
    EXPECT_EQ(s.glyphs[static_cast<std::size_t>(row) + 1].substr(0, 7), U"icanon ");
    expect_spans(s, {{row + 2, 0, U"Command for ", 10},
                     {row + 2, 12, U"NODELIST.088", 14},
                     {row + 2, 24, U" failed with status 5.", 10}});
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
}

TEST_F(ScreenTest, ArrowAndOtherKeysDoNotAbort)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().typing("\x1b[A\x1bOPq"));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.find(U"Program terminated by user."), -1);
    EXPECT_NE(s.find(U"NODELIST.088 created."), -1);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
}

// A nodediff of one command per line, so that the merge polls the keyboard
// often and takes long enough to be interrupted.
void write_large_pair(const ScratchDir& dir, std::string* old_list, std::string* diff)
{
    constexpr int LINES = 400000;
    std::string body, commands;
    body.reserve(LINES * 40);
    commands.reserve(LINES * 4);
    for (int i = 0; i < LINES; ++i) {
        body.append(",").append(std::to_string(i)).append(",Node,Town,Sysop,1-555-0100,9600\r\n");
        commands += "C1\r\n";
    }
    *old_list = make_nodelist(81, body);
    *diff = make_nodediff(header_line(81, reference_crc(body)), header_line(88, reference_crc(body)), commands);
    dir.write("NODELIST.081", *old_list);
    dir.write("NODEDIFF.088", *diff);
}

// Where the shim stops the program or signals it: at its 100th write of the
// new nodelist, well into the merge of the large pair and past many key
// tests. SIGTSTP and SIGINT come as from a typed Ctrl-Z or Ctrl-C.
TerminalOptions signalled_mid_merge(int signal)
{
    return TerminalOptions()
        .with_env("LD_PRELOAD", FAULT_SHIM)
        .with_env("ASAN_OPTIONS", "verify_asan_link_order=0")
        .with_env("SPLICER_FAULT_STOP", "write:100:" + std::to_string(signal));
}

// A job shell runs it, and it stops mid-merge by the signal given.
TerminalOptions stopped_mid_merge(int signal, bool started_in_background, bool continued_in_background)
{
    return signalled_mid_merge(signal).as_a_job(started_in_background, continued_in_background);
}

TEST_F(ScreenTest, InterruptRestoresTheTerminalAndKeepsTheFiles)
{
    std::string old_list, diff;
    write_large_pair(dir, &old_list, &diff);
    Screen s = run_on_terminal(dir.path(), {}, signalled_mid_merge(SIGINT));
    EXPECT_EQ(s.status, 128 + SIGINT);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
    EXPECT_TRUE(read_file(dir.path() + "/NODELIST.081") == old_list);
    EXPECT_TRUE(read_file(dir.path() + "/NODEDIFF.088") == diff);
    // Nothing of the new nodelist is left to stand in the next run's way.
    EXPECT_EQ(dir.files_but_lock().size(), 2u);
    EXPECT_EQ(run_splicer(dir.path(), {}).status, 0);
}

TEST_F(ScreenTest, NormalEndRestoresTheTerminal)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {});
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(colors_reset(s.raw));
}

TEST_F(ScreenTest, BackgroundJobRunsToItsEndAndReadsNoKeys)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().typing("\x1b").in_background());
    EXPECT_EQ(s.status, 0);  // 99 would mean the terminal stopped it
    EXPECT_NE(s.find(U"NODELIST.088 created."), -1);
    EXPECT_TRUE(same_modes(s.before, s.after));
}

TEST_F(ScreenTest, ContinuedAfterAStopTheRowIsDrawnAgain)
{
    std::string old_list, diff;
    write_large_pair(dir, &old_list, &diff);
    Screen s = run_on_terminal(dir.path(), {}, stopped_mid_merge(SIGTSTP, false, false));
    EXPECT_EQ(s.status, 0);
    ASSERT_TRUE(s.stopped) << testing::PrintToString(s.raw.substr(0, 2000));
    // While stopped the shell has its terminal as it was: lines, echo.
    EXPECT_TRUE(same_modes(s.before, s.while_stopped));
    EXPECT_TRUE((s.while_stopped.c_lflag & ICANON) && (s.while_stopped.c_lflag & ECHO));
    EXPECT_TRUE(same_modes(s.before, s.after));
    // The shell wrote below the row; the label is drawn again with the
    // percentage, on the row after the shell's, in its colors.
    int shell = s.find(U"$ fg");
    int done = s.find(U"*DONE*");
    ASSERT_NE(shell, -1);
    EXPECT_EQ(done, shell + 1);
    EXPECT_EQ(s.text(done), U"Progress... *DONE*");
    expect_spans(s, {{done, 0, U"Progress... ", 3}, {done, 12, U"*DONE*", 15}, {done + 2, 0, U"NODELIST.088", 14}});
    EXPECT_TRUE(colors_reset(s.raw));
}

// Back in the foreground it takes the keys again: an Esc typed while it was
// stopped waits in the terminal and ends the merge once it goes on.
TEST_F(ScreenTest, EscTypedBeforeTheContinueIsTakenAfterIt)
{
    std::string old_list, diff;
    write_large_pair(dir, &old_list, &diff);
    Screen s = run_on_terminal(dir.path(), {}, stopped_mid_merge(SIGTSTP, false, false).typing_while_stopped("\x1b"));
    ASSERT_TRUE(s.stopped);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.find(U"Program terminated by user."), -1);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(read_file(dir.path() + "/NODELIST.081") == old_list);
    EXPECT_TRUE(read_file(dir.path() + "/NODEDIFF.088") == diff);
}

// How often a merge at a terminal asks it for keys, by a clock that moves a
// fixed step at each reading: at most once a millisecond, and whenever a
// millisecond has passed, so that a key is seen within one.
TEST_F(ScreenTest, TerminalIsAskedForKeysOnceAMillisecond)
{
    constexpr int COMMANDS = 2000;
    std::string body, commands;
    for (int i = 0; i < COMMANDS; ++i) {
        body += "," + std::to_string(i) + ",Node,Town,Sysop,1-555-0100,9600\r\n";
        commands += "C1\r\n";
    }
    dir.write("NODELIST.081", make_nodelist(81, body));
    dir.write("NODEDIFF.088", make_nodediff(header_line(81, reference_crc(body)), header_line(88, reference_crc(body)),
                                            commands));
    constexpr long TESTS = COMMANDS + 2;  // D1 and A1 are tested after too
    const struct {
        long step_ns;
        long polls;
    } cases[] = {
        {0, 1},                  // the clock stands still: only the first test asks
        {250'000, (TESTS + 3) / 4},  // the first of every four
        {400'000, (TESTS + 2) / 3},  // of every three: 0.8 ms is not yet a millisecond
        {1'000'000, TESTS},
        {3'000'000, TESTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("clock step " + std::to_string(c.step_ns) + " ns");
        ScratchDir counts;
        TerminalOptions o;
        o.with_env("LD_PRELOAD", FAULT_SHIM)
            .with_env("ASAN_OPTIONS", "verify_asan_link_order=0")
            .with_env("SPLICER_FAULT_COUNTS", counts.path() + "/counts")
            .with_env("SPLICER_CLOCK_STEP", std::to_string(c.step_ns));
        Screen s = run_on_terminal(dir.path(), {"-k", "-f"}, o);
        EXPECT_EQ(s.status, 0);
        std::string counted = read_file(counts.path() + "/counts");
        std::size_t at = counted.find("poll ");
        ASSERT_NE(at, std::string::npos) << counted;
        EXPECT_EQ(std::stol(counted.substr(at + 5)), c.polls);
    }
}

// Started with & and brought back with fg: from then on it takes the keys,
// so an Esc typed while it was held ends the merge.
TEST_F(ScreenTest, BroughtToTheForegroundItTakesTheKeys)
{
    std::string old_list, diff;
    write_large_pair(dir, &old_list, &diff);
    Screen s = run_on_terminal(dir.path(), {}, stopped_mid_merge(SIGSTOP, true, false).typing_while_stopped("\x1b"));
    ASSERT_TRUE(s.stopped);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.find(U"Program terminated by user."), -1);
    EXPECT_TRUE(same_modes(s.before, s.after));
    EXPECT_TRUE(read_file(dir.path() + "/NODELIST.081") == old_list);
}

// Held in the foreground, then continued in the background (bg): it reads
// no key from there, which would stop it again, and runs to its end.
TEST_F(ScreenTest, ContinuedInTheBackgroundItReadsNoKeys)
{
    std::string old_list, diff;
    write_large_pair(dir, &old_list, &diff);
    Screen s = run_on_terminal(dir.path(), {}, stopped_mid_merge(SIGSTOP, false, true).typing_while_stopped("x"));
    ASSERT_TRUE(s.stopped);
    // SIGSTOP leaves the keys' modes: unbuffered, unechoed, signals kept.
    EXPECT_EQ(s.while_stopped.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ISIG));
    EXPECT_EQ(s.status, 0);  // 99 would mean the terminal stopped it
    EXPECT_NE(s.find(U"NODELIST.088 created."), -1);
}

TEST_F(ScreenTest, NoColorSendsNoColorSequence)
{
    typical();
    Screen colored = run_on_terminal(dir.path(), {"-k"});
    Screen plain = run_on_terminal(dir.path(), {"-k", "-f"}, TerminalOptions().with_env("NO_COLOR", "1"));
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(has_sgr(plain.raw)) << testing::PrintToString(plain.raw);
    EXPECT_EQ(plain.glyphs, colored.glyphs);
    for (const std::vector<int>& row : plain.color)
        EXPECT_EQ(row, std::vector<int>(row.size(), -1));

    // Set but empty, it asks for nothing.
    Screen empty = run_on_terminal(dir.path(), {"-k", "-f"}, TerminalOptions().with_env("NO_COLOR", ""));
    EXPECT_EQ(empty.color, colored.color);
}

TEST_F(ScreenTest, DumbTerminalGetsPlainRows)
{
    typical();
    Screen s = run_on_terminal(dir.path(), {}, TerminalOptions().with_env("TERM", "dumb"));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.raw.find('\x1b'), std::string::npos) << testing::PrintToString(s.raw);
    EXPECT_EQ(s.raw.find('%'), std::string::npos);  // a row shows its final state only
    const std::u32string rows[] = {
        U"",
        U"Splicer v1.30 \u2219 Mar 30 1991 \u2219 FTSC Nodelist/Nodediff Merge Utility",
        U"Copyright (c) 2026 the Splicer authors",
        U"",
        U"Previous nodelist file... NODELIST.081",
        U" Current nodediff file... NODEDIFF.088",
        U"Creating nodelist file... NODELIST.088",
        U"",
        U"Progress... *DONE*",
        U"",
        U"NODELIST.088 created.",
        U"",
    };
    for (std::size_t r = 0; r < std::size(rows); ++r)
        EXPECT_EQ(s.text(static_cast<int>(r)), rows[r]) << "row " << r;
}

} // namespace
