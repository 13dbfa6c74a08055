// Fuzzes the reading of a nodediff's first line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/family.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As the line reader delivers it: at most 255 bytes and a NUL.
    char line[LINE_BUFFER_SIZE];
    std::size_t n = size < LINE_READ_MAX ? size : LINE_READ_MAX;
    std::memcpy(line, data, n);
    line[n] = '\0';
    DiffHeader h = parse_diff_header(line);
    std::size_t span = strnlen(line, 80);
    bool colon = std::memchr(line, ':', span) != nullptr;
    if (h.has_colon != colon || (!colon && (h.day != 0 || h.crc != 0)))
        std::abort();
    return 0;
}
