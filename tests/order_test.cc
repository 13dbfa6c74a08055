// The order of the calls that make the new nodelist durable: a kill cannot
// show a missing fsync (the page cache outlives the process), so the calls
// are intercepted here, in the test program that runs the merge in-process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/status.h"
#include "support.h"

namespace {

bool recording = false;
bool refuse_unnamed = false;  // as on a file system without O_TMPFILE
int refuse_links = 0;         // the error of every link, as on a file system without them
int refuse_renameat2 = 0;     // the error of every renameat2
const char* planted = nullptr;  // a name another program takes just before it is named
std::vector<std::string> events;

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Builds the text only while recording: the allocation count shares this
// program.
void note(const char* what, const char* name = "")
{
    if (recording)
        events.push_back(std::string(what) + name);
}

} // namespace

extern "C" {
int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    int mode = va_arg(ap, int);
    va_end(ap);
    if (recording && refuse_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int fsync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        note(S_ISDIR(st.st_mode) ? "fsync directory" : "fsync file");
    return next<int (*)(int)>("fsync")(fd);
}
}

namespace {

// Another program takes the name first, when the test says so.
void plant(const char* to)
{
    if (recording && planted != nullptr && std::strcmp(to, planted) == 0)
        close(::open(to, O_WRONLY | O_CREAT | O_EXCL, 0644));
}

bool refuse(int error)
{
    if (!recording || error == 0)
        return false;
    errno = error;
    return true;
}

} // namespace

extern "C" {
int link(const char* from, const char* to)
{
    note("name ", to);
    plant(to);
    if (refuse(refuse_links))
        return -1;
    return next<int (*)(const char*, const char*)>("link")(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    note("name ", to);
    if (refuse(refuse_links))
        return -1;
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    note("name ", to);
    if (refuse(refuse_renameat2))
        return -1;
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(from_dir, from, to_dir, to, flags);
}
int rename(const char* from, const char* to)
{
    note("name ", to);
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}
int unlink(const char* path)
{
    note("unlink ", path);
    return next<int (*)(const char*)>("unlink")(path);
}
}

namespace {

std::size_t position(const std::string& event)
{
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i] == event)
            return i;
    return events.size();
}

const std::string BODY = ",1,Node,Town,Sysop,1-555-0100,9600,CM\r\n";
const std::string OLD = make_nodelist(81, BODY);
const std::string DIFF = make_nodediff(header_line(81, reference_crc(BODY)), header_line(88, reference_crc(BODY)), "C1\r\n");

// Runs a merge of a small pair in-process and returns its status.
int merge(const ScratchDir& dir, bool force)
{
    dir.write("NODELIST.081", OLD);
    dir.write("NODEDIFF.088", DIFF);
    if (force)
        dir.write("NODELIST.088", "stale");
    events.clear();
    return update_in_process(dir.path(), force, false, &recording);
}

// The new nodelist is synced, then named, then the directory is synced, and
// only after all three does any old file go.
TEST(DurableOrder, SyncsComeBeforeTheFirstDeletion)
{
    for (bool force : {false, true})
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(force ? "with F" : "without F") + (unnamed ? "" : ", without unnamed files"));
            refuse_unnamed = !unnamed;
            ScratchDir dir;
            ASSERT_EQ(merge(dir, force), SUCCESS);
            std::string trace;
            for (const std::string& e : events)
                trace += e + "; ";
            std::size_t first_deletion = std::min(position("unlink NODELIST.081"), position("unlink NODEDIFF.088"));
            ASSERT_LT(first_deletion, events.size()) << trace;
            EXPECT_LT(position("fsync file"), position("name NODELIST.088")) << trace;
            EXPECT_LT(position("name NODELIST.088"), position("fsync directory")) << trace;
            EXPECT_LT(position("fsync directory"), first_deletion) << trace;
        }
    refuse_unnamed = false;
}

// The ways to a name that never replaces: a link; where links are refused,
// renameat2 without replacing; where that is refused too, a rename once
// the name is seen free (the lock keeps other runs out).
struct NamingWay {
    const char* name;
    int link_error;
    int renameat2_error;
};
const NamingWay NAMING_WAYS[] = {
    {"link", 0, 0},
    {"renameat2 where links are refused", EPERM, 0},
    {"renameat2 where links are unsupported", EOPNOTSUPP, 0},
    {"rename where renameat2 is refused too", EPERM, EINVAL},
};

// Runs `check` once for each way to the name, with unnamed files and
// without, refusing what that way's file system refuses.
template <class Check>
void for_each_way(Check check)
{
    for (const NamingWay& way : NAMING_WAYS)
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(way.name) + (unnamed ? "" : ", without unnamed files"));
            refuse_unnamed = !unnamed;
            refuse_links = way.link_error;
            refuse_renameat2 = way.renameat2_error;
            check();
        }
    refuse_unnamed = false;
    refuse_links = refuse_renameat2 = 0;
}

TEST(DurableOrder, EveryWayToTheNameWorks)
{
    for_each_way([] {
        ScratchDir dir;
        EXPECT_EQ(merge(dir, false), SUCCESS);
        EXPECT_EQ(dir.files_but_lock(), (std::map<std::string, std::string>{
                                            {"NODELIST.088", header_line(88, reference_crc(BODY)) + BODY + "\x1a"}}));
    });
}

// Another program takes the new nodelist's name during the run: whichever
// way the name is given, it never replaces that file, and the run fails
// with nothing deleted.
TEST(DurableOrder, ANameTakenMeanwhileIsLeftAlone)
{
    for_each_way([] {
        planted = "NODELIST.088";
        ScratchDir dir;
        EXPECT_EQ(merge(dir, false), FAILURE);
        planted = nullptr;
        EXPECT_EQ(dir.files_but_lock(), (std::map<std::string, std::string>{
                                            {"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", ""}}));
    });
}

} // namespace
