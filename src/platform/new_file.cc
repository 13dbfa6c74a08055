// A new file without a name (O_TMPFILE) or under a hidden one, named at the
// end: a failure, a signal or a kill leaves nothing that another program, or
// the next run, could take for a finished nodelist.
#include "platform/new_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
constexpr int RANDOM_DIGITS = 8;
// How many random parts a run tries before it gives up on a hidden name.
constexpr int HIDDEN_NAME_TRIES = 8;

// This host's name, empty when it cannot be told.
void own_host(char* host)
{
    if (gethostname(host, HOST_NAME_SIZE - 1) != 0)
        host[0] = '\0';
    host[HOST_NAME_SIZE - 1] = '\0';
}

// The process id in a hidden name `name` of this host's, after `prefix`
// (".BASE.HOST."): digits, then ".new" (as an older version named an
// unlocked run's file) or eight hex digits and ".new"; 0 for any other name.
long run_of(const char* name, const char* prefix)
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
    if (digits == 0)
        return 0;
    if (std::strcmp(p, ".new") == 0)
        return pid;
    if (*p++ != '.')
        return 0;
    int hex = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)) != 0; ++p)
        ++hex;
    return hex == RANDOM_DIGITS && std::strcmp(p, ".new") == 0 ? pid : 0;
}

// Whether `name` is one of the family's hidden names: ".BASE.", something,
// ".new".
bool is_hidden_of(const char* name, const char* prefix)
{
    std::size_t n = std::strlen(prefix);
    std::size_t length = std::strlen(name);
    return length > n + 4 && std::strncmp(name, prefix, n) == 0 && std::strcmp(name + length - 4, ".new") == 0;
}

// 32 random bits: from the system's source, else from the clock, the
// process id and a count, which still differ from one draw to the next.
std::uint32_t random_bits()
{
    std::uint32_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0)
        return bits;
    static std::uint32_t count = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mixed = (static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30) +
                          (static_cast<std::uint64_t>(getpid()) << 40) + ++count * 0x9e3779b97f4a7c15ULL;
    mixed ^= mixed >> 31;
    mixed *= 0xbf58476d1ce4e5b9ULL;
    mixed ^= mixed >> 29;
    return static_cast<std::uint32_t>(mixed);
}

// Writes the random part of the hidden name anew: the eight digits before
// ".new" at its end.
void draw_again(char* hidden)
{
    std::size_t length = std::strlen(hidden);
    char digits[RANDOM_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random_bits()));
    std::memcpy(hidden + length - 4 - RANDOM_DIGITS, digits, RANDOM_DIGITS);
}

// Takes a non-waiting flock on the file open as fd: true when it is held,
// or when the file system has no locks (then no one else can hold one
// either); false while another holds it.
bool take_flock(int fd)
{
    return retry_on_eintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0 || errno != EWOULDBLOCK;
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
    // Held while the probe has the name, so that no locked run takes it
    // for a dead run's file.
    if (!probe.is_open() || !take_flock(probe.get()) || link_unnamed(probe.get(), hidden) != 0)
        return -1;
    if (remove_name(hidden) != 0 && errno != ENOENT) {
        reason_note_error(errno);
        return -2;
    }  // the hidden name stays taken: nothing can be made
    probe.reset();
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

namespace {

// Opens a new file under f->hidden, or unnamed, with its flock held; -1
// when the hidden name is taken (by a file, or by a locked run that is
// removing it), -2 when it cannot be made for another reason (noted).
int open_new(NewFile* f)
{
    int fd = open_unnamed(f->hidden);
    if (fd == -2)
        return -2;
    f->unnamed = fd >= 0;
    if (f->unnamed) {
        take_flock(fd);  // no one else sees the file before it is named
        return fd;
    }
    fd = retry_on_eintr([&] { return open(f->hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) {
        if (errno == EEXIST)
            return -1;
        reason_note_error(errno);
        return -2;
    }
    // A locked run that took the flock first is removing the file.
    if (!take_flock(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int new_file_create(NewFile* f, const char* base, char* buffer)
{
    *f = NewFile{};
    reason_clear();
    char host[HOST_NAME_SIZE];
    own_host(host);
    std::snprintf(f->hidden, sizeof f->hidden, ".%s.%s.%ld.%0*d.new", base, host, static_cast<long>(getpid()),
                  RANDOM_DIGITS, 0);
    for (int tries = 0; tries < HIDDEN_NAME_TRIES; ++tries) {
        draw_again(f->hidden);
        int fd = open_new(f);
        if (fd == -2)
            return FAILURE;
        if (fd == -1)
            continue;
        f->has_hidden = !f->unnamed;
        f->held = Descriptor(dup(fd));
        stream_attach(&f->stream, fd, buffer, true);
        // Only the file made here gets the name at the end: a file whose
        // identity cannot be told could never be named.
        if (!stream_file_id(&f->stream, &f->own)) {
            int failed = errno;
            new_file_discard(f);
            reason_note_error(failed);
            return FAILURE;
        }
        // A locked run may have removed the file before its flock was held:
        // then the name is no longer this run's.
        FileId there;
        if (!f->has_hidden || (look_up_entry(f->hidden, &there) == Entry::REGULAR && same_file(there, f->own)))
            return SUCCESS;
        f->has_hidden = false;
        new_file_discard(f);
    }
    f->hidden_taken = true;
    reason_note_error(EEXIST);
    return FAILURE;
}

namespace {

// Removes the family's hidden file `name` when it is a regular file whose
// flock this run can take: its writer has gone. One this run's user may not
// open or remove stays.
void remove_unheld(const char* name)
{
    FileId id;
    if (look_up_entry(name, &id) != Entry::REGULAR)
        return;
    Descriptor fd(retry_on_eintr(
        [&] { return open(name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.is_open() || retry_on_eintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return;
    // Still the file whose flock is held, and still under that name.
    struct stat st;
    FileId there;
    if (fstat(fd.get(), &st) == 0 && look_up_entry(name, &there) == Entry::REGULAR && same_file(there, id) &&
        same_file(id, FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
        remove_name(name);
}

} // namespace

void new_file_remove_stale(const char* base)
{
    // An older version's locked run wrote under this fixed name; looked at
    // first, so that a run with nothing to remove removes nothing.
    char name[HIDDEN_NAME_SIZE];
    std::snprintf(name, sizeof name, ".%s.new", base);
    FileId id;
    if (look_up_entry(name, &id) != Entry::ABSENT)
        remove_name(name);
    // A killed run of this host leaves one with its process id; another
    // host's processes cannot be asked, but a living writer holds the flock
    // of its file.
    char host[HOST_NAME_SIZE];
    own_host(host);
    char family[HIDDEN_NAME_SIZE];
    std::snprintf(family, sizeof family, ".%s.", base);
    char prefix[HIDDEN_NAME_SIZE];
    std::snprintf(prefix, sizeof prefix, ".%s.%s.", base, host);
    DIR* dir = opendir(".");
    if (dir == nullptr)
        return;
    while (const dirent* e = readdir(dir)) {
        if (!is_hidden_of(e->d_name, family))
            continue;
        long pid = run_of(e->d_name, prefix);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_name(e->d_name);
        else
            remove_unheld(e->d_name);
    }
    closedir(dir);
}

namespace {

// The permissions a status gives, or unknown ones when it could not be had.
Permissions permissions_from(const struct stat& st, bool known)
{
    Permissions p;
    if (!known)
        return p;
    p.mode = static_cast<unsigned>(st.st_mode) & 07777;
    p.owner = static_cast<long>(st.st_uid);
    p.group = static_cast<long>(st.st_gid);
    p.known = true;
    return p;
}

} // namespace

Permissions permissions_of(int fd)
{
    struct stat st;
    return permissions_from(st, fstat(fd, &st) == 0);
}

Permissions permissions_of_entry(const char* name)
{
    struct stat st;
    return permissions_from(st, lstat(name, &st) == 0);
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
        // The name was free when the file was made; one taken since is
        // drawn again.
        int linked = link_unnamed(s->fd, f->hidden);
        for (int tries = 1; linked != 0 && errno == EEXIST && tries < HIDDEN_NAME_TRIES; ++tries) {
            draw_again(f->hidden);
            linked = link_unnamed(s->fd, f->hidden);
        }
        if (linked != 0) {
            int failed = errno;
            reason_note_error(failed);
            new_file_discard(f);
            return failed == EEXIST ? Publish::NOT_HIDDEN : Publish::NOT_NAMED;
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
        f->held.reset();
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
    f->held.reset();  // named, or about to be dropped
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
    f->held.reset();
}
