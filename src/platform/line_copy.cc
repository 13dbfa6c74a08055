// One pass over a line with AVX2 where the processor has it, else memchr,
// memcpy and a byte loop.
#include "platform/line_copy.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu.h"

namespace {

LineCopy copy_line_portable(const char* from, std::size_t n, char* to)
{
    LineCopy c;
    const void* lf = std::memchr(from, '\n', n);
    c.lf = lf != nullptr;
    c.n = c.lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1 : n;
    std::memcpy(to, from, c.n);
    unsigned char odd = 0;
    for (std::size_t i = 0; i < c.n; ++i) {
        auto b = static_cast<unsigned char>(from[i]);
        odd |= static_cast<unsigned char>((b == 0) | (b >> 7));
    }
    c.plain = odd == 0;
    return c;
}

#if defined(__x86_64__)

constexpr std::size_t VECTOR = 32;

// Bit i of each mask stands for byte i of a 32-byte load.
struct Masks {
    std::uint32_t lf, odd;
};

__attribute__((target("avx2,bmi,popcnt"))) inline std::uint32_t mask(__m256i m)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2,bmi,popcnt"))) inline Masks classify(__m256i v)
{
    std::uint32_t lf = mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    std::uint32_t odd = mask(v) | mask(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    return {lf, odd};
}

__attribute__((target("avx2,bmi,popcnt"))) LineCopy copy_line_avx2(const char* from, std::size_t n, const char* hi, char* to,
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

#endif

} // namespace

LineCopy copy_line(const char* from, std::size_t n, const char* lo, const char* hi, char* to, std::size_t room)
{
#if defined(__x86_64__)
    if (hi - lo >= static_cast<std::ptrdiff_t>(VECTOR) && cpu_has_avx2())
        return copy_line_avx2(from, n, hi, to, room);
#else
    (void)lo;
    (void)hi;
    (void)room;
#endif
    return copy_line_portable(from, n, to);
}
