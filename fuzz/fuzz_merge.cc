// Fuzzes the pairing check and the merge over in-memory files. The input is
// a 4-byte little-endian length, that many bytes of previous nodelist, and
// the nodediff. Whatever the bytes, the merge must end, and its output must
// stay within a bound of the inputs' size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/apply.h"
#include "driver/open.h"
#include "driver/state.h"

namespace {

int memory_file(const char* name, const std::uint8_t* data, std::size_t size)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            std::abort();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

char old_buffer[STREAM_BUFFER_SIZE];
char diff_buffer[STREAM_BUFFER_SIZE];
char new_buffer[STREAM_LINE_BUFFER_SIZE];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int null_fd = [] {
        int fd = open("/dev/null", O_RDWR);
        console_open(fd, false, 80, 25);
        keyboard_open(fd);
        return fd;
    }();
    (void)null_fd;
    if (size < 4)
        return 0;
    std::uint32_t old_size;
    std::memcpy(&old_size, data, 4);
    data += 4;
    size -= 4;
    if (old_size > size)
        old_size = static_cast<std::uint32_t>(size);

    reset_state();
    std::strcpy(nodelist_name, "NODELIST.079");
    std::strcpy(nodediff_name, "NODEDIFF.086");
    std::strcpy(output_name, "NODELIST.086");
    int new_fd = memfd_create("new", MFD_CLOEXEC);
    int new_view = dup(new_fd);
    stream_attach(&old_list, memory_file("old", data, old_size), old_buffer, false);
    stream_attach(&diff_file, memory_file("diff", data + old_size, size - old_size), diff_buffer, false);
    stream_attach(&new_list, new_fd, new_buffer, true);

    if (check_pairing() == 0)
        apply_nodediff();
    stream_close(&old_list);
    stream_close(&new_list);
    stream_close(&diff_file);

    // Each input line is moved at most once and grows by at most its CR LF;
    // the closing marker line and 0x1A come on top.
    off_t made = lseek(new_view, 0, SEEK_END);
    close(new_view);
    if (made > static_cast<off_t>(3 * size + 64))
        std::abort();
    return 0;
}
