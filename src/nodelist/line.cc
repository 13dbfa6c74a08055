// Line normalisation and its checksum.
#include "nodelist/line.h"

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

// Replaces every byte from 0x80 up by "?".
void replace_high_bytes(char* text, std::size_t n)
{
    constexpr std::size_t WORD = 8;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    std::size_t i = 0;
    // High bytes are rare: test eight at a time and fix only words that have one.
    for (; i + WORD <= n; i += WORD) {
        std::uint64_t w;
        std::memcpy(&w, text + i, WORD);
        if ((w & HIGH_BITS) == 0)
            continue;
        for (std::size_t j = i; j < i + WORD; ++j)
            if (static_cast<unsigned char>(text[j]) >= 0x80)
                text[j] = '?';
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            text[i] = '?';
}

// Trims, replaces high bytes and appends CR LF NUL; returns the new length.
std::size_t canonicalize(char* line, std::size_t n)
{
    n = trimmed_length(line, n);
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
    std::size_t n = canonicalize(line, std::strlen(line));
    return crc_update(crc, line, n);
}

std::size_t crc_line_n(char* line, std::size_t n, std::uint16_t* crc)
{
    // A NUL ends the text: whatever the reader delivered after it is dropped.
    if (const void* nul = std::memchr(line, '\0', n))
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
    n = canonicalize(line, n);
    *crc = crc_update(*crc, line, n);
    return n;
}
