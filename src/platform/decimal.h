// The lenient decimal conversion used for counts, checksums, day numbers and
// numeric options.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a decimal number the forgiving way nodelist tools always have: blanks,
// tabs, LF, VT, FF and CR are skipped, one sign is accepted, then digits are
// taken until the first non-digit. Nothing is refused: text without digits
// reads as 0, and the value wraps to 16 bits. At most `limit` characters are
// looked at, and a NUL ends the text early.
std::int16_t decimal_value(const char* text, std::size_t limit = SIZE_MAX);

// The same conversion for the count of a nodediff command, in 64 bits and
// without the wrap: a longer run of digits reads as the largest value, so no
// count can come out smaller than it was written.
std::int64_t decimal_count(const char* text);
