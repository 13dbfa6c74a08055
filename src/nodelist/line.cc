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

// The 32 bytes at p, and those one and two places before them.
struct Window {
    __m256i v, back1, back2;
};

SPLICER_AVX2 inline __m256i load(const char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

SPLICER_AVX2 inline Window window_at(const char* p)
{
    return {load(p), load(p - 1), load(p - 2)};
}

// The first 32 bytes of the text have nothing before them to read: what
// stands there is taken as NULs, which are neither CR nor blank.
SPLICER_AVX2 inline Window first_window(const char* p)
{
    __m256i v = load(p);
    __m256i before = _mm256_permute2x128_si256(_mm256_setzero_si256(), v, 0x21);
    return {v, _mm256_alignr_epi8(v, before, 15), _mm256_alignr_epi8(v, before, 14)};
}

// Top bit set in the bytes that stop a run: a byte that is odd, or a LF
// ending a line that needs mending, because the byte before it is no CR or
// the one before that is a blank.
SPLICER_AVX2 inline __m256i stops(const Window& w, __m256i lf)
{
    __m256i proper_end = _mm256_andnot_si256(is(w.back2, ' '), is(w.back1, '\r'));
    __m256i odd = _mm256_or_si256(w.v, _mm256_cmpeq_epi8(w.v, _mm256_setzero_si256()));
    return _mm256_or_si256(_mm256_andnot_si256(proper_end, lf), odd);
}

// 64 bytes copied and scanned: where its LFs are, and the bytes that stop a
// run (top bits of each half).
struct Step {
    __m256i lf_low, lf_high, stop_low, stop_high;

    SPLICER_AVX2 std::uint64_t lf() const { return join(lf_low, lf_high); }
    SPLICER_AVX2 std::uint64_t stop() const { return join(stop_low, stop_high); }
    SPLICER_AVX2 __m256i any_stop() const { return _mm256_or_si256(stop_low, stop_high); }
};

SPLICER_AVX2 inline Step copy_step(const char* text, std::size_t at, char* to)
{
    Window low = at == 0 ? first_window(text) : window_at(text + at);
    Window high = window_at(text + at + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), low.v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at + 32), high.v);
    __m256i lf_low = is(low.v, '\n');
    __m256i lf_high = is(high.v, '\n');
    return {lf_low, lf_high, stops(low, lf_low), stops(high, lf_high)};
}

// Where a run stands: the start of the line after its last one, and its
// lines.
struct Run {
    std::size_t start = 0;
    std::size_t count = 0;
    std::size_t max_lines;
};

// Takes the lines that end in the 64-byte step at `at`; false when the run
// ends in it, at a line that needs mending or is too long, or at max_lines.
SPLICER_AVX2 inline bool take_step(Run* r, std::size_t at, std::uint64_t lf, std::uint64_t stop)
{
    // Without a LF, at + 64 stands for the end: a line that long is cut a
    // byte sooner, which only leaves it to the caller.
    std::size_t first_end = at + static_cast<std::size_t>(std::countr_zero(lf));
    auto ends = static_cast<std::size_t>(std::popcount(lf));
    if (stop == 0 && first_end - r->start < LINE_READ_MAX && r->count + ends < r->max_lines) {
        r->count += ends;
        if (lf != 0)
            r->start = at + static_cast<std::size_t>(std::bit_width(lf));
        return true;
    }
    // A line with a stop in it, wherever, ends the run at its start.
    for (; lf != 0; lf &= lf - 1) {
        auto j = static_cast<unsigned>(std::countr_zero(lf));
        std::uint64_t through = ~0ULL >> (63 - j);  // bytes 0 to j of this step
        if ((stop & through) != 0 || at + j - r->start >= LINE_READ_MAX)
            return false;
        ++r->count;
        r->start = at + j + 1;
        if (r->count == r->max_lines)
            return false;
    }
    return false;
}

// 128 bytes a block, copied as they are scanned. A block with a LF, nothing
// that stops the run and room for its lines adds them at once; the lines of
// any other block, and of a last 64 bytes, are taken step by step. A tail of
// fewer than 64 bytes is left to the caller.
SPLICER_AVX2 std::size_t normalized_run_avx2(const char* text, std::size_t n, std::size_t max_lines, char* to,
                                            std::size_t room, std::size_t* lines)
{
    constexpr std::size_t STEP = 64;
    constexpr std::size_t BLOCK = 2 * STEP;
    std::size_t limit = n < room ? n : room;
    Run r{.max_lines = max_lines};
    // While blocks go at once, r.start is left behind: the last one's LFs
    // give it when needed. A block's first line is short enough when the
    // line before it ended in the previous block (or there is none).
    std::uint64_t last_low = 0;
    std::uint64_t last_high = 0;
    bool behind = false;
    bool short_first = true;
    auto catch_up = [&](std::size_t at) {
        if (behind)
            r.start = at - BLOCK + (last_high != 0 ? STEP + static_cast<std::size_t>(std::bit_width(last_high))
                                                   : static_cast<std::size_t>(std::bit_width(last_low)));
        behind = false;
    };
    std::size_t i = 0;
    for (; i + BLOCK <= limit; i += BLOCK) {
        Step a = copy_step(text, i, to);
        Step b = copy_step(text, i + STEP, to);
        bool stopped = _mm256_movemask_epi8(_mm256_or_si256(a.any_stop(), b.any_stop())) != 0;
        std::uint64_t low = a.lf();
        std::uint64_t high = b.lf();
        auto ends = static_cast<std::size_t>(std::popcount(low) + std::popcount(high));
        // With a LF in every block, no line of such blocks reaches 256 bytes.
        if (!stopped && short_first && (low | high) != 0 && r.count + ends < max_lines) {
            r.count += ends;
            last_low = low;
            last_high = high;
            behind = true;
            continue;
        }
        catch_up(i);
        if (!take_step(&r, i, low, a.stop()) || !take_step(&r, i + STEP, high, b.stop())) {
            *lines = r.count;
            return r.start;
        }
        short_first = r.start > i;
    }
    catch_up(i);
    if (i + STEP <= limit) {
        Step a = copy_step(text, i, to);
        take_step(&r, i, a.lf(), a.stop());
    }
    *lines = r.count;
    return r.start;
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
    // A line that runs on into the next block still goes in bulk.
    const char* text = stream_peek_joined(in, &avail);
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
