// CRC-16 over bytes, as a nodelist's header line announces it for its body.
//
// Parameters: CRC-16/XMODEM (also called CRC-CCITT with initial value 0).
//   width 16, polynomial 0x1021, initial value 0x0000, input and output not
//   reflected, final XOR 0x0000, check value 0x31C3 (over "123456789").
#pragma once

#include <cstddef>
#include <cstdint>

// Entry i is the CRC of the single byte i.
extern const std::uint16_t crc_table[256];

// Folds n bytes into crc and returns the new value.
std::uint16_t crc_update(std::uint16_t crc, const char* bytes, std::size_t n);

// The ways crc_update can go; each gives the same result. crc_update takes
// the fastest this processor has, and the table for short spans.
enum class CrcPath {
    TABLE,   // sixteen table lookups a step, on any processor
    CLMUL,   // PCLMULQDQ, 64 bytes a step
    VCLMUL,  // VPCLMULQDQ on 256-bit registers, 128 bytes a step
    VCLMUL512,  // VPCLMULQDQ on 512-bit registers, 128 bytes a step in half the instructions
};

// True when this processor can take the path (see cpu_force_portable).
bool crc_path_available(CrcPath path);

// crc_update along the given path, which must be available.
std::uint16_t crc_update_path(CrcPath path, std::uint16_t crc, const char* bytes, std::size_t n);

// A checksum taken over spans in order, as crc_update would take it over
// them joined. Where the processor has VPCLMULQDQ, spans of whole 128-byte
// chunks fold in without the checksum being reduced between them (the same
// lanes on 256-bit registers and on 512-bit ones).
struct CrcStream {
    alignas(64) unsigned char lanes[128];  // the checksum unreduced, while `folding`
    bool folding = false;
    std::uint16_t crc = 0;  // the checksum, while not folding
};

// Folds the next n bytes into the checksum.
void crc_stream_add(CrcStream* c, const char* bytes, std::size_t n);

// The checksum of every byte added so far. It may be asked for at any
// point; spans added after it go on from there as if it had not been.
std::uint16_t crc_stream_value(CrcStream* c);
