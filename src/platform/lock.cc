// The family lock over flock(2).
#include "platform/lock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <utility>

#include "platform/eintr.h"

namespace {

// A dot, a base of eight, ".lock" and the NUL.
constexpr std::size_t LOCK_NAME_SIZE = 16;

} // namespace

Lock lock_family(const char* base, Descriptor* held)
{
    char name[LOCK_NAME_SIZE];
    std::snprintf(name, sizeof name, ".%s.lock", base);
    // NFS grants an exclusive lock only on a file open for writing; where
    // writing is refused, reading still locks on local file systems. A link
    // planted under the name is never followed (nothing is created through
    // it, and it cannot be locked), nor does a FIFO or device there block.
    constexpr int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    Descriptor fd(retry_on_eintr([&] { return open(name, O_RDWR | O_CREAT | flags, 0666); }));
    if (!fd.is_open() && errno != ELOOP)
        fd.reset(retry_on_eintr([&] { return open(name, O_RDONLY | flags); }));
    if (!fd.is_open())
        return Lock::UNAVAILABLE;
    if (retry_on_eintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return errno == EWOULDBLOCK ? Lock::BUSY : Lock::UNAVAILABLE;
    *held = std::move(fd);
    return Lock::HELD;
}
