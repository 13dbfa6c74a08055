// The normalized form of a nodelist body line, and its checksum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"

// The byte that ends a nodelist file after its last line.
constexpr char END_OF_FILE_MARK = 0x1A;

// Each takes a line in a buffer of LINE_BUFFER_SIZE bytes (the text is read
// a word at a time, up to the end of the buffer).

// Rewrites a NUL-terminated line in place: its line end (one LF, then one CR)
// and trailing blanks go, and CR LF takes their place. Bytes 0x80 to 0xFF
// stay as they are: networks write UTF-8 and 8-bit names.
void normalize_line(char* line);

// Length of the n bytes of text once one LF, then one CR, then the trailing
// blanks are dropped.
std::size_t trimmed_length(const char* line, std::size_t n);

// Normalizes the line and returns crc with every byte of the result, its
// CR LF included, folded in. This is the checksum's rule line by line; the
// merge gets the same value by checksumming the new nodelist's output
// blocks as they go out (the stream's observer), header and closing bytes
// left out.
std::uint16_t crc_line(char* line, std::uint16_t crc);

// The same for a line of n bytes as the line reader delivered it (its text
// still ends at the first NUL), folding into *crc; returns the normalized
// length.
std::size_t crc_line_length(char* line, std::size_t n, std::uint16_t* crc);

// Brings a line of n bytes, as the line reader delivered it, into the
// normalized form of normalize_line and returns its length; *high tells
// whether the result holds a byte from 0x80 up. `plain` is the reader's word
// that the bytes hold no NUL and none from 0x80 up, which leaves only the
// line end and the trailing blanks to mend.
std::size_t normalize_read_line(char* line, std::size_t n, bool plain, bool* high);

// Folds n bytes into crc with every byte from 0x80 up taken as "?": the
// checksum older list makers give a list with 8-bit text, which a list is
// also accepted with.
std::uint16_t crc_update_question_marks(std::uint16_t crc, const char* bytes, std::size_t n);

// How near the end of its text or room copy_normalized_run may stop short.
constexpr std::size_t NORMALIZED_RUN_SLACK = 63;

// Copies to `to`, which has room for `room` bytes, a start of text[0, n)
// that is at most max_lines whole lines as the line reader would deliver
// them, each in normalized form already (ending in CR LF with no blank before
// it, no NUL, at most LINE_READ_MAX bytes) and with no byte from 0x80 up, so
// that a line with 8-bit text goes by the line reader, which tells the merge
// to keep its second checksum apart; returns its length, and *lines is how
// many. It is the longest such start, except that it may leave out lines
// within the last NORMALIZED_RUN_SLACK bytes of text or of room.
// Bytes of `to` past the copy may change.
std::size_t copy_normalized_run(const char* text, std::size_t n, std::size_t max_lines, char* to, std::size_t room,
                               std::size_t* lines);

// Copies from `in` to `out` (written with stream_line_space), unchanged, the
// lines of such a run that `in` holds read ahead, at most max_lines; returns
// how many, and adds their bytes to *bytes. 0 when the next line needs the
// line reader and normalization.
std::size_t copy_normalized_lines(Stream* in, Stream* out, std::size_t max_lines, std::int64_t* bytes);
