// Line normalization and its checksum.
#include "nodelist/line.h"

#include <bit>
#include <cstring>

#include "nodelist/crc16.h"
#include "nodelist/text_scan.h"
#include "platform/cpu.h"

namespace {

// Length of the text once its line end and trailing blanks are dropped.
std::size_t trimmed_length(const char* line, std::size_t n)
{
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    while (n > 0 && line[n - 1] == ' ')
        --n;
    return n;
}

// Replaces every byte from 0x80 up by "?".
void replace_high_bytes(char* text, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            text[i] = '?';
}

// Brings the n bytes the reader delivered into normalized form: the text
// ends at the first NUL, loses its line end and trailing blanks, has its
// high bytes replaced and gains CR LF NUL. Returns the new length.
std::size_t normalize_bytes(char* line, std::size_t n)
{
    bool high;
    n = trimmed_length(line, scan_text(line, n, &high));
    if (high)
        replace_high_bytes(line, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    line[n + 2] = '\0';
    return n + 2;
}

std::size_t normalized_run_portable(const char* text, std::size_t n, std::size_t max_lines, char* to,
                                   std::size_t room, std::size_t* lines)
{
    std::size_t start = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n && i < room && count < max_lines; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (is_odd_byte(b))
            break;
        if (b != '\n')
            continue;
        if (i - start + 1 > LINE_READ_MAX || i == start || text[i - 1] != '\r' || (i - 1 > start && text[i - 2] == ' '))
            break;
        ++count;
        start = i + 1;
    }
    std::memcpy(to, text, start);
    *lines = count;
    return start;
}

#if defined(__x86_64__)

// Bit j of each mask stands for byte j of a 64-byte step.
struct Marks {
    std::uint64_t lf, cr, blank, odd;
};

SPLICER_AVX2 inline std::uint64_t join(__m256i low, __m256i high)
{
    auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
    auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
    return lo | static_cast<std::uint64_t>(hi) << 32;
}

SPLICER_AVX2 inline __m256i is(__m256i v, char c)
{
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}

SPLICER_AVX2 inline Marks marks64(__m256i low, __m256i high)
{
    return {join(is(low, '\n'), is(high, '\n')), join(is(low, '\r'), is(high, '\r')), join(is(low, ' '), is(high, ' ')),
            odd_bytes(low) | static_cast<std::uint64_t>(odd_bytes(high)) << 32};
}

// The bytes of v moved up by one and by two places, the bytes of `before`
// (the 32 that come before v) moving in at the bottom.
SPLICER_AVX2 inline __m256i back1(__m256i v, __m256i before)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 15);
}

SPLICER_AVX2 inline __m256i back2(__m256i v, __m256i before)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 14);
}

// Bytes of v that are a LF ending a line that needs mending: the byte before
// it is no CR, or the one before that is a blank.
SPLICER_AVX2 inline __m256i mended_ends(__m256i v, __m256i before, __m256i lf)
{
    __m256i bad_cr = _mm256_andnot_si256(is(back1(v, before), '\r'), lf);
    __m256i bad_blank = _mm256_and_si256(is(back2(v, before), ' '), lf);
    return _mm256_or_si256(bad_cr, bad_blank);
}

// 64 bytes a step, copied as they are scanned. A step with nothing that
// stops the run and no line too long adds its LFs at once: whether anything
// stops it is one test over the step's bytes. The others are walked LF by
// LF. A tail of fewer than 64 bytes is left to the caller.
SPLICER_AVX2 std::size_t normalized_run_avx2(const char* text, std::size_t n, std::size_t max_lines, char* to,
                                            std::size_t room, std::size_t* lines)
{
    constexpr std::size_t STEP = 64;
    std::size_t start = 0;
    std::size_t count = 0;
    // The previous step's last 32 bytes; before the text is no line, and a
    // NUL there is neither CR nor blank.
    __m256i last = _mm256_setzero_si256();
    for (std::size_t i = 0; i + STEP <= n && i + STEP <= room; i += STEP) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), high);
        __m256i lf_low = is(low, '\n');
        __m256i lf_high = is(high, '\n');
        // A byte from 0x80 up has its top bit set; a NUL in either half
        // makes their minimum 0.
        __m256i odd = _mm256_or_si256(_mm256_or_si256(low, high),
                                      _mm256_cmpeq_epi8(_mm256_min_epu8(low, high), _mm256_setzero_si256()));
        __m256i bad = _mm256_or_si256(mended_ends(low, last, lf_low), mended_ends(high, low, lf_high));
        bool stopped = _mm256_movemask_epi8(_mm256_or_si256(odd, bad)) != 0;
        std::uint64_t lf = join(lf_low, lf_high);
        // Without a LF, i + 64 stands for the end: a line that long is cut
        // a byte sooner, which only leaves it to the caller.
        std::size_t first_end = i + static_cast<std::size_t>(std::countr_zero(lf));
        auto ends = static_cast<std::size_t>(std::popcount(lf));
        if (!stopped && first_end - start < LINE_READ_MAX && count + ends < max_lines) {
            count += ends;
            std::size_t after_last = i + static_cast<std::size_t>(std::bit_width(lf));
            start = lf != 0 ? after_last : start;
            last = high;
            continue;
        }
        Marks m = marks64(low, high);
        // The previous step's CR and blank masks, in their top bits.
        std::uint64_t last_cr = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(is(last, '\r')))) << 32;
        std::uint64_t last_blank = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(is(last, ' ')))) << 32;
        // A LF at bit j ends a line that needs mending when byte j - 1 is no
        // CR or byte j - 2 is a blank. (Before a line's start is the
        // previous line's LF, so an empty or LF-only line counts too.)
        std::uint64_t mend = ~((m.cr << 1) | (last_cr >> 63)) | (m.blank << 2) | (last_blank >> 62);
        // Such a line, or one with an odd byte, ends the run at its start.
        std::uint64_t stop = (lf & mend) | m.odd;
        for (; lf != 0; lf &= lf - 1) {
            auto j = static_cast<unsigned>(std::countr_zero(lf));
            std::uint64_t through = ~0ULL >> (63 - j);  // bytes 0 to j of this step
            if ((stop & through) != 0 || i + j - start >= LINE_READ_MAX)
                break;
            ++count;
            start = i + j + 1;
            if (count == max_lines)
                break;
        }
        break;
    }
    *lines = count;
    return start;
}

#endif

} // namespace

std::size_t copy_normalized_run(const char* text, std::size_t n, std::size_t max_lines, char* to, std::size_t room,
                               std::size_t* lines)
{
#if defined(__x86_64__)
    if (cpu_has_avx2() && max_lines > 0)
        return normalized_run_avx2(text, n, max_lines, to, room, lines);
#endif
    return normalized_run_portable(text, n, max_lines, to, room, lines);
}

std::size_t copy_normalized_lines(Stream* in, Stream* out, std::size_t max_lines, std::int64_t* bytes)
{
    std::size_t avail;
    const char* text = stream_peek(in, &avail);
    if (avail == 0)
        return 0;
    std::size_t lines;
    std::size_t n = copy_normalized_run(text, avail, max_lines, stream_line_space(out),
                                       STREAM_LINE_BUFFER_SIZE - out->pos, &lines);
    stream_commit(out, n);
    stream_skip(in, n);
    *bytes += static_cast<std::int64_t>(n);
    return lines;
}

void normalize_line(char* line)
{
    normalize_bytes(line, std::strlen(line));
}

std::uint16_t crc_line(char* line, std::uint16_t crc)
{
    crc_line_length(line, std::strlen(line), &crc);
    return crc;
}

std::size_t crc_line_length(char* line, std::size_t n, std::uint16_t* crc)
{
    n = normalize_bytes(line, n);
    *crc = crc_update(*crc, line, n);
    return n;
}

std::size_t normalize_read_line(char* line, std::size_t n, bool plain)
{
    if (!plain)
        return normalize_bytes(line, n);
    n = trimmed_length(line, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    line[n + 2] = '\0';
    return n + 2;
}
