// Applying the nodediff's commands to write the new nodelist.
#pragma once

#include <cstddef>
#include <cstdint>

// The percentage shown for `written` bytes of a `total`-byte previous
// nodelist: truncated, never above 99, and 0 when the nodelist is empty.
int progress_percent(std::int64_t written, std::int64_t total);

// The fewest bytes written at which the percentage is `percent` or more;
// INT64_MAX when it never gets there.
std::int64_t progress_reaches(int percent, std::int64_t total);

// Nearly every line of a nodediff is a letter A, C or D, a few digits and
// its line end. When the n bytes at p begin with such a line, returns its
// length and sets what the general reading of the line would give; else 0.
std::size_t plain_command(const char* p, std::size_t n, char* command, std::int64_t* count);

// Reads the nodediff's commands from its second line on and writes the new
// nodelist, with progress on the screen and Esc to abort. SUCCESS when the
// new nodelist is complete, on disk and its checksum matches the one its
// header announces; FAILURE otherwise, after a message. Sets
// new_list_complete when the file may get its name (a match, an improper
// checksum, or Esc).
int apply_nodediff();
