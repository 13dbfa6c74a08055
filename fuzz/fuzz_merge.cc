// Fuzzes the pairing check and the merge over in-memory files. The input is
// a 4-byte little-endian length, that many bytes of previous nodelist, and
// the nodediff. Whatever the bytes, the merge must end, its output must stay
// within a bound of the inputs' size, the vector paths must give the same
// file and checksum as the portable ones, and both must agree with the
// model's merge (tests/model), written apart from the program.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "merge_support.h"
#include "model/model.h"
#include "platform/cpu.h"

namespace {

char diff_buffer[STREAM_READ_BUFFER_SIZE];

// The two checksums of a merge's body: as written, and with bytes from
// 0x80 up taken as "?".
struct Crcs {
    std::uint16_t actual;
    std::uint16_t question;
    bool operator==(const Crcs&) const = default;
};

// Runs one merge, along the portable paths or the fastest there are; gives
// the new nodelist's bytes, whether the pairing passed, and the checksums
// the merge computed.
Crcs merge(const std::uint8_t* data, std::size_t size, std::uint32_t old_size, bool portable, std::string* made,
           bool* paired)
{
    cpu_force_portable(portable);
    Run& run = fuzz::fresh_run();
    std::strcpy(run.names.nodediff, "NODEDIFF.086");
    stream_attach(&run.diff_file, fuzz::memory_file("diff", data + old_size, size - old_size), diff_buffer, false);
    *made = fuzz::merge_open_nodediff(run, data, old_size, paired);
    cpu_force_portable(false);
    return {run.crc.actual, run.crc.with_question_marks()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_console();
    if (size < 4)
        return 0;
    std::uint32_t old_size;
    std::memcpy(&old_size, data, 4);
    data += 4;
    size -= 4;
    if (old_size > size)
        old_size = static_cast<std::uint32_t>(size);

    std::string fast, portable;
    bool fast_paired = false, portable_paired = false;
    Crcs fast_crc = merge(data, size, old_size, false, &fast, &fast_paired);
    Crcs portable_crc = merge(data, size, old_size, true, &portable, &portable_paired);
    if (fast != portable || fast_crc != portable_crc || fast_paired != portable_paired)
        std::abort();

    // NODELIST.079 is the previous nodelist: day 79.
    const std::string old_bytes(reinterpret_cast<const char*>(data), old_size);
    const std::string diff_bytes(reinterpret_cast<const char*>(data) + old_size, size - old_size);
    ModelMerge model = model_merge(old_bytes, diff_bytes, 79);
    if (model.paired != fast_paired || model.made != fast || model.actual_crc != fast_crc.actual ||
        model.question_crc != fast_crc.question)
        std::abort();

    // Each input line is moved at most once and grows by at most its CR LF;
    // the closing marker line and 0x1A come on top.
    if (fast.size() > 3 * size + 64)
        std::abort();
    return 0;
}
