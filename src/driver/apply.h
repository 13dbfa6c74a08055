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

// The progress display: the percentage after "Progress... " of `total`
// bytes, redrawn only when it changes.
struct Progress {
    std::int64_t total;
    std::int64_t next_change = 0;
    void show(std::int64_t written);
};

// Puts "*DONE*" in the percentage's place and ends the row.
void show_done();

// Says that the checksum of a new nodelist is not the one its header
// announces.
void report_improper_crc(std::uint16_t official, std::uint16_t actual);

// Nearly every line of a nodediff is a letter A, C or D, a few digits and
// its line end. When the n bytes at p begin with such a line, returns its
// length and sets what the general reading of the line would give; else 0.
std::size_t plain_command(const char* p, std::size_t n, char* command, std::int64_t* count);

// How a merge left the new nodelist.
enum class Merge {
    MATCHED,   // complete and on disk, with the checksum its header announces
    IMPROPER,  // complete and on disk, marked as having another checksum
    STOPPED,   // ended by Esc: it must never be seen
    FAILED,    // a read or write failed: it must never be seen
};

// Reads the nodediff's commands from its second line on and writes the new
// nodelist, with progress on the screen and Esc to abort; every end but a
// match has its message.
Merge apply_nodediff();
