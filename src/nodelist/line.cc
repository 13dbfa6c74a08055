// Line normalisation and its checksum.
#include "nodelist/line.h"

#include <bit>
#include <cstring>

#include "nodelist/crc16.h"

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

constexpr std::size_t WORD = 8;
constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// Flags the zero bytes of w: the lowest flag is exact, and so are all below
// it; flags above a zero byte may be false.
constexpr std::uint64_t zero_bytes(std::uint64_t w)
{
    return (w - LOW_BITS) & ~w & HIGH_BITS;
}

// Finds where the text ends (its first NUL, else n) and whether it holds a
// byte from 0x80 up, eight bytes a step with no byte loop. The last word may
// reach past n, never past the LINE_BUFFER_SIZE bytes of a line buffer; its
// bytes beyond n are cleared, and so read as the end of the text.
std::size_t scan_text(const char* line, std::size_t n, bool* high)
{
    static_assert(LINE_BUFFER_SIZE >= (LINE_READ_MAX + WORD - 1) / WORD * WORD);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < n; i += WORD) {
        std::uint64_t w;
        std::memcpy(&w, line + i, WORD);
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

// Replaces every byte from 0x80 up by "?".
void replace_high_bytes(char* text, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            text[i] = '?';
}

// Brings the n bytes the reader delivered into canonical form: the text
// ends at the first NUL, loses its line end and trailing blanks, has its
// high bytes replaced and gains CR LF NUL. Returns the new length.
std::size_t canonicalize(char* line, std::size_t n)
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

} // namespace

void normalize_line(char* line)
{
    canonicalize(line, std::strlen(line));
}

std::uint16_t crc_line(char* line, std::uint16_t crc)
{
    crc_line_n(line, std::strlen(line), &crc);
    return crc;
}

std::size_t crc_line_n(char* line, std::size_t n, std::uint16_t* crc)
{
    // Nearly every line is plain text: trim it and checksum it while making
    // sure; only a line with a NUL or a high byte takes the longer way.
    std::size_t t = trimmed_length(line, n);
    char saved[2] = {line[t], line[t + 1]};
    line[t] = '\r';
    line[t + 1] = '\n';
    if (crc_update_text(crc, line, t + 2)) {
        line[t + 2] = '\0';
        return t + 2;
    }
    line[t] = saved[0];
    line[t + 1] = saved[1];
    n = canonicalize(line, n);
    *crc = crc_update(*crc, line, n);
    return n;
}

std::size_t normalize_read_line(char* line, std::size_t n, bool plain)
{
    if (!plain)
        return canonicalize(line, n);
    n = trimmed_length(line, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    line[n + 2] = '\0';
    return n + 2;
}
