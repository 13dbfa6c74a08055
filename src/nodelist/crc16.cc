// CRC-16/XMODEM, bytewise by definition; sixteen bytes a step by table, and
// whole blocks by carry-less multiplication where the processor has it.
#include "nodelist/crc16.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu.h"

// Declared extern in the header, so this constant definition is the one the
// whole program links against.
constexpr std::uint16_t crc_table[256] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
    0x1231, 0x0210, 0x3273, 0x2252, 0x52B5, 0x4294, 0x72F7, 0x62D6,
    0x9339, 0x8318, 0xB37B, 0xA35A, 0xD3BD, 0xC39C, 0xF3FF, 0xE3DE,
    0x2462, 0x3443, 0x0420, 0x1401, 0x64E6, 0x74C7, 0x44A4, 0x5485,
    0xA56A, 0xB54B, 0x8528, 0x9509, 0xE5EE, 0xF5CF, 0xC5AC, 0xD58D,
    0x3653, 0x2672, 0x1611, 0x0630, 0x76D7, 0x66F6, 0x5695, 0x46B4,
    0xB75B, 0xA77A, 0x9719, 0x8738, 0xF7DF, 0xE7FE, 0xD79D, 0xC7BC,
    0x48C4, 0x58E5, 0x6886, 0x78A7, 0x0840, 0x1861, 0x2802, 0x3823,
    0xC9CC, 0xD9ED, 0xE98E, 0xF9AF, 0x8948, 0x9969, 0xA90A, 0xB92B,
    0x5AF5, 0x4AD4, 0x7AB7, 0x6A96, 0x1A71, 0x0A50, 0x3A33, 0x2A12,
    0xDBFD, 0xCBDC, 0xFBBF, 0xEB9E, 0x9B79, 0x8B58, 0xBB3B, 0xAB1A,
    0x6CA6, 0x7C87, 0x4CE4, 0x5CC5, 0x2C22, 0x3C03, 0x0C60, 0x1C41,
    0xEDAE, 0xFD8F, 0xCDEC, 0xDDCD, 0xAD2A, 0xBD0B, 0x8D68, 0x9D49,
    0x7E97, 0x6EB6, 0x5ED5, 0x4EF4, 0x3E13, 0x2E32, 0x1E51, 0x0E70,
    0xFF9F, 0xEFBE, 0xDFDD, 0xCFFC, 0xBF1B, 0xAF3A, 0x9F59, 0x8F78,
    0x9188, 0x81A9, 0xB1CA, 0xA1EB, 0xD10C, 0xC12D, 0xF14E, 0xE16F,
    0x1080, 0x00A1, 0x30C2, 0x20E3, 0x5004, 0x4025, 0x7046, 0x6067,
    0x83B9, 0x9398, 0xA3FB, 0xB3DA, 0xC33D, 0xD31C, 0xE37F, 0xF35E,
    0x02B1, 0x1290, 0x22F3, 0x32D2, 0x4235, 0x5214, 0x6277, 0x7256,
    0xB5EA, 0xA5CB, 0x95A8, 0x8589, 0xF56E, 0xE54F, 0xD52C, 0xC50D,
    0x34E2, 0x24C3, 0x14A0, 0x0481, 0x7466, 0x6447, 0x5424, 0x4405,
    0xA7DB, 0xB7FA, 0x8799, 0x97B8, 0xE75F, 0xF77E, 0xC71D, 0xD73C,
    0x26D3, 0x36F2, 0x0691, 0x16B0, 0x6657, 0x7676, 0x4615, 0x5634,
    0xD94C, 0xC96D, 0xF90E, 0xE92F, 0x99C8, 0x89E9, 0xB98A, 0xA9AB,
    0x5844, 0x4865, 0x7806, 0x6827, 0x18C0, 0x08E1, 0x3882, 0x28A3,
    0xCB7D, 0xDB5C, 0xEB3F, 0xFB1E, 0x8BF9, 0x9BD8, 0xABBB, 0xBB9A,
    0x4A75, 0x5A54, 0x6A37, 0x7A16, 0x0AF1, 0x1AD0, 0x2AB3, 0x3A92,
    0xFD2E, 0xED0F, 0xDD6C, 0xCD4D, 0xBDAA, 0xAD8B, 0x9DE8, 0x8DC9,
    0x7C26, 0x6C07, 0x5C64, 0x4C45, 0x3CA2, 0x2C83, 0x1CE0, 0x0CC1,
    0xEF1F, 0xFF3E, 0xCF5D, 0xDF7C, 0xAF9B, 0xBFBA, 0x8FD9, 0x9FF8,
    0x6E17, 0x7E36, 0x4E55, 0x5E74, 0x2E93, 0x3EB2, 0x0ED1, 0x1EF0,
};

namespace {

constexpr std::size_t SLICES = 16;

// SLICE[k][b] is the CRC of byte b followed by k zero bytes. Sixteen bytes
// then fold with sixteen independent lookups, still one per byte, instead of
// sixteen dependent steps.
constexpr std::array<std::array<std::uint16_t, 256>, SLICES> make_slices()
{
    std::array<std::array<std::uint16_t, 256>, SLICES> t{};
    for (std::size_t b = 0; b < 256; ++b)
        t[0][b] = crc_table[b];
    for (std::size_t k = 1; k < SLICES; ++k)
        for (std::size_t b = 0; b < 256; ++b) {
            std::uint16_t c = t[k - 1][b];
            t[k][b] = static_cast<std::uint16_t>((c << 8) ^ crc_table[c >> 8]);
        }
    return t;
}

constexpr auto SLICE = make_slices();

constexpr std::uint16_t step(std::uint16_t crc, unsigned char b)
{
    return static_cast<std::uint16_t>(crc_table[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
}

constexpr std::uint16_t check_value()
{
    std::uint16_t crc = 0;
    for (char c : "123456789")
        if (c != '\0')
            crc = step(crc, static_cast<unsigned char>(c));
    return crc;
}

static_assert(check_value() == 0x31C3, "the table is not CRC-16/XMODEM");

// Folds one block of sixteen bytes. The checksum so far folds into the first
// two, most significant byte first; the other fourteen look up on their own.
inline std::uint16_t fold_block(std::uint16_t crc, const unsigned char* p)
{
    return static_cast<std::uint16_t>(
        SLICE[15][p[0] ^ (crc >> 8)] ^ SLICE[14][p[1] ^ (crc & 0xFF)] ^ SLICE[13][p[2]] ^ SLICE[12][p[3]] ^
        SLICE[11][p[4]] ^ SLICE[10][p[5]] ^ SLICE[9][p[6]] ^ SLICE[8][p[7]] ^ SLICE[7][p[8]] ^
        SLICE[6][p[9]] ^ SLICE[5][p[10]] ^ SLICE[4][p[11]] ^ SLICE[3][p[12]] ^ SLICE[2][p[13]] ^
        SLICE[1][p[14]] ^ SLICE[0][p[15]]);
}

// Folds fewer than sixteen bytes the same way, with fewer slices.
inline std::uint16_t fold_tail(std::uint16_t crc, const unsigned char* p, std::size_t n)
{
    if (n < 2)
        return n == 1 ? step(crc, p[0]) : crc;
    auto c = static_cast<std::uint16_t>(SLICE[n - 1][p[0] ^ (crc >> 8)] ^ SLICE[n - 2][p[1] ^ (crc & 0xFF)]);
    for (std::size_t i = 2; i < n; ++i)
        c = static_cast<std::uint16_t>(c ^ SLICE[n - 1 - i][p[i]]);
    return c;
}

// Hot: bench BM_CrcPath/table; agreement test CrcPaths.
std::uint16_t update_table(std::uint16_t crc, const unsigned char* p, std::size_t n)
{
    for (; n >= SLICES; p += SLICES, n -= SLICES)
        crc = fold_block(crc, p);
    return fold_tail(crc, p, n);
}

#if defined(__x86_64__)

// Carry-less multiplication folds the message 128 bits at a time into a
// 128-bit value with the same remainder modulo the polynomial; the table
// then takes the CRC of those sixteen bytes, and of the tail. Bytes are
// reversed on load so the register holds the text most significant byte
// first, as this unreflected CRC reads it.

// x^n modulo the polynomial x^16 + x^12 + x^5 + 1.
constexpr std::uint64_t x_pow_mod(unsigned n)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
    }
    return r;
}

// Register constants that move a 128-bit value `bits` further along the
// message: its high half by x^(bits+64), its low half by x^bits.
struct Fold {
    long long high, low;
};
constexpr Fold fold_by(unsigned bits)
{
    return {static_cast<long long>(x_pow_mod(bits + 64)), static_cast<long long>(x_pow_mod(bits))};
}
constexpr Fold FOLD_128 = fold_by(128);
constexpr Fold FOLD_256 = fold_by(256);
constexpr Fold FOLD_512 = fold_by(512);
constexpr Fold FOLD_1024 = fold_by(1024);

SPLICER_CLMUL inline __m128i reverse_mask()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

SPLICER_CLMUL inline __m128i load16(const unsigned char* p)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse_mask());
}

SPLICER_CLMUL inline __m128i fold16(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// The checksum so far goes into the first two bytes, as in fold_block.
SPLICER_CLMUL inline __m128i initial(std::uint16_t crc)
{
    return _mm_set_epi64x(static_cast<long long>(static_cast<std::uint64_t>(crc) << 48), 0);
}

// Folds the remaining whole 16-byte pieces into x, then finishes by table.
SPLICER_CLMUL std::uint16_t finish(__m128i x, const unsigned char* p, std::size_t n)
{
    const __m128i k128 = _mm_set_epi64x(FOLD_128.high, FOLD_128.low);
    for (; n >= 16; p += 16, n -= 16)
        x = _mm_xor_si128(fold16(x, k128), load16(p));
    alignas(16) unsigned char rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse_mask()));
    return update_table(update_table(0, rest, 16), p, n);
}

// Four independent 128-bit lanes, 64 bytes a step; needs n >= 64.
// Hot: bench BM_CrcPath/clmul; agreement test CrcPaths.
SPLICER_CLMUL std::uint16_t update_clmul(std::uint16_t crc, const unsigned char* p, std::size_t n)
{
    const __m128i k512 = _mm_set_epi64x(FOLD_512.high, FOLD_512.low);
    const __m128i k128 = _mm_set_epi64x(FOLD_128.high, FOLD_128.low);
    __m128i x0 = _mm_xor_si128(load16(p), initial(crc));
    __m128i x1 = load16(p + 16);
    __m128i x2 = load16(p + 32);
    __m128i x3 = load16(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(fold16(x0, k512), load16(p));
        x1 = _mm_xor_si128(fold16(x1, k512), load16(p + 16));
        x2 = _mm_xor_si128(fold16(x2, k512), load16(p + 32));
        x3 = _mm_xor_si128(fold16(x3, k512), load16(p + 48));
    }
    __m128i x = _mm_xor_si128(fold16(x0, k128), x1);
    x = _mm_xor_si128(fold16(x, k128), x2);
    x = _mm_xor_si128(fold16(x, k128), x3);
    return finish(x, p, n);
}

SPLICER_VCLMUL inline __m256i load32(const unsigned char* p)
{
    const __m256i reverse = _mm256_broadcastsi128_si256(reverse_mask());
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

SPLICER_VCLMUL inline __m256i fold32(__m256i x, __m256i k)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), _mm256_clmulepi64_epi128(x, k, 0x00));
}

// Folds n bytes, whole 128-byte chunks, into the lanes: eight 128-bit lanes
// in four 256-bit registers, 128 bytes a step.
SPLICER_VCLMUL void fold_chunks(CrcStream* c, const unsigned char* p, std::size_t n)
{
    if (n == 0)
        return;
    auto* lanes = reinterpret_cast<__m256i*>(c->lanes);
    __m256i y0, y1, y2, y3;
    if (c->folding) {
        y0 = lanes[0];
        y1 = lanes[1];
        y2 = lanes[2];
        y3 = lanes[3];
    } else {
        y0 = _mm256_xor_si256(load32(p), _mm256_zextsi128_si256(initial(c->crc)));
        y1 = load32(p + 32);
        y2 = load32(p + 64);
        y3 = load32(p + 96);
        p += 128;
        n -= 128;
        c->folding = true;
    }
    const __m256i k1024 = _mm256_set_epi64x(FOLD_1024.high, FOLD_1024.low, FOLD_1024.high, FOLD_1024.low);
    for (; n >= 128; p += 128, n -= 128) {
        y0 = _mm256_xor_si256(fold32(y0, k1024), load32(p));
        y1 = _mm256_xor_si256(fold32(y1, k1024), load32(p + 32));
        y2 = _mm256_xor_si256(fold32(y2, k1024), load32(p + 64));
        y3 = _mm256_xor_si256(fold32(y3, k1024), load32(p + 96));
    }
    lanes[0] = y0;
    lanes[1] = y1;
    lanes[2] = y2;
    lanes[3] = y3;
}

SPLICER_VCLMUL512 inline __m512i load64(const unsigned char* p)
{
    const __m512i reverse = _mm512_broadcast_i32x4(reverse_mask());
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// The fold of fold32 and the next bytes added in, on four lanes at once.
SPLICER_VCLMUL512 inline __m512i fold64_add(__m512i x, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x11), _mm512_clmulepi64_epi128(x, k, 0x00),
                                     next, 0x96);
}

// fold_chunks on 512-bit registers: the same eight lanes in two of them.
// Hot: bench BM_CrcPath/vclmul512; agreement tests CrcPaths, CrcStream.SpansInAnyMix.
SPLICER_VCLMUL512 void fold_chunks_512(CrcStream* c, const unsigned char* p, std::size_t n)
{
    if (n == 0)
        return;
    __m512i z0, z1;
    if (c->folding) {
        z0 = _mm512_load_si512(c->lanes);
        z1 = _mm512_load_si512(c->lanes + 64);
    } else {
        z0 = _mm512_xor_si512(load64(p), _mm512_zextsi128_si512(initial(c->crc)));
        z1 = load64(p + 64);
        p += 128;
        n -= 128;
        c->folding = true;
    }
    const __m512i k1024 = _mm512_set_epi64(FOLD_1024.high, FOLD_1024.low, FOLD_1024.high, FOLD_1024.low,
                                           FOLD_1024.high, FOLD_1024.low, FOLD_1024.high, FOLD_1024.low);
    for (; n >= 128; p += 128, n -= 128) {
        z0 = fold64_add(z0, k1024, load64(p));
        z1 = fold64_add(z1, k1024, load64(p + 64));
    }
    _mm512_store_si512(c->lanes, z0);
    _mm512_store_si512(c->lanes + 64, z1);
}

// The checksum of the lanes followed by the n bytes at p.
SPLICER_VCLMUL std::uint16_t reduce_lanes(const CrcStream* c, const unsigned char* p, std::size_t n)
{
    const auto* lanes = reinterpret_cast<const __m256i*>(c->lanes);
    // The registers hold the lanes in message order, low half first. Fold
    // them together in a tree: y0 onto y2 and y1 onto y3 (512 bits on),
    // y2 onto y3 (256), then y3's low half onto its high half.
    const __m256i k512 = _mm256_set_epi64x(FOLD_512.high, FOLD_512.low, FOLD_512.high, FOLD_512.low);
    const __m256i k256 = _mm256_set_epi64x(FOLD_256.high, FOLD_256.low, FOLD_256.high, FOLD_256.low);
    __m256i y2 = _mm256_xor_si256(fold32(lanes[0], k512), lanes[2]);
    __m256i y3 = _mm256_xor_si256(fold32(lanes[1], k512), lanes[3]);
    y3 = _mm256_xor_si256(fold32(y2, k256), y3);
    const __m128i k128 = _mm_set_epi64x(FOLD_128.high, FOLD_128.low);
    __m128i x = _mm_xor_si128(fold16(_mm256_castsi256_si128(y3), k128), _mm256_extracti128_si256(y3, 1));
    _mm256_zeroupper();
    return finish(x, p, n);
}

// Needs n >= 128.
// Hot: bench BM_CrcPath/vclmul; agreement test CrcPaths.
SPLICER_VCLMUL std::uint16_t update_vclmul(std::uint16_t crc, const unsigned char* p, std::size_t n)
{
    CrcStream c;
    c.crc = crc;
    std::size_t whole = n / 128 * 128;
    fold_chunks(&c, p, whole);
    return reduce_lanes(&c, p + whole, n - whole);
}

// Needs n >= 128.
// Hot: bench BM_CrcPath/vclmul512; agreement test CrcPaths.
SPLICER_VCLMUL512 std::uint16_t update_vclmul512(std::uint16_t crc, const unsigned char* p, std::size_t n)
{
    CrcStream c;
    c.crc = crc;
    std::size_t whole = n / 128 * 128;
    fold_chunks_512(&c, p, whole);
    return reduce_lanes(&c, p + whole, n - whole);
}

#endif

} // namespace

bool crc_path_available(CrcPath path)
{
    switch (path) {
    case CrcPath::TABLE:
        return true;
    case CrcPath::CLMUL:
        return cpu_has_clmul();
    case CrcPath::VCLMUL:
        return cpu_has_vclmul();
    case CrcPath::VCLMUL512:
        return cpu_has_vclmul512();
    }
    return false;
}

std::uint16_t crc_update_path(CrcPath path, std::uint16_t crc, const char* bytes, std::size_t n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
#if defined(__x86_64__)
    if (path == CrcPath::VCLMUL512 && n >= 128)
        return update_vclmul512(crc, p, n);
    if (path == CrcPath::VCLMUL && n >= 128)
        return update_vclmul(crc, p, n);
    if (path != CrcPath::TABLE && n >= 64)
        return update_clmul(crc, p, n);
#else
    (void)path;
#endif
    return update_table(crc, p, n);
}

std::uint16_t crc_stream_value(CrcStream* c)
{
#if defined(__x86_64__)
    if (c->folding) {
        c->crc = reduce_lanes(c, nullptr, 0);
        c->folding = false;
    }
#endif
    return c->crc;
}

// Hot: bench/merge.sh; agreement test CrcStream.SpansInAnyMix.
void crc_stream_add(CrcStream* c, const char* bytes, std::size_t n)
{
#if defined(__x86_64__)
    if (n > 0 && n % 128 == 0 && cpu_has_vclmul()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        if (cpu_has_vclmul512())
            fold_chunks_512(c, p, n);
        else
            fold_chunks(c, p, n);
        return;
    }
#endif
    c->crc = crc_update(crc_stream_value(c), bytes, n);
}

// Hot: bench BM_CrcUpdate; agreement tests CrcPaths, CrcDispatch.
std::uint16_t crc_update(std::uint16_t crc, const char* bytes, std::size_t n)
{
    if (n < 64)
        return update_table(crc, reinterpret_cast<const unsigned char*>(bytes), n);
    CrcPath path = cpu_has_vclmul512() ? CrcPath::VCLMUL512
                   : cpu_has_vclmul()  ? CrcPath::VCLMUL
                   : cpu_has_clmul()   ? CrcPath::CLMUL
                                       : CrcPath::TABLE;
    return crc_update_path(path, crc, bytes, n);
}
