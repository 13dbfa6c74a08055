// A new file without a name (O_TMPFILE) or under a hidden one, linked under
// its own name at the end: a failure, a signal or a kill leaves nothing that
// another program, or the next run, could take for a finished nodelist.
#include "platform/new_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/status.h"

namespace {

// Where an unnamed file can be reached to give it a name.
constexpr const char* OPEN_FILES_DIR = "/proc/self/fd";
constexpr std::size_t FD_PATH_SIZE = 32;

bool unnamed = false;  // the file has no name yet

int remove_name(const char* name)
{
    return retry_on_eintr([&] { return unlink(name); });
}

// Opens a new, unnamed file in the current directory; -1 where the file
// system cannot, or when it could not be named later for want of /proc.
int open_unnamed()
{
#ifdef O_TMPFILE
    if (access(OPEN_FILES_DIR, X_OK) != 0)
        return -1;
    return retry_on_eintr([] { return open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
#else
    return -1;
#endif
}

// Links the unnamed file open as fd under name.
int link_unnamed(int fd, const char* name)
{
    char path[FD_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/%d", OPEN_FILES_DIR, fd);
    return retry_on_eintr([&] { return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW); });
}

} // namespace

int new_file_create(Stream* s, const char* hidden, char* buffer)
{
    // Only a run that was killed leaves this name behind.
    if (remove_name(hidden) != 0 && errno != ENOENT)
        return FAILURE;
    int fd = open_unnamed();
    unnamed = fd >= 0;
    if (fd < 0)
        fd = retry_on_eintr([&] { return open(hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
    if (fd < 0)
        return FAILURE;
    stream_attach(s, fd, buffer, true);
    return SUCCESS;
}

int new_file_close(Stream* s, const char* hidden)
{
    if (unnamed && link_unnamed(s->fd, hidden) != 0) {
        stream_close(s);
        return FAILURE;
    }
    unnamed = false;
    if (stream_close(s) != SUCCESS)
        remove_name(hidden);
    return SUCCESS;
}

int new_file_place(const char* hidden, const char* name, bool replace)
{
    if (replace) {
        if (retry_on_eintr([&] { return rename(hidden, name); }) == 0)
            return SUCCESS;
        remove_name(hidden);
        return FAILURE;
    }
    // link, unlike rename, never replaces a file that has appeared meanwhile.
    if (retry_on_eintr([&] { return link(hidden, name); }) != 0) {
        remove_name(hidden);
        return FAILURE;
    }
    remove_name(hidden);  // if this fails, the next run removes it
    return SUCCESS;
}

void new_file_discard(Stream* s, const char* hidden)
{
    bool had_name = !unnamed;
    unnamed = false;
    stream_close(s);
    if (had_name)
        remove_name(hidden);
}

int sync_directory()
{
    int fd = retry_on_eintr([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return FAILURE;
    // Some file systems cannot sync a directory; they have nothing to lose.
    int synced = retry_on_eintr([&] { return fsync(fd); });
    int result = (synced == 0 || errno == EINVAL) ? SUCCESS : FAILURE;
    close(fd);
    return result;
}
