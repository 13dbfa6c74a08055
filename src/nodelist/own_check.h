// A nodelist's own check: whether its body has the checksum its first line
// announces, so that a list on disk can be trusted without its nodediff.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"

// The check over a nodelist's bytes as they come, in pieces of any size.
// The body is every byte after the first line (as the line reader takes it:
// through its LF, at most LINE_READ_MAX bytes), less one 0x1A when that is
// the very last byte.
struct OwnCheck {
    char header[LINE_BUFFER_SIZE] = {};
    std::size_t header_length = 0;
    bool header_done = false;
    std::uint16_t raw_crc = 0;         // of the body as it stands
    std::uint16_t normalized_crc = 0;  // of the body as a merge would copy it
    // The same with bytes from 0x80 up taken as "?"; kept apart from
    // normalized_crc only once such a byte has come.
    std::uint16_t question_crc = 0;
    bool eight_bit = false;
    char line[LINE_BUFFER_SIZE] = {};  // the body's line being gathered
    // Normalized lines not yet checksummed: the checksum is taken a block
    // at a time, which costs far less than a line at a time.
    char block[4096];
    std::size_t block_length = 0;
    std::size_t line_length = 0;
    bool holding_end_mark = false;     // a 0x1A that may be the last byte
    bool has_body = false;             // a byte below the first line was taken
};

// What the check found.
struct OwnVerdict {
    bool passes;             // the first line has a colon, the body is not empty, and a checksum of it matches
    std::uint16_t official;  // the number after the first line's last colon
    std::uint16_t actual;    // the checksum of the body as it stands
    bool empty;              // nothing below the first line but perhaps a final 0x1A
};

// Feeds the next n bytes of the nodelist.
void own_check_add(OwnCheck* c, const char* bytes, std::size_t n);

// The verdict once every byte is in.
OwnVerdict own_check_finish(OwnCheck* c);
