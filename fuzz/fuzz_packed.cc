// Fuzzes the packed reader with a hostile archive as the nodediff. The
// input is a 4-byte little-endian length, that many bytes of previous
// nodelist, and the bytes of NODEDIFF.Z86. Whatever they are, opening it
// either fails (as "Could not unpack" or "Could not open" would say) or the
// merge runs exactly as it runs with the bytes the member gave as a plain
// nodediff, ending failed and damaged where the member's data broke off; its
// output stays within a bound of the inputs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "merge_support.h"
#include "platform/packed.h"

namespace {

// Members longer than this are not followed to their end: a few bytes can
// stand for gigabytes, and a long member teaches the fuzzer nothing more.
constexpr std::size_t MEMBER_LIMIT = 1 << 22;

void write_file(const char* name, const std::uint8_t* data, std::size_t size)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    close(fd);
}

char diff_buffer[STREAM_READ_BUFFER_SIZE];

// The member's bytes as the stream delivers them; false past the limit.
bool read_member(std::string* member, bool* damaged)
{
    Stream s;
    if (open_family_file(&s, "NODEDIFF.Z86", diff_buffer) != Opened::OPENED)
        return false;
    for (;;) {
        std::size_t n;
        const char* p = stream_peek(&s, &n);
        if (n == 0 || member->size() > MEMBER_LIMIT)
            break;
        member->append(p, n);
        stream_skip(&s, n);
    }
    *damaged = s.damaged;
    bool failed = s.failed;
    stream_close(&s);
    if (failed != *damaged)
        std::abort();  // the file itself is in memory: only its data can fail
    return member->size() <= MEMBER_LIMIT;
}

// One merge from the nodelist and the nodediff open in diff_file; the new
// nodelist's bytes, and whether the nodediff stream failed as damaged.
std::string merge(Run& run, const std::uint8_t* list, std::size_t list_size, bool* damaged)
{
    bool paired;
    std::string made = fuzz::merge_open_nodediff(run, list, list_size, &paired);
    *damaged = run.diff_file.damaged;
    return made;
}

// Runs in a scratch directory of its own, and back: the fuzzer's own paths
// are relative to where it started.
struct InScratch {
    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    InScratch()
    {
        static char dir[] = "/tmp/fuzz-packed-XXXXXX";
        static bool made = mkdtemp(dir) != nullptr;
        if (!made || back < 0 || chdir(dir) != 0)
            std::abort();
    }
    ~InScratch()
    {
        if (fchdir(back) != 0)
            std::abort();
        close(back);
    }
};

int run(const std::uint8_t* data, std::size_t size);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quiet_console();
    if (size < 4)
        return 0;
    InScratch scratch;
    return run(data, size);
}

namespace {

int run(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t list_size;
    std::memcpy(&list_size, data, 4);
    data += 4;
    size -= 4;
    if (list_size > size)
        list_size = static_cast<std::uint32_t>(size);
    write_file("NODEDIFF.Z86", data + list_size, size - list_size);

    std::string member;
    bool damaged_reading = false;
    if (!read_member(&member, &damaged_reading))
        return 0;

    Run& run = fuzz::fresh_run();
    std::strcpy(run.names.nodediff, "NODEDIFF.Z86");
    if (open_family_file(&run.diff_file, run.names.nodediff, diff_buffer) != Opened::OPENED)
        std::abort();  // it opened a moment ago
    bool damaged_packed;
    std::string from_packed = merge(run, data, list_size, &damaged_packed);

    fuzz::fresh_run();  // the same run, fresh again
    std::strcpy(run.names.nodediff, "NODEDIFF.086");
    stream_attach(&run.diff_file, fuzz::memory_file("diff", member.data(), member.size()), diff_buffer, false);
    bool damaged_plain;
    std::string from_plain = merge(run, data, list_size, &damaged_plain);

    // The damage shows where the member broke off, however far the merge read.
    if (from_packed != from_plain || damaged_plain || (damaged_packed && !damaged_reading))
        std::abort();
    if (from_packed.size() > 3 * (list_size + member.size()) + 64)
        std::abort();
    return 0;
}

} // namespace
