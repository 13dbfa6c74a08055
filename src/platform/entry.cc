// Entries by name, over lstat, fstat, open and unlink.
#include "platform/entry.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/reason.h"

namespace {

FileId id_of(const struct stat& st)
{
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens path for reading when it is a regular file, with *st its status;
// -1 otherwise. Non-blocking at first, so that opening a FIFO cannot hang.
int open_regular(const char* path, int flags, struct stat* st)
{
    int fd = retry_on_eintr([&] { return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags); });
    if (fd < 0) {
        // A link under O_NOFOLLOW is followed next, or refused without a failed call.
        if (errno != ELOOP || (flags & O_NOFOLLOW) == 0)
            reason_note_error(errno);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        int failed = errno;
        close(fd);
        reason_note_error(failed);
        errno = failed;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The rule the kernel applies to links in sticky directories, here
// everywhere: a link is followed when its owner is the follower or root.
bool may_follow(const struct stat& link)
{
    return link.st_uid == geteuid() || link.st_uid == 0;
}

// Opens what the symbolic link `name` names, when it may be followed; the
// link's own status in *link. The link is held while its target is read
// out of it, so that one put in its place meanwhile is never followed.
int open_through_link(const char* name, struct stat* link, struct stat* st)
{
    char target[PATH_MAX];
    ssize_t n = -1;
#ifdef O_PATH
    int held = retry_on_eintr([&] { return open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (held < 0) {
        reason_note_error(errno);
        return -1;
    }
    if (fstat(held, link) != 0)
        reason_note_error(errno);
    else if (S_ISLNK(link->st_mode) && may_follow(*link) && (n = readlinkat(held, "", target, sizeof target)) < 0)
        reason_note_error(errno);
    close(held);
#else
    if (lstat(name, link) == 0 && S_ISLNK(link->st_mode) && may_follow(*link))
        n = readlink(name, target, sizeof target);
#endif
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target)
        return -1;
    target[n] = '\0';
    // A relative target starts from the link's directory, the current one.
    return open_regular(target, 0, st);
}

} // namespace

int open_entry(const char* name, FileId* id)
{
    reason_clear();
    struct stat st;
    int fd = open_regular(name, O_NOFOLLOW, &st);
    if (fd >= 0) {
        *id = id_of(st);
        return fd;
    }
    if (errno != ELOOP)
        return -1;
    struct stat link;
    fd = open_through_link(name, &link, &st);
    if (fd >= 0)
        *id = id_of(link);
    return fd;
}

bool same_file(const FileId& a, const FileId& b)
{
    return a.device == b.device && a.inode == b.inode;
}

Entry look_up_entry(const char* name, FileId* id)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry::ABSENT : Entry::UNKNOWN;
    *id = id_of(st);
    if (S_ISLNK(st.st_mode))
        return Entry::LINK;
    return S_ISREG(st.st_mode) ? Entry::REGULAR : Entry::OTHER;
}

bool stream_file_id(const Stream* s, FileId* id)
{
    struct stat st;
    if (fstat(s->fd, &st) != 0)
        return false;
    *id = id_of(st);
    return true;
}

Removal remove_entry(const char* name)
{
    reason_clear();
    if (retry_on_eintr([&] { return unlink(name); }) == 0)
        return Removal::REMOVED;
    if (errno == ENOENT)
        return Removal::GONE;
    reason_note_error(errno);
    return Removal::FAILED;
}
