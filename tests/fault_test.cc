// Faults: a full disk, a directory that cannot be written, inputs that are
// not files, a kill at any moment, and commands that would write without
// bound. The previous nodelist and the nodediff must always survive.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace {

std::string body_of(int lines)
{
    std::string body;
    for (int i = 1; i <= lines; ++i)
        body.append(",").append(std::to_string(i)).append(",Node_Name,Some_Town,Some_Sysop,1-555-0100,9600,CM,XA\r\n");
    return body;
}

// A pair whose new nodelist is a few kilobytes: the new header and a copy.
struct Pair {
    std::string body = body_of(100);
    std::string old_list = make_nodelist(81, body);
    std::string diff = header_line(81, reference_crc(body)) + "D1\r\nA1\r\n" + header_line(88, reference_crc(body)) +
                       "C100\r\n";

    void write_to(const ScratchDir& dir) const
    {
        dir.write("NODELIST.081", old_list);
        dir.write("NODEDIFF.088", diff);
    }
    void expect_kept(const ScratchDir& dir) const
    {
        EXPECT_TRUE(read_file(dir.path() + "/NODELIST.081") == old_list) << "previous nodelist changed or gone";
        EXPECT_TRUE(read_file(dir.path() + "/NODEDIFF.088") == diff) << "nodediff changed or gone";
    }
};

const std::string NAMES =
    "Previous nodelist file... NODELIST.081\n Current nodediff file... NODEDIFF.088\n"
    "Creating nodelist file... NODELIST.088\n\n";

TEST(Faults, DiskFullIsAWriteFailure)
{
    ScratchDir dir;
    Pair pair;
    pair.write_to(dir);
    RunOptions o;
    o.file_size_limit = 2048;  // the transcript fits; the new nodelist does not
    o.ignore_sigxfsz = true;
    RunResult r = run_splicer(dir.path(), {}, "", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + NAMES + "Progress... *DONE*\n\nCould not write NODELIST.088.\n");
    pair.expect_kept(dir);
}

TEST(Faults, DiskFullSignalKillsAndKeepsTheFiles)
{
    ScratchDir dir;
    Pair pair;
    pair.write_to(dir);
    RunOptions o;
    o.file_size_limit = 2048;
    RunResult r = run_splicer(dir.path(), {}, "", o);
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    pair.expect_kept(dir);
    EXPECT_EQ(dir.files_but_lock().size(), 2u) << "a partial new nodelist was left";
    EXPECT_EQ(run_splicer(dir.path(), {}).status, 0) << "the next run needs no -F";
}

TEST(Faults, UnwritableDirectory)
{
    ScratchDir dir;
    Pair pair;
    pair.write_to(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    RunOptions o;
    o.unprivileged = true;  // root would write anyway
    RunResult r = run_splicer(dir.path(), {}, "", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + std::string("Could not create NODELIST.088.\n"));
    pair.expect_kept(dir);
    EXPECT_EQ(dir.files_but_lock().size(), 2u);
}

TEST(Faults, NodediffThatIsADirectory)
{
    ScratchDir dir;
    Pair pair;
    dir.write("NODELIST.081", pair.old_list);
    dir.make_directory("NODEDIFF.088");
    RunResult r = run_splicer(dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + std::string("Could not open NODEDIFF.088.\n"));
    EXPECT_EQ(read_file(dir.path() + "/NODELIST.081"), pair.old_list);
}

TEST(Faults, NodelistThatIsAFifoDoesNotHang)
{
    ScratchDir dir;
    Pair pair;
    ASSERT_EQ(mkfifo((dir.path() + "/NODELIST.081").c_str(), 0644), 0);
    dir.write("NODEDIFF.088", pair.diff);
    RunResult r = run_splicer(dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + std::string("Could not open NODELIST.081.\n"));
}

// With its standard descriptors closed, the files it opens must not take
// their numbers: the console would write into the new nodelist.
TEST(Faults, ClosedStandardDescriptors)
{
    ScratchDir dir;
    Pair pair;
    pair.write_to(dir);
    RunOptions o;
    o.close_standard = true;
    RunResult r = run_splicer(dir.path(), {"-k"}, "", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.path() + "/NODELIST.088"),
              header_line(88, reference_crc(pair.body)) + pair.body + "\x1a");
}

// Counts far past the end of their source write nothing more: the output
// stays within the size of the two inputs.
TEST(Faults, CountsPastTheEndAreBounded)
{
    ScratchDir dir;
    Pair pair;
    std::string diff = pair.diff;
    for (int i = 0; i < 200; ++i)
        diff += "C32767\r\nA32767\r\n";
    dir.write("NODELIST.081", pair.old_list);
    dir.write("NODEDIFF.088", diff);
    RunResult r = run_splicer(dir.path(), {});
    EXPECT_EQ(r.status, 1);  // the nodelist's own end mark was copied: a wrong checksum
    std::string made = read_file(dir.path() + "/NODELIST.088");
    EXPECT_LE(made.size(), pair.old_list.size() + diff.size());
    EXPECT_EQ(read_file(dir.path() + "/NODELIST.081"), pair.old_list);
}

// How many calls of each kind a run made, as the fault shim counted them.
std::map<std::string, long> count_calls(const Pair& pair, const std::vector<std::string>& environment)
{
    ScratchDir dir, counts;
    pair.write_to(dir);
    RunOptions o;
    o.environment = environment;
    o.environment.push_back("SPLICER_FAULT_COUNTS=" + counts.path() + "/counts");
    EXPECT_EQ(run_splicer(dir.path(), {}, "", o).status, 0);
    std::map<std::string, long> result;
    std::istringstream in(read_file(counts.path() + "/counts"));
    std::string kind;
    long n = 0;
    while (in >> kind >> n)
        result[kind] = n;
    return result;
}

// Every call of these kinds that a merge makes fails once, each in a run of
// its own, with the errors that fit it; with unnamed files and without.
// Either the run succeeds with the new nodelist exact, or both old files
// stay as they were, nothing stands under the new name and a message says
// why. An interrupted call is made again and changes nothing.
TEST(Faults, EverySystemCallFailingOnce)
{
    const std::pair<const char*, std::vector<int>> kinds[] = {
        {"open", {EACCES, EIO, ENOSPC, EINTR}}, {"read", {EIO, EINTR}},
        {"write", {EIO, ENOSPC, EINTR}},        {"fsync", {EIO, ENOSPC, EINTR}},
        {"close", {EIO, EINTR}},                {"link", {EACCES, EIO, ENOSPC, EINTR}},
        {"unlink", {EACCES, EIO, EINTR}},       {"readdir", {EIO}},
    };
    Pair pair;
    const std::string made = header_line(88, reference_crc(pair.body)) + pair.body + "\x1a";
    const std::string success = BANNER + NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n";
    for (bool unnamed : {true, false}) {
        std::vector<std::string> environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (!unnamed)
            environment.push_back("SPLICER_FAULT_NO_TMPFILE=1");
        std::map<std::string, long> calls = count_calls(pair, environment);
        for (const auto& [kind, errors] : kinds) {
            EXPECT_GT(calls[kind], 0) << kind << " is never called: the shim misses it";
            for (long n = 1; n <= calls[kind]; ++n)
                for (int error : errors) {
                    std::string fault = std::string(kind) + ":" + std::to_string(n) + ":" + std::to_string(error);
                    SCOPED_TRACE(fault + (unnamed ? "" : " without unnamed files"));
                    ScratchDir dir;
                    pair.write_to(dir);
                    RunOptions o;
                    o.environment = environment;
                    o.environment.push_back("SPLICER_FAULT=" + fault);
                    RunResult r = run_splicer(dir.path(), {}, "", o);
                    auto files = dir.files_but_lock();
                    ASSERT_LT(r.status, 128) << "ended by a signal";
                    if (error == EINTR) {
                        EXPECT_EQ(r.status, 0);
                        EXPECT_EQ(r.out, success);
                        EXPECT_TRUE(files == (std::map<std::string, std::string>{{"NODELIST.088", made}}));
                    } else if (r.status == 0) {
                        EXPECT_TRUE(files["NODELIST.088"] == made) << "a success with a wrong nodelist";
                        EXPECT_EQ(r.out.find(success), 0u) << r.out;
                        for (const auto& [name, bytes] : files) {
                            // An old file that stays is named; a hidden link to
                            // the new nodelist may stay when its unlink failed.
                            bool named = r.out.find("Could not delete " + name + ".") != std::string::npos;
                            bool hidden_copy = name[0] == '.' && std::string(kind) == "unlink" && bytes == made;
                            EXPECT_TRUE(name == "NODELIST.088" || named || hidden_copy) << name << " left";
                        }
                    } else {
                        pair.expect_kept(dir);
                        // Only a hidden name whose removal failed may stay,
                        // for the next run to remove.
                        for (const auto& [name, bytes] : files)
                            EXPECT_TRUE(name == "NODELIST.081" || name == "NODEDIFF.088" ||
                                        (name[0] == '.' && std::string(kind) == "unlink"))
                                << name << " left";
                        EXPECT_EQ(r.out.find(" created."), std::string::npos) << r.out;
                        EXPECT_NE(r.out.find("Could not "), std::string::npos) << r.out;
                    }
                }
        }
    }
}

// Whenever it is killed, either both old files are intact or the new
// nodelist is already complete: the deletions come only after it is on disk.
TEST(Faults, KillAtAnyMomentLosesNoNodelist)
{
    ScratchDir dir;
    Pair pair;
    pair.body = body_of(300000);
    pair.old_list = make_nodelist(81, pair.body);
    pair.diff = header_line(81, reference_crc(pair.body)) + "D1\r\nA1\r\n" +
                header_line(88, reference_crc(pair.body));
    for (int i = 0; i < 300; ++i)
        pair.diff += "C1000\r\n";
    pair.write_to(dir);
    const std::string made = dir.path() + "/NODELIST.088";

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_splicer(dir.path(), {"-k"}).status, 0);
    long full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string complete = read_file(made);

    int mid_merge = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i));
        unlink(made.c_str());
        RunOptions o;
        o.kill_after_us = static_cast<int>(full_us * i / 20);
        RunResult r = run_splicer(dir.path(), {}, "", o);
        bool old_intact = read_file(dir.path() + "/NODELIST.081") == pair.old_list &&
                          read_file(dir.path() + "/NODEDIFF.088") == pair.diff;
        bool named = access(made.c_str(), F_OK) == 0;
        if (named)
            EXPECT_TRUE(read_file(made) == complete) << "a partial new nodelist under its name";
        else
            EXPECT_TRUE(old_intact) << "old files touched before the new nodelist was complete";
        if (old_intact && r.status == 128 + SIGKILL && !named) {
            ++mid_merge;
            // What a kill leaves never stands in the way of the next run.
            EXPECT_EQ(run_splicer(dir.path(), {"-k"}).status, 0);
            EXPECT_TRUE(read_file(made) == complete);
            EXPECT_EQ(dir.files_but_lock().size(), 3u) << "a file of the killed run is still there";
        }
        EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status;
        pair.write_to(dir);
    }
    EXPECT_GE(mid_merge, 10) << "too few kills landed during the merge";
}

} // namespace
