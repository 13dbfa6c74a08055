// Every way the CRC-16 can be taken gives the bitwise reference's result.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nodelist/crc16.h"
#include "platform/cpu.h"
#include "support.h"

namespace {

constexpr std::size_t MAX_LENGTH = 4096;
constexpr std::size_t ALIGNMENTS = 16;
constexpr std::uint16_t INITIAL_VALUES[] = {0x0000, 0xFFFF, 0x1D0F, 0x8001};

// Bytes of every value, high ones included, in no pattern.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

class CrcPaths : public testing::TestWithParam<CrcPath> {
protected:
    void SetUp() override
    {
        if (!crc_path_available(GetParam()))
            GTEST_SKIP() << "this processor lacks the instructions";
    }
};

TEST_P(CrcPaths, EveryLengthAlignmentAndInitialValue)
{
    const std::string text = random_bytes(MAX_LENGTH, 1);
    // The text starts at each offset from a 64-byte boundary.
    alignas(64) static char area[MAX_LENGTH + 64];
    for (std::size_t offset = 0; offset < ALIGNMENTS; ++offset) {
        char* p = area + offset;
        std::memcpy(p, text.data(), text.size());
        for (std::uint16_t init : INITIAL_VALUES) {
            std::uint16_t expected = init;  // reference over the first len bytes
            for (std::size_t len = 0; len <= MAX_LENGTH; ++len) {
                std::uint16_t got = crc_update_path(GetParam(), init, p, len);
                if (got != expected)
                    FAIL() << "offset " << offset << ", initial value " << init << ", length " << len << ": "
                           << got << " instead of " << expected;
                if (len < MAX_LENGTH)
                    expected = reference_crc(text.substr(len, 1), expected);
            }
        }
    }
}

TEST_P(CrcPaths, SplitAtEveryPoint)
{
    const std::string text = random_bytes(700, 2);
    for (std::uint16_t init : INITIAL_VALUES) {
        const std::uint16_t expected = reference_crc(text, init);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::uint16_t head = crc_update_path(GetParam(), init, text.data(), cut);
            ASSERT_EQ(crc_update_path(GetParam(), head, text.data() + cut, text.size() - cut), expected)
                << "initial value " << init << ", cut at " << cut;
        }
    }
}

// A file's body in 4096-byte blocks, as the output stream folds it.
TEST_P(CrcPaths, BlocksOfAFile)
{
    const std::string text = random_bytes(5 * 4096 + 1234, 3);
    std::uint16_t crc = 0;
    for (std::size_t at = 0; at < text.size(); at += 4096)
        crc = crc_update_path(GetParam(), crc, text.data() + at, std::min<std::size_t>(4096, text.size() - at));
    EXPECT_EQ(crc, reference_crc(text));
}

std::string path_name(const testing::TestParamInfo<CrcPath>& path)
{
    switch (path.param) {
    case CrcPath::TABLE:
        return "table";
    case CrcPath::CLMUL:
        return "clmul";
    case CrcPath::VCLMUL:
        return "vclmul";
    case CrcPath::VCLMUL512:
        return "vclmul512";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(All, CrcPaths, testing::Values(CrcPath::TABLE, CrcPath::CLMUL, CrcPath::VCLMUL, CrcPath::VCLMUL512),
                         path_name);

// Forced to the portable path, the program takes no vector path at all, and
// crc_update still gives the reference's result.
TEST(CrcDispatch, PortableWhenForced)
{
    const std::string text = random_bytes(3000, 4);
    for (bool portable : {true, false}) {
        SCOPED_TRACE(portable);
        cpu_force_portable(portable);
        if (portable) {
            EXPECT_FALSE(crc_path_available(CrcPath::CLMUL));
            EXPECT_FALSE(crc_path_available(CrcPath::VCLMUL));
            EXPECT_FALSE(crc_path_available(CrcPath::VCLMUL512));
            EXPECT_FALSE(cpu_has_avx2());
        }
        for (std::size_t len : {0UL, 1UL, 63UL, 64UL, 127UL, 128UL, 129UL, 3000UL})
            EXPECT_EQ(crc_update(0x1234, text.data(), len), reference_crc(text.substr(0, len), 0x1234)) << len;
    }
    cpu_force_portable(false);
}

// A stream of spans, whole 128-byte chunks among them as an output buffer
// yields them, gives the checksum of the joined bytes, asked for at any
// point, on the fast path, on 256-bit registers where it would take 512-bit
// ones, and on the portable path.
TEST(CrcStream, SpansInAnyMix)
{
    const std::string text = random_bytes(40 * 4096 + 77, 5);
    std::mt19937 gen(6);
    for (const char* mode : {"fast", "256-bit", "portable"}) {
        SCOPED_TRACE(mode);
        cpu_force_portable(std::strcmp(mode, "portable") == 0);
        if (std::strcmp(mode, "256-bit") == 0)
            cpu_paths.vclmul512 = false;
        for (int round = 0; round < 20; ++round) {
            CrcStream c;
            std::size_t at = 0;
            while (at < text.size()) {
                std::size_t left = text.size() - at;
                std::size_t pick = gen() % 6;
                std::size_t n = pick < 3 ? 128 * (1 + gen() % 32) : pick < 5 ? 1 + gen() % 300 : 4096;
                n = std::min(n, left);
                crc_stream_add(&c, text.data() + at, n);
                at += n;
                if (gen() % 8 == 0) {
                    ASSERT_EQ(crc_stream_value(&c), reference_crc(text.substr(0, at))) << at;
                }
            }
            ASSERT_EQ(crc_stream_value(&c), reference_crc(text));
        }
    }
    cpu_force_portable(false);
}

} // namespace
