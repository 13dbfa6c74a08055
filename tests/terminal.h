// Runs a program on a pseudo-terminal and reads back the screen through a
// terminal emulator (libvterm): the glyph and color of every cell, as a
// person would see them.
#pragma once

#include <string>
#include <termios.h>
#include <utility>
#include <vector>

struct TerminalOptions {
    TerminalOptions& with_columns(int n) { columns = n; return *this; }
    TerminalOptions& with_rows(int n) { rows = n; return *this; }
    TerminalOptions& typing(const std::string& keys) { typed_ahead = keys; return *this; }
    TerminalOptions& in_background() { background = true; return *this; }
    TerminalOptions& typing_while_stopped(const std::string& keys)
    {
        typed_while_stopped = keys;
        return *this;
    }
    // The program is run by a job-control shell and stops itself at a
    // given call (the fault shim's stop, set in `env`): at a count, not at a
    // moment, so the test is the same however loaded the machine. The shell
    // may start it in the background, reports the stop, and continues it in
    // the foreground (fg) or the background (bg).
    TerminalOptions& as_a_job(bool started_in_background, bool continued_in_background)
    {
        stop = true;
        start_in_background = started_in_background;
        continue_in_background = continued_in_background;
        return *this;
    }
    TerminalOptions& with_env(const std::string& name, const std::string& value)
    {
        env.emplace_back(name, value);
        return *this;
    }

    int columns = 80;
    int rows = 25;
    std::string typed_ahead;   // keys in the terminal before the program starts
    bool background = false;   // start it in a process group of its own
    bool stop = false;         // run as a job that stops itself once
    std::string typed_while_stopped;  // keys typed before the shell continues it
    bool start_in_background = false;   // the shell starts it with &
    bool continue_in_background = false;  // the shell continues it with bg; a second stop fails
    // Set in the program's environment; TERM is xterm unless set here.
    std::vector<std::pair<std::string, std::string>> env;
    std::string preamble;      // shown on the terminal before the program runs
};

struct Screen {
    int status = -1;                       // exit status, or 128 + the signal
    std::vector<std::string> problems;     // what went wrong with the harness itself
    std::string raw;                       // every byte the program wrote
    std::vector<std::u32string> glyphs;    // per row, blank cells as ' '
    std::vector<std::vector<int>> color;  // per cell: the color index, -1 the default
    int bells = 0;
    struct termios before {}, after {};
    bool stopped = false;             // the program was seen stopped
    struct termios while_stopped {};  // the terminal's modes then

    // The row's text from col on, trailing blanks dropped.
    std::u32string text(int row, int col = 0) const
    {
        std::u32string s = glyphs[static_cast<std::size_t>(row)].substr(static_cast<std::size_t>(col));
        while (!s.empty() && s.back() == U' ')
            s.pop_back();
        return s;
    }
    // The first row whose text contains t, or -1.
    int find(const std::u32string& t) const
    {
        for (std::size_t r = 0; r < glyphs.size(); ++r)
            if (glyphs[r].find(t) != std::u32string::npos)
                return static_cast<int>(r);
        return -1;
    }
};

// Runs program with args in dir on a terminal of the options' size and
// returns the final screen.
Screen run_on_terminal(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                       const TerminalOptions& o = {});
