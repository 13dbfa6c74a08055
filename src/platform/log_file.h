// A log of what runs did, appended to by each of them: one line per event,
// in the log format of the field's mailers, each line one write on a
// descriptor opened for appending, so that runs at the same time never mix
// their lines.
#pragma once

#include <cstddef>

// The longest line written, its line end included: room for the longest
// path the system names (the directory of "begin"); a longer text is cut.
constexpr std::size_t LOG_LINE_SIZE = 4096 + 512;

// Opens (creating it when absent) the log `name` for appending; SUCCESS, or
// FAILURE with the reason noted.
int log_open(const char* name);

// True while a log is open.
bool log_is_open();

// Appends "C DD Mon HH:MM:SS [PID] TEXT" and a line end, in local time,
// with English month names: C is the kind of the event ("+", "!" or "-").
// SUCCESS, or FAILURE with the reason noted.
int log_write(char kind, const char* text);

// Closes the log; nothing more is written to it.
void log_close();
