// Preloaded into the program to make one system call fail. SPLICER_FAULT
// says which: "KIND:N:ERRNO" fails the Nth call of that kind with ERRNO.
// SPLICER_FAULT_COUNTS names a file that receives, at exit, how many calls
// of each kind the run made, so a test can sweep every one of them.
// SPLICER_FAULT_NO_TMPFILE makes unnamed files unavailable, as on a file
// system that cannot make them. Reads, writes, syncs and closes count only
// on descriptors from 3 up: the terminal is not under test. Polls, the
// terminal's key tests, count on every descriptor. SPLICER_CLOCK_STEP=NS
// makes the monotonic clocks stand still but for NS nanoseconds at each
// reading, so a test can tell how the program paces itself by the clock
// without timing anything.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

enum Kind { OPEN, READ, WRITE, FSYNC, CLOSE, LINK, UNLINK, DIRECTORY, POLL, KINDS };
const char* const KIND_NAMES[KINDS] = {"open", "read", "write", "fsync", "close", "link", "unlink", "readdir", "poll"};

long calls[KINDS];
int fault_kind = -1;
long fault_call = 0;
int fault_errno = 0;
bool no_tmpfile = false;
long long clock_step = -1;  // nanoseconds a reading moves the clock; -1: the real clock
long long clock_now = 1'000'000'000'000;

__attribute__((constructor)) void start()
{
    no_tmpfile = std::getenv("SPLICER_FAULT_NO_TMPFILE") != nullptr;
    if (const char* step = std::getenv("SPLICER_CLOCK_STEP"))
        clock_step = std::atoll(step);
    const char* setting = std::getenv("SPLICER_FAULT");
    if (setting == nullptr)
        return;
    char kind[16];
    if (std::sscanf(setting, "%15[a-z]:%ld:%d", kind, &fault_call, &fault_errno) != 3)
        return;
    for (int k = 0; k < KINDS; ++k)
        if (std::strcmp(kind, KIND_NAMES[k]) == 0)
            fault_kind = k;
}

__attribute__((destructor)) void finish()
{
    const char* path = std::getenv("SPLICER_FAULT_COUNTS");
    if (path == nullptr)
        return;
    if (FILE* f = std::fopen(path, "w")) {
        for (int k = 0; k < KINDS; ++k)
            std::fprintf(f, "%s %ld\n", KIND_NAMES[k], calls[k]);
        std::fclose(f);
    }
}

// Counts a call of the kind; true when this is the one to fail.
bool fails(Kind kind)
{
    if (++calls[kind] != fault_call || kind != fault_kind)
        return false;
    errno = fault_errno;
    return true;
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool wants_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int refused_open(int flags)
{
    if (no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return fails(OPEN) ? -1 : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (wants_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refused_open(flags) != 0)
        return -1;
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t n)
{
    if (fd >= 3 && fails(READ))
        return -1;
    return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, n);
}

ssize_t write(int fd, const void* buffer, size_t n)
{
    if (fd >= 3 && fails(WRITE))
        return -1;
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, n);
}

int fsync(int fd)
{
    if (fd >= 3 && fails(FSYNC))
        return -1;
    return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd)
{
    if (fd >= 3 && fails(FSYNC))
        return -1;
    return next<int (*)(int)>("fdatasync")(fd);
}

// As on Linux, the descriptor is gone even when close reports an error.
int close(int fd)
{
    int result = next<int (*)(int)>("close")(fd);
    if (fd >= 3 && fails(CLOSE))
        return -1;
    return result;
}

int link(const char* from, const char* to)
{
    if (fails(LINK))
        return -1;
    return next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    if (fails(LINK))
        return -1;
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to)
{
    if (fails(LINK))
        return -1;
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    if (fails(LINK))
        return -1;
    return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int unlink(const char* path)
{
    if (fails(UNLINK))
        return -1;
    return next<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dir, const char* path, int flags)
{
    if (fails(UNLINK))
        return -1;
    return next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int poll(struct pollfd* fds, nfds_t n, int timeout_ms)
{
    if (fails(POLL))
        return -1;
    return next<int (*)(struct pollfd*, nfds_t, int)>("poll")(fds, n, timeout_ms);
}

int clock_gettime(clockid_t clock, struct timespec* t)
{
    if (clock_step < 0 || (clock != CLOCK_MONOTONIC && clock != CLOCK_MONOTONIC_COARSE))
        return next<int (*)(clockid_t, struct timespec*)>("clock_gettime")(clock, t);
    clock_now += clock_step;
    t->tv_sec = static_cast<time_t>(clock_now / 1'000'000'000);
    t->tv_nsec = static_cast<long>(clock_now % 1'000'000'000);
    return 0;
}

DIR* opendir(const char* path)
{
    if (fails(DIRECTORY))
        return nullptr;
    return next<DIR* (*)(const char*)>("opendir")(path);
}

struct dirent* readdir(DIR* dir)
{
    if (fails(DIRECTORY))
        return nullptr;
    return next<struct dirent* (*)(DIR*)>("readdir")(dir);
}

struct dirent64* readdir64(DIR* dir)
{
    if (fails(DIRECTORY))
        return nullptr;
    return next<struct dirent64* (*)(DIR*)>("readdir64")(dir);
}

} // extern "C"
