// Keystrokes from standard input: a terminal's keys, or the bytes of a
// redirected input, each byte one keystroke.
#pragma once

constexpr int KEY_ESC = 27;

// Reads keys from fd from now on; fd 0 unless a test says otherwise.
void keyboard_open(int fd);

// True when a keystroke waits; it is not consumed. Never blocks. A terminal
// is asked at most once a millisecond: in between, only keys it gave before
// are seen.
int con_key_waiting();

// Takes one keystroke and returns its code. A key without a character code
// (an arrow or function key) arrives as 0, then a second code. Returns 0
// when the input has ended.
int con_read_key();

// Puts the terminal's modes back as they were, when this program set them
// and is in the foreground; safe in a signal handler.
void keyboard_restore();

// When continued: in the foreground takes the terminal's keys from now on,
// in the background reads none; safe in a signal handler.
void keyboard_resume();
