// The family lock over flock(2).
#include "platform/lock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/eintr.h"

namespace {

// A dot, a base of eight, ".lock" and the NUL.
constexpr std::size_t LOCK_NAME_SIZE = 16;

// Gives the lock, a regular file of one name that this run's user owns
// (or any such file for root), read and write for each class that may
// write the directory and nothing for the others, with the directory's
// owner and group where the run may set them: whoever can open it may
// write the directory anyway.
void set_lock_permissions(int fd)
{
    struct stat lock;
    struct stat dir;
    if (fstat(fd, &lock) != 0 || stat(".", &dir) != 0 || !S_ISREG(lock.st_mode) || lock.st_nlink != 1 ||
        (geteuid() != 0 && lock.st_uid != geteuid()))
        return;
    const uid_t owner = geteuid() == 0 ? dir.st_uid : static_cast<uid_t>(-1);
    bool group_set = fchown(fd, owner, dir.st_gid) == 0;
    mode_t mode = 0;
    if ((dir.st_mode & S_IWUSR) != 0)
        mode |= S_IRUSR | S_IWUSR;
    if (group_set && (dir.st_mode & S_IWGRP) != 0)
        mode |= S_IRGRP | S_IWGRP;
    if ((dir.st_mode & S_IWOTH) != 0)
        mode |= S_IROTH | S_IWOTH;
    // The run's own user keeps its access whatever the directory's owner.
    if (owner == static_cast<uid_t>(-1) || owner == lock.st_uid)
        mode |= S_IRUSR | S_IWUSR;
    if ((lock.st_mode & 07777) != mode)
        fchmod(fd, mode);
}

} // namespace

Lock lock_family(const char* base, Descriptor* held)
{
    char name[LOCK_NAME_SIZE];
    std::snprintf(name, sizeof name, ".%s.lock", base);
    // Open for writing only: a user who may only read the directory must
    // neither take the lock nor hold up a run. A link planted under the
    // name is never followed (nothing is created through it, and it cannot
    // be locked), nor does a FIFO or device there block.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    Descriptor fd(retry_on_eintr([&] { return open(name, flags | O_CREAT, 0600); }));
    if (!fd.is_open())
        return Lock::UNAVAILABLE;
    set_lock_permissions(fd.get());
    if (retry_on_eintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return errno == EWOULDBLOCK ? Lock::BUSY : Lock::UNAVAILABLE;
    *held = std::move(fd);
    return Lock::HELD;
}
