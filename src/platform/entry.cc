// Entries by name, over lstat, fstat and unlink.
#include "platform/entry.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"

namespace {

// Looks by name and by open descriptor both build identity here, from device and inode together,
// since an inode number is unique only within one file system; same_file can then compare results
// from either.
FileId id_of(const struct stat& st)
{
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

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
    if (retry_on_eintr([&] { return unlink(name); }) == 0)
        return Removal::REMOVED;
    // unlink's errno survives the retry loop, which makes no call after the last attempt.
    return errno == ENOENT ? Removal::GONE : Removal::FAILED;
}
