// The word-at-a-time scan for odd bytes.
#include "nodelist/text_scan.h"

#include <bit>
#include <cstring>

#include "platform/stream.h"

namespace {

constexpr std::size_t WORD = 8;
constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Flags the zero bytes of w: the lowest flag is exact, and so are all below
// it; flags above a zero byte may be false.
constexpr std::uint64_t zero_bytes(std::uint64_t w)
{
    return (w - LOW_BITS) & ~w & HIGH_BITS;
}

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// The WORD bytes at p as a number whose lowest byte is p[0], on either byte
// order: the scan below counts positions from the low end.
inline std::uint64_t load_word(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, WORD);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

} // namespace

// Eight bytes a step with no byte loop; the last word's bytes beyond n are
// cleared, and so read as the end of the text.
// Hot: bench BM_NormalizeLine; agreement test LineScan.
std::size_t scan_text(const char* line, std::size_t n, bool* high)
{
    static_assert(LINE_BUFFER_SIZE >= (LINE_READ_MAX + WORD - 1) / WORD * WORD);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < n; i += WORD) {
        std::uint64_t w = load_word(line + i);
        if (n - i < WORD)
            w &= (1ULL << (8 * (n - i))) - 1;
        if (std::uint64_t zeros = zero_bytes(w)) {
            std::size_t len = static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
            seen |= w & ((1ULL << (8 * len)) - 1);
            *high = (seen & HIGH_BITS) != 0;
            return i + len;
        }
        seen |= w;
    }
    *high = (seen & HIGH_BITS) != 0;
    return n;
}

