// A new file without a name (O_TMPFILE) or under a hidden one, named at the
// end: a failure, a signal or a kill leaves nothing that another program, or
// the next run, could take for a finished nodelist.
#include "platform/new_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/eintr.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

// Where an unnamed file can be reached to give it a name.
constexpr const char* OPEN_FILES_DIR = "/proc/self/fd";
constexpr std::size_t FD_PATH_SIZE = 32;
constexpr std::size_t HOST_NAME_SIZE = 65;

// This host's name, empty when it cannot be told.
void own_host(char* host)
{
    if (gethostname(host, HOST_NAME_SIZE - 1) != 0)
        host[0] = '\0';
    host[HOST_NAME_SIZE - 1] = '\0';
}

// The process id in the hidden name of an unlocked run, `name`, after
// `prefix` (".BASE.HOST."): digits, then ".new"; 0 for any other name.
long unlocked_run_of(const char* name, const char* prefix)
{
    constexpr int MOST_DIGITS = 9;  // more than any process id has
    std::size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0)
        return 0;
    long pid = 0;
    const char* p = name + n;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < MOST_DIGITS; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    return digits > 0 && std::strcmp(p, ".new") == 0 ? pid : 0;
}

// These two answer as the system calls they wrap, 0 or -1 with errno: a
// name that is gone already is no failure to every caller.
int remove_name(const char* name)
{
    return retry_on_eintr([&] { return unlink(name); });
}

// Links the unnamed file open as fd under name.
int link_unnamed(int fd, const char* name)
{
    char path[FD_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/%d", OPEN_FILES_DIR, fd);
    return retry_on_eintr([&] { return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW); });
}

int open_tmpfile()
{
#ifdef O_TMPFILE
    return retry_on_eintr([] { return open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
#else
    return -1;
#endif
}

// Opens a new, unnamed file in the current directory; -1 where the file
// system cannot make one, or could not give it a name at the end. An
// unnamed file is named by a link alone, and a finished nodelist must never
// vanish at its close: so an empty one is linked once first, to see, under
// the hidden name.
int open_unnamed(const char* hidden)
{
    if (access(OPEN_FILES_DIR, X_OK) != 0)
        return -1;
    Descriptor probe(open_tmpfile());
    if (!probe.is_open() || link_unnamed(probe.get(), hidden) != 0)
        return -1;
    probe.reset();
    if (remove_name(hidden) != 0) {
        reason_note_error(errno);
        return -2;
    }  // the hidden name stays taken: nothing can be made
    return open_tmpfile();
}

// The errors of a file system that makes no hard links.
bool links_refused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// The same for renameat2's no-replace, which a file system without it
// refuses as an unknown flag too.
bool no_replace_refused(int error)
{
    return links_refused(error) || error == EINVAL;
}

// Names the closed file at `from` as `to`, never over a file that stands
// there: by a link where the file system makes them, else by renameat2's
// no-replace, else (only under the lock, which keeps other runs out) by a
// rename once the name is seen free.
int name_without_replacing(const char* from, const char* to, bool locked)
{
    if (retry_on_eintr([&] { return link(from, to); }) == 0) {
        remove_name(from);  // if this fails, the next run removes it
        return SUCCESS;
    }
    if (!links_refused(errno)) {
        reason_note_error(errno);
        return FAILURE;
    }
#ifdef RENAME_NOREPLACE
    if (retry_on_eintr([&] { return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); }) == 0)
        return SUCCESS;
    if (!no_replace_refused(errno)) {
        reason_note_error(errno);
        return FAILURE;
    }
#endif
    FileId there;
    if (!locked || look_up_entry(to, &there) != Entry::ABSENT)
        return FAILURE;
    if (retry_on_eintr([&] { return rename(from, to); }) == 0)
        return SUCCESS;
    reason_note_error(errno);
    return FAILURE;
}

// Forces the current directory's entries to disk.
int sync_directory()
{
    Descriptor dir(retry_on_eintr([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir.is_open()) {
        reason_note_error(errno);
        return FAILURE;
    }
    // Some file systems cannot sync a directory; they have nothing to lose.
    int synced = retry_on_eintr([&] { return fsync(dir.get()); });
    if (synced == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS)
        return SUCCESS;
    reason_note_error(errno);
    return FAILURE;
}

} // namespace

int new_file_create(NewFile* f, const char* base, bool locked, char* buffer)
{
    *f = NewFile{};
    reason_clear();
    if (locked) {
        std::snprintf(f->hidden, sizeof f->hidden, ".%s.new", base);
        // Under the lock only a run that was killed leaves this name behind.
        if (remove_name(f->hidden) != 0 && errno != ENOENT) {
            reason_note_error(errno);
            return FAILURE;
        }
    } else {
        char host[HOST_NAME_SIZE];
        own_host(host);
        std::snprintf(f->hidden, sizeof f->hidden, ".%s.%s.%ld.new", base, host, static_cast<long>(getpid()));
    }
    int fd = open_unnamed(f->hidden);
    if (fd == -2)
        return FAILURE;
    f->unnamed = fd >= 0;
    if (fd < 0)
        fd = retry_on_eintr([&] { return open(f->hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) {
        reason_note_error(errno);
        return FAILURE;
    }
    f->has_hidden = !f->unnamed;
    stream_attach(&f->stream, fd, buffer, true);
    // Only the file made here gets the name at the end: a file whose
    // identity cannot be told could never be named.
    if (!stream_file_id(&f->stream, &f->own)) {
        int failed = errno;
        new_file_discard(f);
        reason_note_error(failed);
        return FAILURE;
    }
    return SUCCESS;
}

void new_file_remove_stale(const char* base)
{
    // A crash between the naming and the removal of the hidden name leaves
    // this one; looked at first, so that a run with nothing to remove
    // removes nothing.
    char name[HIDDEN_NAME_SIZE];
    std::snprintf(name, sizeof name, ".%s.new", base);
    FileId id;
    if (look_up_entry(name, &id) != Entry::ABSENT)
        remove_name(name);
    // A killed unlocked run of this host leaves one with its process id;
    // another host's processes cannot be asked, and a living run's file is
    // its own.
    char host[HOST_NAME_SIZE];
    own_host(host);
    char prefix[HIDDEN_NAME_SIZE];
    std::snprintf(prefix, sizeof prefix, ".%s.%s.", base, host);
    DIR* dir = opendir(".");
    if (dir == nullptr)
        return;
    while (const dirent* e = readdir(dir)) {
        long pid = unlocked_run_of(e->d_name, prefix);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_name(e->d_name);
    }
    closedir(dir);
}

Permissions permissions_of(int fd)
{
    Permissions p;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return p;
    p.mode = static_cast<unsigned>(st.st_mode) & 07777;
    p.owner = static_cast<long>(st.st_uid);
    p.group = static_cast<long>(st.st_gid);
    p.known = true;
    return p;
}

Permissions permissions_of_entry(const char* name)
{
    Permissions p;
    struct stat st;
    if (lstat(name, &st) != 0)
        return p;
    p.mode = static_cast<unsigned>(st.st_mode) & 07777;
    p.owner = static_cast<long>(st.st_uid);
    p.group = static_cast<long>(st.st_gid);
    p.known = true;
    return p;
}

int new_file_take_permissions(NewFile* f, const Permissions& from, const Permissions& limit)
{
    if (!from.known)
        return SUCCESS;  // it stays readable by its owner alone
    int fd = f->stream.fd;
    auto mode = static_cast<mode_t>(from.mode & 0666);
    if (limit.known)
        mode &= static_cast<mode_t>(limit.mode);
    // Only root may give a file away; a group is the run's to set where
    // the run's user is in it.
    const uid_t owner = geteuid() == 0 ? static_cast<uid_t>(from.owner) : static_cast<uid_t>(-1);
    if (fchown(fd, owner, static_cast<gid_t>(from.group)) != 0) {
        Permissions now = permissions_of(fd);
        if (!now.known || now.group != from.group)
            mode &= static_cast<mode_t>(07707U | (mode & 07U) << 3);
    }
    if (fchmod(fd, mode) == 0)
        return SUCCESS;
    int failed = errno;
    Permissions now = permissions_of(fd);
    if (now.known && (now.mode & 0777 & ~static_cast<unsigned>(mode)) == 0)
        return SUCCESS;
    reason_note_error(failed);
    return FAILURE;
}

namespace {

// Closes the complete, synced file under its hidden name (linking an
// unnamed one there first) and makes sure that what stands there is still
// this run's own file. DONE, or how it failed (the file then dropped).
Publish close_under_hidden_name(NewFile* f)
{
    Stream* s = &f->stream;
    if (f->unnamed) {
        if (link_unnamed(s->fd, f->hidden) != 0) {
            reason_note_error(errno);
            new_file_discard(f);
            return Publish::NOT_NAMED;
        }
        f->unnamed = false;
        f->has_hidden = true;
    }
    if (stream_close(s) != SUCCESS) {
        new_file_discard(f);
        return Publish::NOT_WRITTEN;
    }
    // Only this run's own file gets the name.
    FileId there;
    if (look_up_entry(f->hidden, &there) != Entry::REGULAR || !same_file(there, f->own)) {
        f->has_hidden = false;  // another file stands there: not ours to remove
        return Publish::NOT_NAMED;
    }
    return Publish::DONE;
}

// Ends the naming of the file as `name`: drops it when it was not `named`;
// else syncs the directory, and when that fails takes the name back if
// `take_back` (a name that might not survive a crash is not left for
// others to read).
Publish end_naming(NewFile* f, const char* name, bool named, bool take_back)
{
    if (!named) {
        new_file_discard(f);
        return Publish::NOT_NAMED;
    }
    f->has_hidden = false;
    f->published = f->own;
    if (sync_directory() != SUCCESS) {
        FileId there;
        if (take_back && look_up_entry(name, &there) == Entry::REGULAR && same_file(there, f->own))
            remove_name(name);
        return Publish::NOT_SYNCED;
    }
    return Publish::DONE;
}

} // namespace

Publish new_file_publish(NewFile* f, const char* name, const Replacing* replacing, bool locked)
{
    Publish closed = close_under_hidden_name(f);
    if (closed != Publish::DONE)
        return closed;
    FileId there;
    bool named;
    if (replacing != nullptr)
    {
        // An entry that is no longer the one found is refused; no call failed.
        reason_clear();
        named = look_up_entry(replacing->entry, &there) == Entry::REGULAR && same_file(there, replacing->id);
        if (named && retry_on_eintr([&] { return rename(f->hidden, name); }) != 0) {
            reason_note_error(errno);
            named = false;
        }
    }
    else
        named = name_without_replacing(f->hidden, name, locked) == SUCCESS;
    // One that replaced an entry stays when the sync fails, as the entry is gone.
    return end_naming(f, name, named, replacing == nullptr);
}

Publish new_file_publish_over(NewFile* f, const char* name)
{
    Publish closed = close_under_hidden_name(f);
    if (closed != Publish::DONE)
        return closed;
    // What stands there may go, unless it is a directory or anything else
    // that is not a file.
    reason_clear();
    FileId there;
    Entry entry = look_up_entry(name, &there);
    bool named = entry == Entry::REGULAR || entry == Entry::LINK || entry == Entry::ABSENT;
    if (named && retry_on_eintr([&] { return rename(f->hidden, name); }) != 0) {
        reason_note_error(errno);
        named = false;
    }
    return end_naming(f, name, named, true);
}

void new_file_discard(NewFile* f)
{
    f->unnamed = false;
    stream_close(&f->stream);
    if (f->has_hidden)
        remove_name(f->hidden);
    f->has_hidden = false;
}
