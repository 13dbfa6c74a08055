// The canonical form of a nodelist body line, and its checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"

// Each takes a line in a buffer of LINE_BUFFER_SIZE bytes (the text is read
// a word at a time, up to the end of the buffer).

// Rewrites a NUL-terminated line in place: its line end (one LF, then one CR)
// and trailing blanks go, CR LF takes their place, and bytes 0x80 to 0xFF
// become "?".
void normalize_line(char* line);

// Normalises the line and returns crc with every byte of the result, its
// CR LF included, folded in.
std::uint16_t crc_line(char* line, std::uint16_t crc);

// The same for a line of n bytes as the line reader delivered it (its text
// still ends at the first NUL); returns the normalised length.
std::size_t crc_line_n(char* line, std::size_t n, std::uint16_t* crc);

// Brings a line of n bytes, as the line reader delivered it, into the
// canonical form of normalize_line and returns its length. `plain` is the
// reader's word that the bytes hold no NUL and none from 0x80 up, which
// leaves only the line end and the trailing blanks to mend.
std::size_t normalize_read_line(char* line, std::size_t n, bool plain);
