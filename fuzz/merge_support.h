// What the merge fuzzers share: a quiet console, files in memory, and one
// merge of an open nodediff into a file in memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/apply.h"
#include "driver/open.h"
#include "driver/run_types.h"
#include "platform/status.h"

namespace fuzz {

// A file in memory holding the bytes, open for reading from its start.
inline int memory_file(const char* name, const void* data, std::size_t size)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0)
            std::abort();
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The console and the keyboard on /dev/null, once for the whole run.
inline void quiet_console()
{
    static const bool opened = [] {
        int fd = open("/dev/null", O_RDWR);
        console_open(fd, false, 80, 25);
        keyboard_open(fd);
        return true;
    }();
    (void)opened;
}

inline char old_buffer[STREAM_READ_BUFFER_SIZE];
inline char new_buffer[STREAM_LINE_BUFFER_SIZE];

// A fresh run of the default families, the lock held.
inline Run& fresh_run()
{
    static Run run;
    run = Run(Options{}, true);
    return run;
}

// Merges NODELIST.079, the bytes of `list`, with the nodediff open as the
// run's diff_file into NODELIST.086 in memory, and closes all three; gives
// the new nodelist's bytes and whether the pairing held.
inline std::string merge_open_nodediff(Run& run, const std::uint8_t* list, std::size_t list_size, bool* paired)
{
    std::strcpy(run.names.nodelist, "NODELIST.079");
    std::strcpy(run.names.output, "NODELIST.086");
    int new_fd = memfd_create("new", MFD_CLOEXEC);
    int new_view = dup(new_fd);
    stream_attach(&run.old_list, memory_file("old", list, list_size), old_buffer, false);
    stream_attach(&run.new_list.stream, new_fd, new_buffer, true);
    *paired = check_pairing(run) == SUCCESS;
    if (*paired)
        apply_nodediff(run);
    stream_close(&run.old_list);
    stream_close(&run.new_list.stream);
    stream_close(&run.diff_file);
    std::string made(static_cast<std::size_t>(lseek(new_view, 0, SEEK_END)), '\0');
    if (pread(new_view, made.data(), made.size(), 0) != static_cast<ssize_t>(made.size()))
        std::abort();
    close(new_view);
    return made;
}

} // namespace fuzz
