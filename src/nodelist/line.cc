// Line normalization and its checksum.
#include "nodelist/line.h"

#include <bit>
#include <cstring>

#include "nodelist/crc16.h"
#include "nodelist/text_scan.h"
#include "platform/cpu.h"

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

namespace {

// Ends the line's text at n with CR LF NUL; returns its length.
std::size_t end_with_cr_lf(char* line, std::size_t n)
{
    line[n] = '\r';
    line[n + 1] = '\n';
    line[n + 2] = '\0';
    return n + 2;
}

// Brings the n bytes the reader delivered into normalized form: the text
// ends at the first NUL, loses its line end and trailing blanks and gains
// CR LF NUL. Returns the new length; *high when a byte from 0x80 up is left.
// Hot: bench BM_CrcLine, BM_NormalizeLine; agreement test NormalizeLine.
std::size_t normalize_bytes(char* line, std::size_t n, bool* high)
{
    return end_with_cr_lf(line, trimmed_length(line, scan_text(line, n, high)));
}

// Hot: bench BM_NormalizedRun with SPLICER_PORTABLE=1; agreement test NormalizedRun.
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

SPLICER_AVX2 inline __m256i load(const char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bytes of 1, from where the compiler cannot see them: it would turn the one
// compare below 1 into two instructions.
SPLICER_AVX2 inline __m256i ones()
{
    __m256i v = _mm256_set1_epi8(1);
    asm("" : "+x"(v));
    return v;
}

// Top bit set in the bytes of v that stop a run: a byte that is odd, or a
// LF ending a line that needs mending, because the byte before it (in
// back1) is no CR or the one before that (in back2) is a blank.
SPLICER_AVX2 inline __m256i stops(__m256i v, __m256i back1, __m256i back2, __m256i lf, __m256i one)
{
    __m256i proper_end = _mm256_andnot_si256(is(back2, ' '), is(back1, '\r'));
    // As signed bytes, NUL and the bytes from 0x80 up are those below 1.
    __m256i odd = _mm256_cmpgt_epi8(one, v);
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

// The step at `at`. The first 32 bytes of the text have nothing before them
// to read (FIRST): what stands there is taken as NULs, which are neither CR
// nor blank.
template <bool FIRST>
SPLICER_AVX2 inline Step copy_step(const char* text, std::size_t at, char* to, __m256i one)
{
    const char* p = text + at;
    __m256i low = load(p);
    __m256i high = load(p + 32);
    __m256i back1, back2;
    if constexpr (FIRST) {
        __m256i before = _mm256_permute2x128_si256(_mm256_setzero_si256(), low, 0x21);
        back1 = _mm256_alignr_epi8(low, before, 15);
        back2 = _mm256_alignr_epi8(low, before, 14);
    } else {
        back1 = load(p - 1);
        back2 = load(p - 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at + 32), high);
    __m256i lf_low = is(low, '\n');
    __m256i lf_high = is(high, '\n');
    return {lf_low, lf_high, stops(low, back1, back2, lf_low, one), stops(high, load(p + 31), load(p + 30), lf_high, one)};
}

// The 128 bytes at p, copied to q as they are scanned: where their LFs are,
// and whether any byte stops a run. FIRST as in copy_step.
struct BlockScan {
    std::uint64_t low, high;  // LFs of each 64 bytes
    bool stopped;
};

template <bool FIRST>
SPLICER_AVX2 inline BlockScan scan_block(const char* p, char* q, __m256i one)
{
    __m256i v[4], lf[4], stop[4];
    for (int k = 0; k < 4; ++k) {
        v[k] = load(p + 32 * k);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 32 * k), v[k]);
        lf[k] = is(v[k], '\n');
    }
    if constexpr (FIRST) {
        __m256i before = _mm256_permute2x128_si256(_mm256_setzero_si256(), v[0], 0x21);
        stop[0] = stops(v[0], _mm256_alignr_epi8(v[0], before, 15), _mm256_alignr_epi8(v[0], before, 14), lf[0], one);
    } else {
        stop[0] = stops(v[0], load(p - 1), load(p - 2), lf[0], one);
    }
    for (int k = 1; k < 4; ++k)
        stop[k] = stops(v[k], load(p + 32 * k - 1), load(p + 32 * k - 2), lf[k], one);
    __m256i any = _mm256_or_si256(_mm256_or_si256(stop[0], stop[1]), _mm256_or_si256(stop[2], stop[3]));
    return {join(lf[0], lf[1]), join(lf[2], lf[3]), _mm256_movemask_epi8(any) != 0};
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

// Where the line after the last LF of the 128 bytes at p starts, from p;
// there is a LF among them.
SPLICER_AVX2 inline std::size_t after_last_lf(const char* p)
{
    std::uint64_t low = join(is(load(p), '\n'), is(load(p + 32), '\n'));
    std::uint64_t high = join(is(load(p + 64), '\n'), is(load(p + 96), '\n'));
    // Chosen by a mask, not a branch: either half is as likely. The half
    // chosen holds a LF, so it is not 0.
    std::uint64_t in_high = 0 - static_cast<std::uint64_t>(high != 0);
    auto width = static_cast<std::uint64_t>(64 - __builtin_clzll((high & in_high) | (low & ~in_high)));
    return static_cast<std::size_t>(width + (in_high & 64));
}

// 128 bytes a block, copied as they are scanned. A block with a LF, nothing
// that stops the run and room for its lines adds them at once; the lines of
// any other block, and of a last 64 bytes, are taken step by step. A tail of
// fewer than 64 bytes is left to the caller.
// Hot: bench BM_NormalizedRun; agreement test NormalizedRun.FastPathAgreesWithPortableOnMixedLines.
SPLICER_AVX2 std::size_t normalized_run_avx2(const char* text, std::size_t n, std::size_t max_lines, char* to,
                                            std::size_t room, std::size_t* lines)
{
    constexpr std::size_t STEP = 64;
    constexpr std::size_t BLOCK = 2 * STEP;
    const __m256i one = ones();
    std::size_t limit = n < room ? n : room;
    Run r{.max_lines = max_lines};
    // While blocks go at once only `left` is kept, the lines the run may
    // still take beyond one (max_lines - 1 - r.count), and r.start stands
    // for the blocks before `caught`; the last one's LFs give the rest.
    std::size_t left = max_lines - 1;
    std::size_t caught = 0;
    // A block's first line is short enough when the line before it ended
    // in the previous block (or there is none).
    bool short_first = true;
    auto catch_up = [&](std::size_t at) SPLICER_AVX2 {
        if (at > caught)
            r.start = at - BLOCK + after_last_lf(text + at - BLOCK);
        caught = at;
        r.count = max_lines - 1 - left;
    };
    // False when the run ends in the block at `at`.
    auto take_slowly = [&](const Step& a, const Step& b, std::size_t at) SPLICER_AVX2 {
        catch_up(at);
        if (!take_step(&r, at, a.lf(), a.stop()) || !take_step(&r, at + STEP, b.lf(), b.stop()))
            return false;
        left = max_lines - 1 - r.count;
        caught = at + BLOCK;
        short_first = r.start > at;
        return true;
    };
    // With a LF in every block, no line of such blocks reaches 256 bytes:
    // a block with nothing to stop the run goes at once with at least one
    // LF and at most `left`. With more, the run ends in it at the LF that
    // makes max_lines, found here without a loop when it is the first or
    // second LF of its half. Any other block is scanned again step by step.
    std::size_t i = 0;
    if (limit >= BLOCK) {
        const char* p = text;
        char* q = to;
        const char* last = text + (limit - BLOCK);
        BlockScan b = scan_block<true>(p, q, one);
        for (;;) {
            auto in_low = static_cast<std::size_t>(std::popcount(b.low));
            std::size_t ends = in_low + static_cast<std::size_t>(std::popcount(b.high));
            if (!b.stopped && short_first && ends - 1 < left) {
                left -= ends;
            } else {
                auto at = static_cast<std::size_t>(p - text);
                // The last LF of the run would be LF number `left` (from 0),
                // its half chosen by a mask: either is as likely.
                std::uint64_t in_high = 0 - static_cast<std::uint64_t>(left >= in_low);
                std::uint64_t half = (b.high & in_high) | (b.low & ~in_high);
                std::size_t nth = left - (in_low & in_high);
                if (!b.stopped && short_first && ends != 0 && nth <= 1) {
                    std::uint64_t lf = nth == 0 ? half : half & (half - 1);
                    r.count = max_lines;
                    r.start = at + (in_high & STEP) + static_cast<std::size_t>(std::countr_zero(lf)) + 1;
                    *lines = r.count;
                    return r.start;
                }
                Step first = at == 0 ? copy_step<true>(text, 0, to, one) : copy_step<false>(text, at, to, one);
                if (!take_slowly(first, copy_step<false>(text, at + STEP, to, one), at)) {
                    *lines = r.count;
                    return r.start;
                }
            }
            p += BLOCK;
            q += BLOCK;
            if (p > last)
                break;
            b = scan_block<false>(p, q, one);
        }
        i = static_cast<std::size_t>(p - text);
    }
    catch_up(i);
    if (i + STEP <= limit) {
        Step a = i == 0 ? copy_step<true>(text, i, to, one) : copy_step<false>(text, i, to, one);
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
    // What a run leaves of a block (the lines in its slack and a line not
    // yet ended) must fit in front of the next, or it would go line by line.
    static_assert(NORMALIZED_RUN_SLACK + LINE_READ_MAX < STREAM_CARRY_SIZE);
    std::size_t avail;
    // A line that runs on into the next block still goes in bulk.
    const char* text = stream_peek_joined(in, &avail);
    if (avail == 0)
        return 0;
    std::size_t lines;
    std::size_t n = copy_normalized_run(text, avail, max_lines, stream_line_space(out), stream_line_room(out), &lines);
    stream_commit(out, n);
    stream_skip(in, n);
    *bytes += static_cast<std::int64_t>(n);
    return lines;
}

void normalize_line(char* line)
{
    bool high;
    normalize_bytes(line, std::strlen(line), &high);
}

std::uint16_t crc_line(char* line, std::uint16_t crc)
{
    crc_line_length(line, std::strlen(line), &crc);
    return crc;
}

std::size_t crc_line_length(char* line, std::size_t n, std::uint16_t* crc)
{
    bool high;
    n = normalize_bytes(line, n, &high);
    *crc = crc_update(*crc, line, n);
    return n;
}

std::size_t normalize_read_line(char* line, std::size_t n, bool plain, bool* high)
{
    if (!plain)
        return normalize_bytes(line, n, high);
    *high = false;
    return end_with_cr_lf(line, trimmed_length(line, n));
}

std::uint16_t crc_update_question_marks(std::uint16_t crc, const char* bytes, std::size_t n)
{
    // A piece at a time through a buffer of its own, so the checksum still
    // takes whole spans at its fastest.
    char piece[512];
    while (n > 0) {
        std::size_t k = n < sizeof piece ? n : sizeof piece;
        for (std::size_t i = 0; i < k; ++i)
            piece[i] = static_cast<unsigned char>(bytes[i]) >= 0x80 ? '?' : bytes[i];
        crc = crc_update(crc, piece, k);
        bytes += k;
        n -= k;
    }
    return crc;
}
