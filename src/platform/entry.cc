// Entries by name, over lstat, fstat, open and unlink.
#include "platform/entry.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/reason.h"

namespace {

// Looks by name and by open descriptor both build identity here, from device and inode together,
// since an inode number is unique only within one file system; same_file can then compare results
// from either.
FileId id_of(const struct stat& st)
{
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What an open takes: only a regular file, or any kind of file.
enum class Kinds { REGULAR, ANY };

// Opens `path`, from the directory `dir`, with *st its status; -1 when it
// is not of the kinds taken. `flags` add to reading (or name another
// access); a file they create gets mode 0644. Opening a FIFO cannot hang,
// and a file that is not regular stays non-blocking.
int open_file(int dir, const char* path, int flags, Kinds kinds, struct stat* st)
{
    int fd = retry_on_eintr([&] { return openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0644); });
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
    if (S_ISREG(st->st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    else if (kinds == Kinds::REGULAR) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The rule the kernel applies to links in sticky directories, here
// everywhere: a link is followed when its owner is the follower or root.
bool may_follow(const struct stat& link)
{
    return link.st_uid == geteuid() || link.st_uid == 0;
}

// Reads into `target` the symbolic link `name` in the directory `dir` when
// it may be followed; the link's own status in *link. The link is held
// while its target is read out of it, so that one put in its place
// meanwhile is never followed. False when it may not be, or cannot be read.
bool read_link(int dir, const char* name, struct stat* link, char* target, std::size_t size)
{
    ssize_t n = -1;
#ifdef O_PATH
    int held = retry_on_eintr([&] { return openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (held < 0) {
        reason_note_error(errno);
        return false;
    }
    if (fstat(held, link) != 0)
        reason_note_error(errno);
    else if (S_ISLNK(link->st_mode) && may_follow(*link) && (n = readlinkat(held, "", target, size)) < 0)
        reason_note_error(errno);
    close(held);
#else
    if (fstatat(dir, name, link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link->st_mode) && may_follow(*link))
        n = readlinkat(dir, name, target, size);
#endif
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        return false;
    target[n] = '\0';
    return true;
}

// As many links as the system follows in one path.
constexpr int MOST_HOPS = 40;

// Opens with `flags` what the symbolic link `name` in the directory `dir`
// names, hop by hop: each link on the way must be one that may be
// followed, so that a link of this user's to another user's link cannot
// make a run read what only this user may. The first link's own status in
// *link.
int open_through_link(int dir, const char* name, int flags, Kinds kinds, struct stat* link, struct stat* st)
{
    static char target[PATH_MAX];
    if (!read_link(dir, name, link, target, sizeof target))
        return -1;
    int at = dir;  // the directory the present target starts from
    int fd = -1;
    for (int hop = 0;; ++hop) {
        // A relative target starts from the link's directory.
        fd = open_file(at, target, flags | O_NOFOLLOW, kinds, st);
        if (fd >= 0 || errno != ELOOP)
            break;
        if (hop == MOST_HOPS) {
            reason_note_error(ELOOP);
            break;
        }
        // The target is a link itself: it is read from its own directory.
        char* slash = std::strrchr(target, '/');
        int next = at;
        if (slash != nullptr) {
            *slash = '\0';
            const char* parent = target[0] == '\0' ? "/" : target;
            next = retry_on_eintr([&] { return openat(at, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
            if (next < 0) {
                reason_note_error(errno);
                break;
            }
        }
        char leaf[NAME_MAX + 1];
        const char* name_there = slash != nullptr ? slash + 1 : target;
        if (std::strlen(name_there) >= sizeof leaf) {
            reason_note_error(ENAMETOOLONG);
            if (next != at)
                close(next);
            break;
        }
        std::memcpy(leaf, name_there, std::strlen(name_there) + 1);
        if (next != at && at != dir)
            close(at);
        at = next;
        struct stat hop_link;
        if (!read_link(at, leaf, &hop_link, target, sizeof target))
            break;
    }
    if (at != dir)
        close(at);
    return fd;
}

} // namespace

int open_entry(const char* name, FileId* id)
{
    reason_clear();
    struct stat st;
    int fd = open_file(AT_FDCWD, name, O_NOFOLLOW, Kinds::REGULAR, &st);
    if (fd >= 0) {
        *id = id_of(st);
        return fd;
    }
    if (errno != ELOOP)
        return -1;
    struct stat link;
    fd = open_through_link(AT_FDCWD, name, 0, Kinds::REGULAR, &link, &st);
    if (fd >= 0)
        *id = id_of(link);
    return fd;
}

int open_to_append(const char* path)
{
    reason_clear();
    int dir = AT_FDCWD;
    const char* leaf = path;
    if (const char* slash = std::strrchr(path, '/')) {
        char parent[PATH_MAX];
        auto n = static_cast<std::size_t>(slash - path);
        if (n >= sizeof parent) {
            reason_note_error(ENAMETOOLONG);
            return -1;
        }
        std::memcpy(parent, path, n);
        parent[n == 0 ? 1 : n] = '\0';
        if (n == 0)
            parent[0] = '/';
        dir = retry_on_eintr([&] { return open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (dir < 0) {
            reason_note_error(errno);
            return -1;
        }
        leaf = slash + 1;
    }
    // Read too, to see whether the last line has its end.
    constexpr int APPEND = O_RDWR | O_APPEND | O_CREAT;
    struct stat st;
    int fd = open_file(dir, leaf, APPEND | O_NOFOLLOW, Kinds::ANY, &st);
    if (fd < 0 && errno == ELOOP) {
        struct stat link;
        fd = open_through_link(dir, leaf, APPEND, Kinds::ANY, &link, &st);
    }
    if (dir != AT_FDCWD)
        close(dir);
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
