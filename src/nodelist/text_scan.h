// The bytes that take a line off the fast paths: a NUL ends its text, and a
// byte from 0x80 up makes the merge keep its second checksum apart. Every
// scan for them uses these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// True for a NUL or a byte from 0x80 up.
constexpr bool is_odd_byte(unsigned char b)
{
    return b == 0 || b >= 0x80;
}

// Finds where the text of the n bytes at line ends (its first NUL, else n)
// and sets *high when a byte before that is from 0x80 up. Reads a word at a
// time: the last word may reach past n, never past a LINE_BUFFER_SIZE line.
std::size_t scan_text(const char* line, std::size_t n, bool* high);

#if defined(__x86_64__)
// Bit i is set when byte i of v is odd.
SPLICER_AVX2 inline std::uint32_t odd_bytes(__m256i v)
{
    __m256i nul = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(v, nul)));
}
#endif
