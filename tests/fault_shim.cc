// Preloaded into the program to count its system calls by kind and to act at
// one of them, so that a test can reach any moment of a run by its count
// instead of by time. Settings, each KIND:N naming the Nth call of a kind:
//   SPLICER_FAULT=KIND:N:ERRNO         that call fails with ERRNO;
//   SPLICER_FAULT_KILL=KIND:N[:after]  SIGKILL just before it (or just after
//                                      it returned);
//   SPLICER_FAULT_STOP=KIND:N[:SIG]    SIGSTOP just before it, or signal SIG
//                                      (SIGTSTP, SIGINT: as if typed then);
//   SPLICER_FAULT_SWAP=KIND:N:NAME:FROM  just before it, FROM is renamed over
//                                      NAME (a file dropped during the run),
//                                      or with NAME "=" over the name the
//                                      program last created (by an open
//                                      with O_EXCL, or a link);
//   SPLICER_FAULT_TAKEN=PREFIX         every name beginning with PREFIX is
//                                      taken: an open with O_EXCL or a link
//                                      to one fails with EEXIST, uncounted;
//   SPLICER_FAULT_TRACE=PATH           one line "KIND N TARGET" a call: the
//                                      path, the file a descriptor stands
//                                      for, or both paths of a link or rename;
//   SPLICER_FAULT_COUNTS=PATH          at exit, how many calls of each kind;
//   SPLICER_FAULT_NO_TMPFILE           unnamed files unavailable, as on a
//                                      file system that cannot make them;
//   SPLICER_CLOCK_STEP=NS              the monotonic clocks stand still but
//                                      for NS nanoseconds at each reading, so
//                                      that a test can tell how the program
//                                      paces itself by the clock without
//                                      timing anything.
// Reads, writes, syncs, closes and fstats count only on descriptors from 3 up: the
// terminal is not under test. Polls, the terminal's key tests, are only
// counted, on every descriptor. The shim's own work (the trace, the swap)
// goes through calls it does not count.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum Kind { OPEN, READ, WRITE, FSYNC, CLOSE, LINK, UNLINK, DIRECTORY, POLL, FSTAT, KINDS };
const char* const KIND_NAMES[KINDS] = {"open", "read",   "write",   "fsync", "close",
                                       "link", "unlink", "readdir", "poll",  "fstat"};

// Far above the descriptors the program uses, so its numbering is as without the trace.
constexpr int TRACE_FD_FLOOR = 200;
constexpr std::size_t PATH_SIZE = 4096;

// One call: a kind and its number within the kind; kind -1 for none.
struct Point {
    int kind = -1;
    long call = 0;
};

long calls[KINDS];
Point fault_point, kill_point, stop_point, swap_point;
int stop_signal = SIGSTOP;
int fault_errno = 0;
bool kill_after = false;
char swap_name[PATH_SIZE], swap_from[PATH_SIZE];
const char* taken_prefix = nullptr;
char last_created[PATH_SIZE];
bool no_tmpfile = false;
int trace_fd = -1;
long long clock_step = -1;  // nanoseconds a reading moves the clock; -1: the real clock
long long clock_now = 1'000'000'000'000;

// Reads "KIND:N" from the start of setting; the rest, after a colon, in *rest.
bool parse_point(const char* setting, Point* point, const char** rest)
{
    char kind[16];
    int used = 0;
    if (setting == nullptr || std::sscanf(setting, "%15[a-z]:%ld%n", kind, &point->call, &used) != 2)
        return false;
    for (int k = 0; k < KINDS; ++k)
        if (std::strcmp(kind, KIND_NAMES[k]) == 0)
            point->kind = k;
    *rest = setting[used] == ':' ? setting + used + 1 : setting + used;
    return point->kind >= 0;
}

void open_trace(const char* path)
{
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644));
    if (fd < 0)
        return;
    trace_fd = fcntl(fd, F_DUPFD_CLOEXEC, TRACE_FD_FLOOR);
    syscall(SYS_close, fd);
}

__attribute__((constructor)) void start()
{
    no_tmpfile = std::getenv("SPLICER_FAULT_NO_TMPFILE") != nullptr;
    taken_prefix = std::getenv("SPLICER_FAULT_TAKEN");
    if (const char* step = std::getenv("SPLICER_CLOCK_STEP"))
        clock_step = std::atoll(step);
    const char* rest = nullptr;
    if (parse_point(std::getenv("SPLICER_FAULT"), &fault_point, &rest))
        fault_errno = std::atoi(rest);
    if (parse_point(std::getenv("SPLICER_FAULT_KILL"), &kill_point, &rest))
        kill_after = std::strcmp(rest, "after") == 0;
    if (parse_point(std::getenv("SPLICER_FAULT_STOP"), &stop_point, &rest) && *rest != '\0')
        stop_signal = std::atoi(rest);
    if (parse_point(std::getenv("SPLICER_FAULT_SWAP"), &swap_point, &rest) &&
        std::sscanf(rest, "%4095[^:]:%4095s", swap_name, swap_from) != 2)
        swap_point.kind = -1;
    if (const char* path = std::getenv("SPLICER_FAULT_TRACE"))
        open_trace(path);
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

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What a call acts on: a path (and a second one for a link), or a descriptor.
struct Target {
    const char* path = nullptr;
    const char* to = nullptr;
    int fd = -1;
};

// The path the call acts on: its first path, or the file its descriptor
// stands for, in file.
const char* target_path(const Target& target, char* file)
{
    if (target.fd < 0)
        return target.path;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", target.fd);
    ssize_t len = readlink(link, file, PATH_SIZE - 1);
    file[len > 0 ? len : 0] = '\0';
    return file;
}

void note_created(const char* path)
{
    std::snprintf(last_created, sizeof last_created, "%s", path);
}

// Whether the name a call would create is one SPLICER_FAULT_TAKEN takes.
bool is_taken(const char* path)
{
    if (taken_prefix == nullptr || path == nullptr)
        return false;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return std::strncmp(name, taken_prefix, std::strlen(taken_prefix)) == 0;
}

void write_trace(Kind kind, long n, const Target& target)
{
    char file[PATH_SIZE] = "";
    char line[3 * PATH_SIZE];
    int len = std::snprintf(line, sizeof line, "%s %ld %s%s%s\n", KIND_NAMES[kind], n,
                            target_path(target, file), target.to != nullptr ? " " : "",
                            target.to != nullptr ? target.to : "");
    if (len <= 0)
        return;
    std::size_t size = static_cast<std::size_t>(len) < sizeof line ? static_cast<std::size_t>(len) : sizeof line - 1;
    syscall(SYS_write, trace_fd, line, size);
}

bool at(const Point& point, Kind kind, long n)
{
    return point.kind == kind && point.call == n;
}

[[noreturn]] void kill_self()
{
    kill(getpid(), SIGKILL);
    std::abort();
}

// Counts a call of the kind and does what the settings say before it; true
// when this is the call to fail (the caller sets errno from fault_errno).
bool enter(Kind kind, const Target& target)
{
    long n = ++calls[kind];
    if (trace_fd >= 0)
        write_trace(kind, n, target);
    if (at(swap_point, kind, n)) {
        const char* name = std::strcmp(swap_name, "=") == 0 ? last_created : swap_name;
        next<int (*)(const char*, const char*)>("rename")(swap_from, name);
    }
    if (at(stop_point, kind, n))
        raise(stop_signal);
    if (at(kill_point, kind, n) && !kill_after)
        kill_self();
    return at(fault_point, kind, n);
}

// After the call returned.
void leave(Kind kind)
{
    if (at(kill_point, kind, calls[kind]) && kill_after)
        kill_self();
}

// The call's result, or -1 with the fault's errno when it is the one to fail.
template <class Result, class Call>
Result counted(Kind kind, const Target& target, Result failed, Call call)
{
    if (enter(kind, target)) {
        leave(kind);
        errno = fault_errno;
        return failed;
    }
    Result result = call();
    int saved = errno;
    leave(kind);
    errno = saved;
    return result;
}

Target path_target(const char* path, const char* to = nullptr)
{
    Target t;
    t.path = path;
    t.to = to;
    return t;
}

Target fd_target(int fd)
{
    Target t;
    t.fd = fd;
    return t;
}

bool wants_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t mode_argument(int flags, va_list ap)
{
    return wants_mode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

bool refused_tmpfile(int flags)
{
    if (!no_tmpfile || (flags & O_TMPFILE) != O_TMPFILE)
        return false;
    errno = EOPNOTSUPP;
    return true;
}

// Every way to open counts alike, and may refuse an unnamed file.
template <typename Open>
int counted_open(const char* path, int flags, Open open_it)
{
    if (refused_tmpfile(flags))
        return -1;
    if ((flags & O_EXCL) != 0 && is_taken(path)) {
        errno = EEXIST;
        return -1;
    }
    if ((flags & O_EXCL) != 0)
        note_created(path);
    return counted(OPEN, path_target(path), -1, open_it);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return counted_open(path, flags, [&] { return next<int (*)(const char*, int, ...)>("open")(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return counted_open(path, flags,
                        [&] { return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return counted_open(path, flags,
                        [&] { return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode); });
}

ssize_t read(int fd, void* buffer, size_t n)
{
    auto call = [&] { return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, n); };
    return fd >= 3 ? counted(READ, fd_target(fd), ssize_t{-1}, call) : call();
}

ssize_t write(int fd, const void* buffer, size_t n)
{
    auto call = [&] { return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, n); };
    return fd >= 3 ? counted(WRITE, fd_target(fd), ssize_t{-1}, call) : call();
}

int fsync(int fd)
{
    auto call = [&] { return next<int (*)(int)>("fsync")(fd); };
    return fd >= 3 ? counted(FSYNC, fd_target(fd), -1, call) : call();
}

int fdatasync(int fd)
{
    auto call = [&] { return next<int (*)(int)>("fdatasync")(fd); };
    return fd >= 3 ? counted(FSYNC, fd_target(fd), -1, call) : call();
}

int fstat(int fd, struct stat* st)
{
    auto call = [&] { return next<int (*)(int, struct stat*)>("fstat")(fd, st); };
    return fd >= 3 ? counted(FSTAT, fd_target(fd), -1, call) : call();
}

int fstat64(int fd, struct stat64* st)
{
    auto call = [&] { return next<int (*)(int, struct stat64*)>("fstat64")(fd, st); };
    return fd >= 3 ? counted(FSTAT, fd_target(fd), -1, call) : call();
}

// As on Linux, the descriptor is gone even when close reports an error.
int close(int fd)
{
    auto call = [&] { return next<int (*)(int)>("close")(fd); };
    if (fd < 3)
        return call();
    bool fails = enter(CLOSE, fd_target(fd));
    int result = call();
    int saved = errno;
    leave(CLOSE);
    errno = fails ? fault_errno : saved;
    return fails ? -1 : result;
}

int link(const char* from, const char* to)
{
    if (is_taken(to)) {
        errno = EEXIST;
        return -1;
    }
    note_created(to);
    return counted(LINK, path_target(from, to), -1,
                   [&] { return next<int (*)(const char*, const char*)>("link")(from, to); });
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    if (is_taken(to)) {
        errno = EEXIST;
        return -1;
    }
    note_created(to);
    return counted(LINK, path_target(from, to), -1, [&] {
        return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
    });
}

int rename(const char* from, const char* to)
{
    return counted(LINK, path_target(from, to), -1,
                   [&] { return next<int (*)(const char*, const char*)>("rename")(from, to); });
}

int renameat(int from_dir, const char* from, int to_dir, const char* to)
{
    return counted(LINK, path_target(from, to), -1, [&] {
        return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
    });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    return counted(LINK, path_target(from, to), -1, [&] {
        return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to,
                                                                                        flags);
    });
}

int unlink(const char* path)
{
    return counted(UNLINK, path_target(path), -1, [&] { return next<int (*)(const char*)>("unlink")(path); });
}

int unlinkat(int dir, const char* path, int flags)
{
    return counted(UNLINK, path_target(path), -1,
                   [&] { return next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags); });
}

int poll(struct pollfd* fds, nfds_t n, int timeout_ms)
{
    ++calls[POLL];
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
    return counted(DIRECTORY, path_target(path), static_cast<DIR*>(nullptr),
                   [&] { return next<DIR* (*)(const char*)>("opendir")(path); });
}

struct dirent* readdir(DIR* dir)
{
    return counted(DIRECTORY, fd_target(dirfd(dir)), static_cast<struct dirent*>(nullptr),
                   [&] { return next<struct dirent* (*)(DIR*)>("readdir")(dir); });
}

struct dirent64* readdir64(DIR* dir)
{
    return counted(DIRECTORY, fd_target(dirfd(dir)), static_cast<struct dirent64*>(nullptr),
                   [&] { return next<struct dirent64* (*)(DIR*)>("readdir64")(dir); });
}

} // extern "C"
