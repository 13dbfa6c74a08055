// One pass over a line with AVX2 where the processor has it, else memchr,
// memcpy and a byte loop.
#include "nodelist/line_read.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "nodelist/text_scan.h"
#include "platform/cpu.h"

namespace {

struct LineCopy {
    std::size_t n = 0;   // bytes copied, the LF included when there is one
    bool lf = false;     // the copy ends with a LF
    bool plain = true;   // none of the bytes is odd
};

// Hot: bench BM_ReadNodelistLine with SPLICER_PORTABLE=1; agreement test LineRead.
LineCopy copy_line_portable(const char* from, std::size_t n, char* to)
{
    LineCopy c;
    const void* lf = std::memchr(from, '\n', n);
    c.lf = lf != nullptr;
    c.n = c.lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1 : n;
    std::memcpy(to, from, c.n);
    for (std::size_t i = 0; i < c.n && c.plain; ++i)
        c.plain = !is_odd_byte(static_cast<unsigned char>(from[i]));
    return c;
}

#if defined(__x86_64__)

constexpr std::size_t VECTOR = 32;

// Bit i of each mask stands for byte i of a 32-byte load.
struct Masks {
    std::uint32_t lf, odd;
};

SPLICER_AVX2 inline Masks classify(__m256i v)
{
    auto lf = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
    return {lf, odd_bytes(v)};
}

// Hot: bench BM_ReadNodelistLine; agreement test LineRead.
SPLICER_AVX2 LineCopy copy_line_avx2(const char* from, std::size_t n, const char* hi, char* to,
                                                         std::size_t room)
{
    std::uint32_t odd = 0;
    std::size_t i = 0;
    for (; i + VECTOR <= n; i += VECTOR) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), v);
        Masks m = classify(v);
        if (m.lf != 0) {
            std::uint32_t through_lf = m.lf ^ (m.lf - 1);
            return {i + static_cast<std::size_t>(std::countr_zero(m.lf)) + 1, true, (odd | (m.odd & through_lf)) == 0};
        }
        odd |= m.odd;
    }
    if (i == n)
        return {n, false, odd == 0};
    // Fewer than 32 bytes are left: load the 32 bytes of the buffer that
    // start with them, or end with the buffer when that is too near, and
    // look only at the bytes that are ours.
    const char* p = from + i;
    std::size_t rest = n - i;
    const char* at = hi - p >= static_cast<std::ptrdiff_t>(VECTOR) ? p : hi - VECTOR;
    auto skip = static_cast<unsigned>(p - at);
    std::uint32_t ours = ((1U << rest) - 1) << skip;
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    Masks m = classify(v);
    std::uint32_t lf = m.lf & ours;
    std::uint32_t seen = m.odd & ours;
    if (lf != 0) {
        seen &= lf ^ (lf - 1);
        rest = static_cast<std::size_t>(std::countr_zero(lf)) - skip + 1;
    }
    if (at == p && room - i >= VECTOR)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), v);
    else
        std::memcpy(to + i, p, rest);
    return {i + rest, lf != 0, (odd | seen) == 0};
}

// A line that ends within a window of 128 bytes, nearly every line of a
// nodelist, is found without a loop: the window's LFs in two halves, the
// first of them chosen by a mask.
constexpr std::size_t WINDOW = 128;

struct Window {
    std::uint64_t lf_low, lf_high, odd_low, odd_high;
};

SPLICER_AVX2 inline std::uint64_t join(std::uint32_t low, std::uint32_t high)
{
    return low | static_cast<std::uint64_t>(high) << 32;
}

// The 128 bytes at `from`, copied to `to` unless that is null.
SPLICER_AVX2 inline Window load_window(const char* from, char* to)
{
    Masks m[4];
    for (std::size_t k = 0; k < 4; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + VECTOR * k));
        if (to != nullptr)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + VECTOR * k), v);
        m[k] = classify(v);
    }
    return {join(m[0].lf, m[1].lf), join(m[2].lf, m[3].lf), join(m[0].odd, m[1].odd), join(m[2].odd, m[3].odd)};
}

// Where the first LF of the window is, from its start, plus one; 0 without one.
SPLICER_AVX2 inline std::size_t window_line_end(const Window& w)
{
    std::uint64_t in_low = 0 - static_cast<std::uint64_t>(w.lf_low != 0);
    std::uint64_t lf = (w.lf_low & in_low) | (w.lf_high & ~in_low);
    auto at = static_cast<std::size_t>(std::countr_zero(lf)) + (~in_low & 64);
    return lf != 0 ? at + 1 : 0;
}

// Copies the line at `from` when it ends within the window and within its
// n bytes, the whole window to `to`; n 0 when it does not.
// Hot: bench BM_ReadNodelistLine; agreement test LineRead.
SPLICER_AVX2 LineCopy copy_window_line(const char* from, std::size_t n, char* to)
{
    Window w = load_window(from, to);
    std::size_t end = window_line_end(w);
    if (end == 0 || end > n)
        return {};
    // Bytes 0 to end - 1 of each half: every byte, some, or none.
    std::size_t in_low = end < 64 ? end : 64;
    std::uint64_t low_part = ~0ULL >> (64 - in_low);
    std::uint64_t high_part = (~0ULL >> ((128 - end) & 63)) & (0 - static_cast<std::uint64_t>(end > 64));
    return {end, true, ((w.odd_low & low_part) | (w.odd_high & high_part)) == 0};
}

// The length of the line at `from` when it ends within the window, else 0.
SPLICER_AVX2 std::size_t window_line_length(const char* from)
{
    return window_line_end(load_window(from, nullptr));
}

#endif

// Copies from `from` through the first LF among its n bytes (all n when
// there is none) to `to`, which has room for `room` bytes (at least n); the
// bytes after the copy may change. `hi` ends the read buffer that holds the
// n bytes: the vector path may read anywhere in it, and masks off what lies
// outside the n bytes.
LineCopy copy_line(const char* from, std::size_t n, const char* hi, char* to, std::size_t room)
{
#if defined(__x86_64__)
    static_assert(STREAM_READ_BUFFER_SIZE >= VECTOR, "a load ending with the buffer stays in it");
    if (cpu_has_avx2()) {
        if (hi - from >= static_cast<std::ptrdiff_t>(WINDOW) && room >= WINDOW) {
            LineCopy c = copy_window_line(from, n, to);
            if (c.n != 0)
                return c;
        }
        return copy_line_avx2(from, n, hi, to, room);
    }
#else
    (void)hi;
    (void)room;
#endif
    return copy_line_portable(from, n, to);
}

} // namespace

std::size_t read_nodelist_line(Stream* s, char* line, bool* plain)
{
    std::size_t n = 0;
    bool all_plain = true;
    for (;;) {
        std::size_t avail;
        const char* from = stream_peek(s, &avail);
        if (avail == 0)
            break;
        std::size_t room = LINE_READ_MAX - n;
        std::size_t take = avail < room ? avail : room;
        LineCopy c = copy_line(from, take, stream_buffer_end(s), line + n, LINE_BUFFER_SIZE - n);
        stream_skip(s, c.n);
        n += c.n;
        all_plain = all_plain && c.plain;
        if (c.lf || n == LINE_READ_MAX)
            break;
    }
    if (n > 0)
        line[n] = '\0';
    *plain = all_plain;
    return n;
}

// Hot: bench BM_SkipNodelistLine; agreement test LineRead.
std::size_t skip_nodelist_line(Stream* s)
{
#if defined(__x86_64__)
    std::size_t avail;
    const char* from = stream_peek(s, &avail);
    if (cpu_has_avx2() && stream_buffer_end(s) - from >= static_cast<std::ptrdiff_t>(WINDOW)) {
        std::size_t end = window_line_length(from);
        if (end != 0 && end <= avail) {
            stream_skip(s, end);
            return end;
        }
    }
#endif
    return stream_skip_line(s);
}
