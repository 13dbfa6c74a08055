// Faults: a full disk, closed standard descriptors, commands that would
// write without bound, every system call failing, a kill at every call, and
// a nodediff cut short anywhere. The previous nodelist and the nodediff must
// always survive. (Inputs that are no files and a directory that cannot be
// written are rows of the end-to-end table.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// Line i of a nodelist after `week` weeks: every tenth line changes weekly.
std::string node_line(int i, int week)
{
    std::string name = i % 10 == 0 && week > 0 ? "Node_Week" + std::to_string(week) : "Node_Name";
    return "," + std::to_string(i) + "," + name + ",Some_Town,Some_Sysop,1-555-0100,9600,CM,XA\r\n";
}

std::string body_of(int lines, int week = 0)
{
    std::string body;
    for (int i = 1; i <= lines; ++i)
        body += node_line(i, week);
    return body;
}

// A pair whose new nodelist is a few kilobytes: the new header and a copy.
struct Pair {
    std::string body = body_of(100);
    std::string old_list = make_nodelist(81, body);
    std::string diff = make_nodediff(header_line(81, reference_crc(body)), header_line(88, reference_crc(body)), "C100\r\n");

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
    EXPECT_EQ(r.out, BANNER + NAMES + "Progress... *DONE*\n\nCould not write NODELIST.088.\n(File too large)\n");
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

// The sweeps below go through the fault shim: every call counted, each one
// acted on in a run of its own.

// Where a run without unnamed files writes the new nodelist: a hidden name
// of its own, ".NODELIST.HOST.PID.R.new" with R drawn at random, which the
// checks below know by this one name.
const std::string HIDDEN = ".NODELIST.*.new";

// Under an emulator every run is slow; the sweeps take every few calls there.
#ifdef SPLICER_EMULATOR
constexpr long STRIDE = 5;
#else
constexpr long STRIDE = 1;
#endif

// The nodediff from a nodelist of `week` (of from_day) to the next week's
// (of to_day): nine lines copied, the tenth replaced.
std::string weekly_diff(int lines, int week, int from_day, int to_day)
{
    std::string diff = make_nodediff(header_line(from_day, reference_crc(body_of(lines, week))),
                                     header_line(to_day, reference_crc(body_of(lines, week + 1))), "");
    for (int i = 1; i <= lines; i += 10) {
        diff += "C" + std::to_string(std::min(9, lines - i + 1)) + "\r\n";
        if (i + 9 <= lines)
            diff += "D1\r\nA1\r\n" + node_line(i + 9, week + 1);
    }
    return diff;
}

// An update of one or more steps: diffs[j] makes lists[j + 1] of lists[j].
struct Update {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> lists, diffs;  // name and bytes
    Files stale;                        // under the new name at the start, for -F
    std::vector<std::string> searches;  // what each directory search is for, in order

    std::size_t steps() const { return diffs.size(); }
    // The directory once `step` steps are done.
    Files state(std::size_t step) const
    {
        Files files = step == 0 ? stale : Files{};
        files[lists[step].first] = lists[step].second;
        for (std::size_t j = step; j < diffs.size(); ++j)
            if (!diffs[j].first.empty())  // a step that unpacks a full list takes no nodediff
                files[diffs[j].first] = diffs[j].second;
        return files;
    }
    Files final_state() const { return state(steps()); }
    void write_to(const ScratchDir& dir) const
    {
        for (const auto& [name, bytes] : state(0))
            dir.write(name, bytes);
    }
    // The bytes of an input or output of any step, by name.
    std::string bytes_of(const std::string& name) const
    {
        for (const auto* files : {&lists, &diffs})
            for (const auto& [n, bytes] : *files)
                if (n == name)
                    return bytes;
        return "";
    }
};

// Weekly nodelists under the given names and days, and the nodediffs between them.
Update weekly_update(int lines, const std::vector<std::string>& list_names,
                     const std::vector<std::string>& diff_names, const std::vector<int>& days)
{
    Update u;
    for (std::size_t j = 0; j < list_names.size(); ++j)
        u.lists.push_back({list_names[j], make_nodelist(days[j], body_of(lines, static_cast<int>(j)))});
    for (std::size_t j = 0; j < diff_names.size(); ++j)
        u.diffs.push_back({diff_names[j], weekly_diff(lines, static_cast<int>(j), days[j], days[j + 1])});
    return u;
}

// NODELIST.081 and NODEDIFF.088 make NODELIST.088.
Update plain_merge(int lines)
{
    Update u = weekly_update(lines, {"NODELIST.081", "NODELIST.088"}, {"NODEDIFF.088"}, {81, 88});
    // The nodediffs a new list may supersede are noted first; the other
    // nodediffs of the day are looked for last.
    u.searches = {"NODEDIFF.*", "NODELIST.*", "NODEDIFF.*", "NODELIST.088", "NODEDIFF.*"};
    return u;
}

// The same with -F over a NODELIST.088 of other contents, which the new one replaces.
Update forced_merge(int lines)
{
    Update u = plain_merge(lines);
    u.args = {"-F"};
    u.stale = {{"NODELIST.088", make_nodelist(88, body_of(lines / 2, 7))}};
    u.searches.insert(u.searches.end() - 1, "NODELIST.*");
    return u;
}

// Two steps of -C across the turn of the year.
Update catch_up_chain(int lines)
{
    Update u = weekly_update(lines, {"nodelist.362", "NODELIST.003", "NODELIST.010"}, {"nodediff.003", "nodediff.010"},
                             {362, 3, 10});
    u.args = {"-C"};
    // The nodediffs a new list may supersede are noted, the newest nodelist
    // is found and checked, the first step's nodediff is looked for, then
    // each step makes sure of the new name, looks for the other nodediffs of
    // its day and for the nodediff of the list it made, and the chain ends
    // with a look for the newest nodelist and a newer nodediff that fits
    // nothing.
    u.searches = {"NODEDIFF.*", "NODELIST.*", "NODEDIFF.*", "NODELIST.003", "NODEDIFF.*", "NODEDIFF.*",
                  "NODELIST.010", "NODEDIFF.*", "NODEDIFF.*", "NODELIST.*", "NODEDIFF.*"};
    return u;
}

// NODELIST.081 and NODEDIFF.Z88, a ZIP file holding NODEDIFF.088, make
// NODELIST.088: the nodediff is read through the archive. Stored, so that
// the archive is read block by block during the merge too.
Update packed_merge(int lines)
{
    Update u = plain_merge(lines);
    u.diffs[0] = {"NODEDIFF.Z88", zip_of("NODEDIFF.088", u.diffs[0].second, true)};
    return u;
}

// With -C, NODELIST.Z62, a ZIP file holding a full list, is unpacked as
// NODELIST.362, and the nodediff made for that makes NODELIST.003.
Update unpacking_chain(int lines)
{
    Update u = weekly_update(lines, {"NODELIST.362", "NODELIST.003"}, {"nodediff.003"}, {362, 3});
    u.lists.insert(u.lists.begin(), {"NODELIST.Z62", zip_of("NODELIST.362", u.lists[0].second, true)});
    u.diffs.insert(u.diffs.begin(), {"", ""});
    u.args = {"-C"};
    // The nodediffs a new list may supersede are noted, the newest nodelist
    // is found packed, the files the unpacking replaces are noted and its
    // new name looked for, then the chain goes on as above.
    u.searches = {"NODEDIFF.*", "NODELIST.*",   "NODELIST.*", "NODEDIFF.*", "NODELIST.362", "NODEDIFF.*",
                  "NODELIST.003", "NODEDIFF.*", "NODEDIFF.*", "NODELIST.*", "NODEDIFF.*"};
    return u;
}

// The shim preloaded, with unnamed files or without.
std::vector<std::string> shim_environment(bool unnamed)
{
    std::vector<std::string> environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!unnamed)
        environment.push_back("SPLICER_FAULT_NO_TMPFILE=1");
    return environment;
}

// One counted call, as the shim's trace shows it.
struct Call {
    std::string kind;
    long n = 0;
    std::string target;  // the path, the file behind the descriptor, or where a link starts
    std::string to;      // a link's or rename's new name
};

std::vector<Call> read_trace(const std::string& path)
{
    std::vector<Call> calls;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        Call c;
        std::istringstream words(line);
        words >> c.kind >> c.n >> std::ws;
        std::getline(words, c.target);
        if (c.kind == "link") {
            std::size_t space = c.target.rfind(' ');
            c.to = c.target.substr(space + 1);
            c.target.resize(space);
        }
        calls.push_back(c);
    }
    return calls;
}

std::string base_name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the path is a run's own hidden name for the new nodelist.
bool is_hidden(const std::string& path)
{
    const std::string name = base_name(path);
    return name.rfind(".NODELIST.", 0) == 0 && ends_with(name, ".new") && name != ".NODELIST.new";
}

// The directory's regular files but the lock, a hidden name as HIDDEN.
Files listing(const ScratchDir& dir)
{
    Files files;
    for (const auto& [name, bytes] : dir.files_but_lock())
        files[is_hidden(name) ? HIDDEN : name] = bytes;
    return files;
}

// A run of the update without a fault, traced.
struct Clean {
    RunResult result;
    std::vector<Call> calls;
    std::string dir;  // the directory it ran in, as the trace names it
};

// What a test lays down beside the update's files before each run.
using Prepare = void (*)(const ScratchDir& dir);

Clean run_clean(const Update& u, const std::vector<std::string>& environment, Prepare prepare = nullptr)
{
    ScratchDir dir, trace;
    u.write_to(dir);
    if (prepare != nullptr)
        prepare(dir);
    RunOptions o;
    o.environment = environment;
    o.environment.push_back("SPLICER_FAULT_TRACE=" + trace.path() + "/trace");
    Clean clean;
    clean.result = run_splicer(dir.path(), u.args, "", o);
    EXPECT_EQ(clean.result.status, 0) << clean.result.out;
    EXPECT_TRUE(dir.files_but_lock() == u.final_state()) << "the update without a fault went wrong";
    clean.calls = read_trace(trace.path() + "/trace");
    clean.dir = std::filesystem::canonical(dir.path()).string();
    return clean;
}

long calls_of(const Clean& clean, const std::string& kind)
{
    return std::count_if(clean.calls.begin(), clean.calls.end(), [&](const Call& c) { return c.kind == kind; });
}

// How a run that meets one failing call must end.
struct Expected {
    enum Outcome {
        FAILS,         // status 1 after `line`, with the directory as at the start of `step`
        AS_WITHOUT,    // exactly as without the fault
        NAMES_KEPT,    // a success, with `line` naming an old file that stays
        HIDDEN_STAYS,  // a success; the hidden name of the complete new nodelist stays, till a later step takes it
    } outcome;
    std::string line;       // the message, without its line end
    std::size_t step = 0;   // steps complete before it
    bool named = false;     // the failure came after the step's new nodelist got its name
    std::string why = "";   // the row after it: the failed call's error text, in parentheses
};

// Whether the call acts on the new nodelist: unnamed, or under a hidden
// name (the lock holder's, or an unlocked run's own).
bool is_new_list(const Call& c)
{
    std::string name = base_name(c.target);
    return name[0] == '#' || (name[0] == '.' && ends_with(name, ".new"));
}

// What each call of a clean run is, read from its trace alone: an input,
// the new nodelist, its naming, the directory or a search.
class Reading {
public:
    Reading(const Clean& clean, const Update& u) : calls_(clean.calls), dir_(clean.dir), update_(u) {}

    // The message a failure of call i with `error` brings, followed by the
    // system's words for the error.
    Expected expect(std::size_t i, int error) const
    {
        Expected e = expect_message(i, error);
        if (e.outcome == Expected::FAILS || e.outcome == Expected::NAMES_KEPT)
            e.why = "(" + std::string(std::strerror(error)) + ")\n";
        return e;
    }

    Expected expect_message(std::size_t i, int error) const
    {
        const Call& c = calls_[i];
        if (error == EINTR)
            return {Expected::AS_WITHOUT, ""};
        if (c.kind == "open") {
            // A hidden name found taken is drawn again.
            if (is_hidden(c.target) && error == EEXIST)
                return {Expected::AS_WITHOUT, ""};
            if (is_hidden(c.target))
                return fails("create", next_name(i), i);
            // Another hidden name is the lock's: without it the run goes on unlocked.
            if (c.target[0] == '.' && c.target != ".")
                return {Expected::AS_WITHOUT, ""};
            if (c.target == ".") {
                // Either the directory opened to be synced, or the unnamed
                // file, for which the hidden name stands in.
                if (i + 1 < calls_.size() && calls_[i + 1].kind == "fsync" && calls_[i + 1].target == dir_)
                    return fails_named("write", i);
                return {Expected::AS_WITHOUT, ""};
            }
            return fails("open", c.target, i);
        }
        if (c.kind == "fstat") {
            // The identity of what was just opened: without it the file
            // cannot be opened, or the new nodelist cannot be made.
            if (is_new_list(c))
                return fails("create", next_name(i), i);
            if (is_identity_of_opened(i))
                return expect(i - 1, error);
            // The previous nodelist's length, for the percentage alone.
            return {Expected::AS_WITHOUT, ""};
        }
        if (c.kind == "read")
            return fails("read", base_name(c.target), i);
        if (c.kind == "write")
            return fails("write", next_name(i), i);
        if (c.kind == "fsync") {
            if (c.target != dir_)
                return fails("write", next_name(i), i);
            if (error == EINVAL)  // a directory that cannot be synced has nothing to lose
                return {Expected::AS_WITHOUT, ""};
            return fails_named("write", i);
        }
        if (c.kind == "close") {
            // Closing what was only read, the directory after its sync, or
            // an empty unnamed file made to see whether one can be linked,
            // loses nothing.
            if (!is_new_list(c) || !written_since_naming(i))
                return {Expected::AS_WITHOUT, ""};
            return fails("write", next_name(i), i);
        }
        if (c.kind == "link") {
            if (is_naming(i))
                return fails("create", c.to, i);
            // Where an empty unnamed file cannot be linked, the hidden name
            // serves from the start; one taken since it was drawn is drawn again.
            if (!written_since_naming(i) || error == EEXIST)
                return {Expected::AS_WITHOUT, ""};
            return fails("create", next_name(i), i);
        }
        if (c.kind == "unlink") {
            if (!is_hidden(c.target))
                return {Expected::NAMES_KEPT, "Could not delete " + c.target + "."};
            // The hidden name goes once the new nodelist has its own; the
            // one removed before the new file is made is what a kill left.
            for (std::size_t j = i; j-- > 0;) {
                if (calls_[j].kind == "unlink" && is_hidden(calls_[j].target))
                    break;
                if (is_naming(j))
                    return {Expected::HIDDEN_STAYS, ""};
            }
            return fails("create", next_name(i), i);
        }
        // The look for hidden files that killed runs left, as soon as the
        // lock is held: what it cannot read stays for a later run.
        if (in_stale_scan(i))
            return {Expected::AS_WITHOUT, ""};
        // A search: the one begun last says what was looked for.
        std::size_t search = 0;
        for (std::size_t j = 0; j <= i; ++j)
            search += is_search_start(j) ? 1u : 0u;
        return fails("read", update_.searches.at(search - 1), i);
    }

    // Whether call i opens a nodediff in the middle of a search, to read its
    // first line: the search goes on once it is read and closed.
    bool is_candidate(std::size_t i) const
    {
        if (is_identity_of_opened(i))
            return is_candidate(i - 1);
        if (calls_[i].kind != "open")
            return false;
        for (std::size_t j = i + 1; j < calls_.size(); ++j) {
            const Call& c = calls_[j];
            if ((c.kind == "fstat" || c.kind == "read" || c.kind == "close") && base_name(c.target) == calls_[i].target)
                continue;
            return c.kind == "readdir" && c.target[0] == '/';
        }
        return false;
    }

    // How many new nodelists had their names before call i.
    std::size_t named_before(std::size_t i) const { return namings_before(i); }

    std::size_t searches() const
    {
        std::size_t n = 0;
        for (std::size_t j = 0; j < calls_.size(); ++j)
            n += is_search_start(j) ? 1u : 0u;
        return n;
    }

    // Whether the run looked for what killed runs left, once, right after
    // taking the lock.
    bool scans_for_stale_files() const
    {
        std::size_t n = 0;
        for (std::size_t j = 0; j < calls_.size(); ++j)
            n += is_stale_scan_start(j) ? 1u : 0u;
        return n == 1;
    }

private:
    // Whether call i takes the identity of the file the call before opened.
    bool is_identity_of_opened(std::size_t i) const
    {
        return calls_[i].kind == "fstat" && i > 0 && calls_[i - 1].kind == "open" &&
               base_name(calls_[i].target) == calls_[i - 1].target;
    }
    // A directory opened (not one of its entries read: those name the
    // directory by its whole path).
    bool opens_directory(std::size_t j) const { return calls_[j].kind == "readdir" && calls_[j].target[0] != '/'; }
    // The directory opened just after the lock (and the look at the lock's
    // permissions), for the stale files.
    bool is_stale_scan_start(std::size_t j) const
    {
        if (!opens_directory(j))
            return false;
        std::size_t k = j;
        while (k > 0 && calls_[k - 1].kind == "fstat" && ends_with(calls_[k - 1].target, ".lock"))
            --k;
        return k > 0 && calls_[k - 1].kind == "open" && ends_with(calls_[k - 1].target, ".lock");
    }
    bool is_search_start(std::size_t j) const { return opens_directory(j) && !is_stale_scan_start(j); }
    bool in_stale_scan(std::size_t i) const
    {
        for (std::size_t j = i + 1; j-- > 0;)
            if (opens_directory(j))
                return is_stale_scan_start(j);
        return false;
    }
    bool is_naming(std::size_t i) const { return calls_[i].kind == "link" && calls_[i].to[0] != '.'; }
    std::size_t namings_before(std::size_t i) const
    {
        std::size_t n = 0;
        for (std::size_t j = 0; j < i; ++j)
            n += is_naming(j) ? 1u : 0u;
        return n;
    }
    // Whether the new nodelist was written to between the last naming and call i.
    bool written_since_naming(std::size_t i) const
    {
        for (std::size_t j = i; j-- > 0 && !is_naming(j);)
            if (calls_[j].kind == "write" && is_new_list(calls_[j]))
                return true;
        return false;
    }
    // The name the new nodelist being written at call i is to get.
    std::string next_name(std::size_t i) const
    {
        for (std::size_t j = i; j < calls_.size(); ++j)
            if (is_naming(j))
                return calls_[j].to;
        return "?";
    }
    Expected fails(const std::string& verb, const std::string& name, std::size_t i) const
    {
        return {Expected::FAILS, "Could not " + verb + " " + name + ".", namings_before(i)};
    }
    // A failure after the naming: the step's new nodelist is the one last named.
    Expected fails_named(const std::string& verb, std::size_t i) const
    {
        std::size_t step = namings_before(i) - 1;
        for (std::size_t j = i; j-- > 0;)
            if (is_naming(j))
                return {Expected::FAILS, "Could not " + verb + " " + calls_[j].to + ".", step, true};
        return {Expected::FAILS, "?", step, true};
    }

    const std::vector<Call>& calls_;
    std::string dir_;
    const Update& update_;
};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Checks a run that met the failure against what it must end with.
void check_failed_run(const Update& u, const Clean& clean, const Reading& reading, std::size_t i,
                      const Expected& e, const RunResult& r, Files files)
{
    const std::string& clean_out = clean.result.out;
    switch (e.outcome) {
    case Expected::AS_WITHOUT:
        EXPECT_EQ(r.status, clean.result.status);
        EXPECT_EQ(r.out, clean_out);
        EXPECT_TRUE(files == u.final_state()) << "not the files of a run without the fault";
        return;
    case Expected::FAILS: {
        EXPECT_EQ(r.status, 1);
        // What a run without the fault shows up to a line's end, then the message.
        const std::string message = e.line + "\n" + e.why;
        std::size_t cut = r.out.size() >= message.size() ? r.out.size() - message.size() : 0;
        std::string shown = r.out.substr(0, cut);
        bool cut_at_line = shown.empty() || shown.back() == '\n';
        EXPECT_TRUE(r.out.substr(cut) == message && cut_at_line && clean_out.compare(0, cut, shown) == 0 &&
                    count_of(shown, " created.\n") == e.step)
            << "expected " << message << " after step " << e.step << ", shown:\n" << r.out;
        Files expected = u.state(e.step);
        // A new nodelist that replaced an entry under -F stays after a later failure.
        const std::string& made = u.lists[e.step + 1].first;
        if (e.named && e.step == 0 && u.stale.count(made) != 0)
            expected[made] = u.lists[1].second;
        // A hidden name whose removal failed may stay, empty, for the next run to remove.
        Files with_hidden = expected;
        with_hidden[HIDDEN] = "";
        bool hidden_stays = clean.calls[i].kind == "unlink" && files == with_hidden;
        EXPECT_TRUE(files == expected || hidden_stays) << "not the directory as at the start of step " << e.step;
        return;
    }
    case Expected::NAMES_KEPT: {
        EXPECT_EQ(r.status, 0);
        std::string line = e.line + "\n" + e.why;
        std::size_t at = r.out.find(line);
        std::string without = at == std::string::npos ? r.out : r.out.substr(0, at) + r.out.substr(at + line.size());
        EXPECT_TRUE(at != std::string::npos && without == clean_out && at >= 10 &&
                    r.out.compare(0, at, clean_out, 0, at) == 0 && r.out.rfind(" created.\n", at) == at - 10)
            << "expected " << line << " right after the verdict, shown:\n" << r.out;
        std::string kept = e.line.substr(std::string("Could not delete ").size());
        kept.pop_back();
        Files expected = u.final_state();
        expected[kept] = u.bytes_of(kept);
        EXPECT_TRUE(files == expected) << "the file that could not be deleted changed, or others stayed";
        return;
    }
    case Expected::HIDDEN_STAYS: {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, clean_out);
        Files expected = u.final_state();
        // It holds the list just named, whatever later steps of the run do.
        expected[HIDDEN] = u.lists.at(reading.named_before(i)).second;
        EXPECT_TRUE(files == expected) << "not the new nodelist, or the hidden name holds other bytes";
        return;
    }
    }
}

// The errors each kind of call may meet.
const std::vector<std::pair<std::string, std::vector<int>>> ERRORS = {
    {"open", {EACCES, EIO, ENOSPC, EMFILE, EEXIST, EINTR}},
    {"read", {EIO, EINTR}},
    {"write", {EIO, ENOSPC, EDQUOT, EINTR}},
    {"fsync", {EIO, ENOSPC, EINVAL, EINTR}},
    {"close", {EIO, ENOSPC, EINTR}},
    {"link", {EACCES, EEXIST, EIO, ENOSPC, EINTR}},
    {"unlink", {EACCES, EPERM, EIO, EINTR}},
    {"readdir", {EIO}},
    {"fstat", {EIO, EOVERFLOW}},
};

struct SweepCase {
    const char* name;
    Update (*update)(int lines);
    int lines;
    bool unnamed;
};

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each large enough that its nodelists and the packed files go through more
// than one 128 KB read or write.
const SweepCase SWEEP_CASES[] = {
    {"PlainMergeUnnamed", plain_merge, 3200, true},
    {"PlainMergeHidden", plain_merge, 3200, false},
    {"ForcedOverExistingUnnamed", forced_merge, 3200, true},
    {"ForcedOverExistingHidden", forced_merge, 3200, false},
    {"CatchUpChainUnnamed", catch_up_chain, 3200, true},
    {"CatchUpChainHidden", catch_up_chain, 3200, false},
    {"PackedNodediffUnnamed", packed_merge, 9600, true},
    {"PackedNodediffHidden", packed_merge, 9600, false},
    {"UnpackingChainUnnamed", unpacking_chain, 9600, true},
    {"UnpackingChainHidden", unpacking_chain, 9600, false},
};

// Fails call i of the clean run with each error that fits its kind, in a
// run of its own, and checks how each run ends.
void fail_each_way(const Update& u, const Clean& clean, const Reading& reading, std::size_t i,
                   const std::vector<std::string>& environment)
{
    const Call& call = clean.calls[i];
    for (const auto& [kind, errors] : ERRORS) {
        if (kind != call.kind)
            continue;
        for (int error : errors) {
            std::string fault = kind + ":" + std::to_string(call.n) + ":" + std::to_string(error);
            SCOPED_TRACE(fault + " on " + call.target + (call.to.empty() ? "" : " to " + call.to));
            ScratchDir dir;
            u.write_to(dir);
            RunOptions o;
            o.environment = environment;
            o.environment.push_back("SPLICER_FAULT=" + fault);
            RunResult r = run_splicer(dir.path(), u.args, "", o);
            ASSERT_LT(r.status, 128) << "ended by a signal";
            check_failed_run(u, clean, reading, i, reading.expect(i, error), r, listing(dir));
        }
    }
}

class SystemCallSweep : public testing::TestWithParam<SweepCase> {};

// Every call of every counted kind fails once, each in a run of its own,
// with the errors that fit it. The trace of a run without the fault tells
// what each call is for, and so which one message the failure must bring:
// the old files stay as they were and nothing stands under a new name that
// is not complete; or, where only an old file could not be deleted, a
// success that names it. An interrupted call is made again.
TEST_P(SystemCallSweep, EveryCallFailingOnce)
{
    const SweepCase& c = GetParam();
    const Update u = c.update(c.lines);
    const std::vector<std::string> environment = shim_environment(c.unnamed);
    const Clean clean = run_clean(u, environment);
    const Reading reading(clean, u);
    ASSERT_EQ(reading.searches(), u.searches.size()) << "the directory searches changed: say what each is for";
    EXPECT_TRUE(reading.scans_for_stale_files()) << "the look for what killed runs left moved";
    for (const auto& [kind, errors] : ERRORS) {
        EXPECT_GT(calls_of(clean, kind), 0) << kind << " is never called: the shim misses it";
    }
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        // A nodediff a search cannot open has a test of its own.
        if ((clean.calls[i].n % STRIDE == 0 || clean.calls[i].n == 1) && !reading.is_candidate(i))
            fail_each_way(u, clean, reading, i, environment);
    }
}

// In the trace of every run: the new nodelist is synced and closed after
// its last write and before it gets its name, and the directory is synced
// after the naming and before any old file goes.
TEST_P(SystemCallSweep, OnDiskBeforeNamedAndNamedBeforeTheOldFilesGo)
{
    const SweepCase& c = GetParam();
    const Update u = c.update(c.lines);
    const Clean clean = run_clean(u, shim_environment(c.unnamed));
    const std::vector<Call>& calls = clean.calls;
    std::size_t namings = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (calls[k].kind != "link" || calls[k].to[0] == '.')
            continue;
        ++namings;
        SCOPED_TRACE("naming " + calls[k].to);
        std::size_t last_write = 0;
        for (std::size_t j = 0; j < k; ++j)
            if (calls[j].kind == "write" && is_new_list(calls[j]))
                last_write = j;
        auto any_between = [&](std::size_t from, std::size_t to, const char* kind, auto pick) {
            for (std::size_t j = from + 1; j < to; ++j)
                if (calls[j].kind == kind && pick(calls[j]))
                    return true;
            return false;
        };
        auto on_new_list = [](const Call& call) { return is_new_list(call); };
        auto on_directory = [&](const Call& call) { return call.target == clean.dir; };
        EXPECT_TRUE(any_between(last_write, k, "fsync", on_new_list)) << "named before it was synced";
        EXPECT_TRUE(any_between(last_write, k, "close", on_new_list)) << "named before it was closed";
        std::size_t removal = k + 1;
        while (removal < calls.size() && !(calls[removal].kind == "unlink" && !is_hidden(calls[removal].target)))
            ++removal;
        EXPECT_TRUE(any_between(k, removal, "fsync", on_directory))
            << "the directory was not synced before the old files went";
    }
    EXPECT_EQ(namings, u.steps());
}

INSTANTIATE_TEST_SUITE_P(Faults, SystemCallSweep, testing::ValuesIn(SWEEP_CASES),
                         [](const testing::TestParamInfo<SweepCase>& p) { return p.param.name; });

// With -C, a nodediff that a search cannot open might be the one that names
// the nodelist: the chain stops with the reason, as for one whose first line
// cannot be read, instead of passing it over.
TEST(Faults, CatchUpCandidateThatCannotBeOpened)
{
    const Update u = catch_up_chain(100);
    const std::vector<std::string> environment = shim_environment(true);
    const Clean clean = run_clean(u, environment);
    const Reading reading(clean, u);
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i)
        if (reading.is_candidate(i)) {
            ++candidates;
            fail_each_way(u, clean, reading, i, environment);
        }
    EXPECT_GT(candidates, 0u);
}

// After a kill: every nodelist that was there is intact, or one made from
// it stands complete under its name; nothing stands under a name that is
// not complete; and the next run ends as a run without the kill, leaving
// only the old files the killed run had not yet removed. Once the last
// nodelist has its name the update is done: run again it is refused (with
// -C, up to date) and changes nothing but the hidden file, and -F, while the nodelist it came
// from is there, makes it again and clears what the kill left.
void check_after_kill(const Update& u, const ScratchDir& dir, const std::vector<std::string>& environment)
{
    const Files left = listing(dir);
    for (const auto& [name, bytes] : left)
        EXPECT_TRUE(name == HIDDEN || bytes == u.bytes_of(name)) << name << " is not complete, or changed";
    std::size_t newest = 0;
    bool any = false;
    for (std::size_t j = 0; j < u.lists.size(); ++j)
        if (left.count(u.lists[j].first) != 0) {
            newest = j;
            any = true;
        }
    ASSERT_TRUE(any) << "no nodelist left";
    for (std::size_t j = newest; j < u.steps(); ++j)
        EXPECT_EQ(left.count(u.diffs[j].first), 1u) << u.diffs[j].first << " is gone before its nodelist was made";
    RunOptions o;
    o.environment = environment;
    std::vector<std::string> args = u.args;
    std::size_t from = newest;
    if (newest == u.steps()) {
        // The last nodelist was made: the update again changes nothing; it
        // is refused, or with -C the list is up to date.
        RunResult again = run_splicer(dir.path(), u.args, "", o);
        bool catching_up = std::find(u.args.begin(), u.args.end(), "-C") != u.args.end();
        EXPECT_EQ(again.status, catching_up ? 0 : 1) << again.out;
        // What the kill left under the hidden name goes as soon as the lock
        // is held, whatever the run does next.
        Files refused = left;
        refused.erase(HIDDEN);
        // Up to date, the list supersedes every nodediff, and they go.
        if (catching_up)
            for (const auto& diff : u.diffs)
                refused.erase(diff.first);
        EXPECT_TRUE(listing(dir) == refused) << "a refused run changed the directory, or kept a hidden file";
        if (catching_up || left.count(u.lists[newest - 1].first) == 0)
            return;
        // With its nodelist still there, -F makes it again.
        args = {"-F"};
        from = newest - 1;
    }
    // Older lists the killed run left stay; the nodediffs that made lists
    // before are superseded, and the next run's sweep takes them.
    Files expected = u.final_state();
    for (std::size_t j = 0; j < from; ++j)
        if (left.count(u.lists[j].first) != 0)
            expected[u.lists[j].first] = left.at(u.lists[j].first);
    RunResult next = run_splicer(dir.path(), args, "", o);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(dir.files_but_lock() == expected) << "the next run did not end as a run without the kill";
}

const SweepCase KILL_CASES[] = {
    {"MergeUnnamed", plain_merge, 40000, true},
    {"MergeHidden", plain_merge, 40000, false},
    {"CatchUpChainUnnamed", catch_up_chain, 4000, true},
    {"CatchUpChainHidden", catch_up_chain, 4000, false},
};

// Kinds whose every call a kill comes before, and those it also comes
// just after; reads and searches change nothing, so a sample of them.
const char* const KILLED_BEFORE[] = {"open", "write", "fsync", "close", "link", "unlink"};
const char* const KILLED_AFTER[] = {"fsync", "close", "link", "unlink"};
constexpr long SAMPLED = 16;

class KillSweep : public testing::TestWithParam<SweepCase> {};

// A kill before (and after) each call of a run, through the shim's count:
// no moment of the run is left to chance.
TEST_P(KillSweep, KilledAtEveryCall)
{
    const SweepCase& c = GetParam();
    const Update u = c.update(c.lines);
    const std::vector<std::string> environment = shim_environment(c.unnamed);
    const Clean clean = run_clean(u, environment);
    // A line is some 60 bytes, and a write takes 128 KB of them.
    EXPECT_GT(calls_of(clean, "write"), c.lines / 2500)
        << "the new nodelist goes out in too few writes to kill between them";
    std::vector<std::string> kills;
    for (const Call& call : clean.calls) {
        std::string point = call.kind + ":" + std::to_string(call.n);
        auto among = [&](const auto& kinds) {
            return std::find(std::begin(kinds), std::end(kinds), call.kind) != std::end(kinds);
        };
        bool before = among(KILLED_BEFORE) ? call.n % STRIDE == 0 || call.n == 1 : call.n % (SAMPLED * STRIDE) == 1;
        if (before)
            kills.push_back(point);
        if (among(KILLED_AFTER))
            kills.push_back(point + ":after");
    }
    for (const std::string& kill : kills) {
        SCOPED_TRACE("killed at " + kill);
        ScratchDir dir;
        u.write_to(dir);
        RunOptions o;
        o.environment = environment;
        o.environment.push_back("SPLICER_FAULT_KILL=" + kill);
        RunResult r = run_splicer(dir.path(), u.args, "", o);
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;
        check_after_kill(u, dir, environment);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, KillSweep, testing::ValuesIn(KILL_CASES),
                         [](const testing::TestParamInfo<SweepCase>& p) { return p.param.name; });

// The number of the first call of a kind that the test picks in a clean run's trace.
template <class Pick>
long first_call(const Clean& clean, const std::string& kind, Pick pick)
{
    for (const Call& c : clean.calls)
        if (c.kind == kind && pick(c))
            return c.n;
    ADD_FAILURE() << "no such " << kind << " in the trace";
    return 0;
}

// A directory sync that the file system does not offer counts as done.
TEST(Faults, DirectorySyncUnsupportedCountsAsDone)
{
    const Update u = plain_merge(100);
    const std::vector<std::string> environment = shim_environment(true);
    const Clean clean = run_clean(u, environment);
    long sync = first_call(clean, "fsync", [&](const Call& c) { return c.target == clean.dir; });
    for (int error : {EINVAL, ENOTSUP, ENOSYS}) {
        SCOPED_TRACE(std::to_string(error));
        ScratchDir dir;
        u.write_to(dir);
        RunOptions o;
        o.environment = environment;
        o.environment.push_back("SPLICER_FAULT=fsync:" + std::to_string(sync) + ":" + std::to_string(error));
        RunResult r = run_splicer(dir.path(), u.args, "", o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, clean.result.out);
        EXPECT_TRUE(dir.files_but_lock() == u.final_state());
    }
}

// Options that run the program with the shim acting at its first write of
// the new nodelist, as a clean run's trace places it: `setting` names the
// act, `rest` is what follows the call's number.
RunOptions at_first_new_list_write(const std::vector<std::string>& environment, const Clean& clean,
                                   const std::string& setting, const std::string& rest = "")
{
    RunOptions o;
    o.environment = environment;
    o.environment.push_back(setting + "=write:" + std::to_string(first_call(clean, "write", is_new_list)) + rest);
    return o;
}

// Runs the update in both ways of making the new nodelist, held by the
// shim at its first write of it: `while_held` looks at the directory then;
// continued, the run must end exactly as it does alone.
template <typename WhileHeld>
void hold_at_first_new_list_write(const Update& u, WhileHeld while_held)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden");
        const std::vector<std::string> environment = shim_environment(unnamed);
        const Clean clean = run_clean(u, environment);
        ScratchDir dir;
        u.write_to(dir);
        const RunOptions o = at_first_new_list_write(environment, clean, "SPLICER_FAULT_STOP");
        Started run = start_splicer(dir.path(), u.args, "", o);
        RunResult r;
        if (!wait_until_stopped(run, &r)) {
            ADD_FAILURE() << "ended without stopping: " << r.status;
            continue;
        }
        while_held(dir, environment, unnamed);
        kill(run.pid, SIGCONT);
        r = finish_splicer(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, clean.result.out);
        EXPECT_TRUE(dir.files_but_lock() == u.final_state());
    }
}

// Held at its first write of the new nodelist, a run shows nothing new
// under any name but the hidden one; continued, it goes on to its end.
TEST(Faults, StoppedAtItsFirstWriteOfTheNewNodelist)
{
    const Update u = plain_merge(100);
    hold_at_first_new_list_write(u, [&u](const ScratchDir& dir, const std::vector<std::string>&, bool unnamed) {
        Files held = u.state(0);
        if (!unnamed)
            held[HIDDEN] = "";  // made, and nothing written to it yet
        EXPECT_TRUE(listing(dir) == held);
    });
}

// Two runs at once: while the first is held at its first write of the new
// nodelist, a second waits for it; held longer than the wait's bound, the
// second says that the family is being updated, touches nothing and fails;
// the first then ends exactly as alone.
TEST(Faults, TwoRunsAtOnce)
{
    const Update u = plain_merge(100);
    hold_at_first_new_list_write(u, [&u](const ScratchDir& dir, const std::vector<std::string>& environment, bool) {
        const Files held = dir.files();
        RunOptions second_options;
        second_options.environment = environment;
        // Its clock moves 61 seconds a reading: the wait's bound passes at once.
        second_options.environment.push_back("SPLICER_CLOCK_STEP=61000000000");
        RunResult second = run_splicer(dir.path(), u.args, "", second_options);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, BANNER + std::string("NODELIST.* is being updated by another run; waiting.\n"
                                                   "NODELIST.* is being updated by another run.\n"));
        EXPECT_TRUE(dir.files() == held) << "the second run changed the directory";
    });
}

// The lock cannot be had where its name is a link (never followed).
void lock_unavailable(const ScratchDir& dir)
{
    ASSERT_EQ(symlink("nowhere", (dir.path() + "/" + LOCK_FILE).c_str()), 0);
}

// The new nodelist's line in a clean run's transcript, replaced by `line`.
std::string with_verdict(const std::string& clean_out, const std::string& line)
{
    const std::string created = "NODELIST.088 created.\n";
    std::size_t at = clean_out.rfind(created);
    return at == std::string::npos ? "?" : clean_out.substr(0, at) + line + "\n" + clean_out.substr(at + created.size());
}

// Two runs at once where the lock cannot be had and files cannot be made
// without a name: each writes under a hidden name with its host, process
// id and a random part. While the first is held at its first write of the new nodelist, a
// second makes it, leaves the first one's file alone and removes the old
// files; the first then finds the new name taken, says so, and leaves
// nothing behind.
TEST(Faults, TwoUnlockedRunsAtOnce)
{
    const Update u = plain_merge(100);
    const std::vector<std::string> environment = shim_environment(false);
    const Clean clean = run_clean(u, environment, lock_unavailable);
    ScratchDir dir;
    u.write_to(dir);
    lock_unavailable(dir);
    Started first = start_splicer(dir.path(), u.args, "", at_first_new_list_write(environment, clean, "SPLICER_FAULT_STOP"));
    RunResult r;
    ASSERT_TRUE(wait_until_stopped(first, &r)) << "ended without stopping: " << r.status;
    char host[65] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string first_hidden;
    for (const auto& [name, bytes] : dir.files())
        if (is_hidden(name))
            first_hidden = name;
    const std::string own = ".NODELIST." + std::string(host) + "." + std::to_string(first.pid) + ".";
    EXPECT_TRUE(first_hidden.rfind(own, 0) == 0 && first_hidden.size() == own.size() + 12) << first_hidden;
    EXPECT_TRUE(dir.files() == [&] { Files f = u.state(0); f[first_hidden] = ""; return f; }());
    RunOptions o;
    o.environment = environment;
    RunResult second = run_splicer(dir.path(), u.args, "", o);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, clean.result.out);
    Files after_second = u.final_state();
    after_second[first_hidden] = "";
    EXPECT_TRUE(dir.files() == after_second) << "the second run did not make the list, or touched the first one's file";
    kill(first.pid, SIGCONT);
    r = finish_splicer(first);
    EXPECT_EQ(r.status, 1);
    // The name is taken: the link that would give it fails.
    EXPECT_EQ(r.out, with_verdict(clean.result.out, "Could not create NODELIST.088.\n(File exists)"));
    EXPECT_TRUE(dir.files() == u.final_state());
}

// A run that cannot open the lock (its user may not) writes beside a run
// that holds it: while the first is held at its first write of the new
// list, or closed just before its naming, the locked run makes the
// list and leaves the first one's hidden file alone, as the first holds
// its flock throughout (and its process lives); the first then finds the
// name taken and leaves nothing behind.
TEST(Faults, UnlockedRunBesideALockedOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user who may not open the lock";
    const Update u = plain_merge(100);
    const std::vector<std::string> environment = shim_environment(false);
    const Clean clean = run_clean(u, environment, lock_unavailable);
    long naming = 0;  // the link that names the new list, once it is closed
    for (const Call& c : clean.calls)
        if (naming == 0 && c.kind == "link" && c.to[0] != '.')
            naming = c.n;
    for (bool at_naming : {false, true}) {
        SCOPED_TRACE(at_naming ? "held at its naming" : "held at its first write");
        ScratchDir dir;
        u.write_to(dir);
        dir.write(LOCK_FILE, "");
        ASSERT_EQ(chmod((dir.path() + "/" + LOCK_FILE).c_str(), 0600), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        RunOptions held = at_first_new_list_write(environment, clean, "SPLICER_FAULT_STOP");
        if (at_naming) {
            held.environment = environment;
            held.environment.push_back("SPLICER_FAULT_STOP=link:" + std::to_string(naming));
        }
        held.unprivileged = true;
        Started first = start_splicer(dir.path(), u.args, "", held);
        RunResult r;
        ASSERT_TRUE(wait_until_stopped(first, &r)) << "ended without stopping: " << r.status << r.out;
        std::string first_hidden;
        for (const auto& [name, bytes] : dir.files_but_lock())
            if (is_hidden(name))
                first_hidden = name;
        ASSERT_FALSE(first_hidden.empty()) << "the first run's hidden file is not there";
        RunResult second = run_splicer(dir.path(), u.args);
        EXPECT_EQ(second.status, 0);
        Files after_second = u.final_state();
        after_second[first_hidden] = at_naming ? u.lists.back().second : "";
        EXPECT_TRUE(dir.files_but_lock() == after_second)
            << "the locked run did not make the list, or removed the first one's file";
        kill(first.pid, SIGCONT);
        r = finish_splicer(first);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, with_verdict(clean.result.out, "Could not create NODELIST.088.\n(File exists)"));
        EXPECT_TRUE(dir.files_but_lock() == u.final_state());
    }
}

// Another file put under the hidden name after the last write never gets
// the new nodelist's name (nor, with -F, the entry's): the run says it
// could not create the list, deletes nothing, and leaves the file that is
// not its own where it stands.
TEST(Faults, AForeignFileUnderTheHiddenNameIsNotNamed)
{
    for (Update (*update)(int) : {plain_merge, forced_merge})
        for (bool unnamed : {true, false}) {
            const Update u = update(100);
            SCOPED_TRACE((u.args.empty() ? "plain, " : "-F, ") + std::string(unnamed ? "unnamed" : "hidden"));
            const std::vector<std::string> environment = shim_environment(unnamed);
            const Clean clean = run_clean(u, environment);
            // The new nodelist's close before its naming: the hidden name is
            // its own by then, and is checked next.
            long close = 0;
            for (const Call& c : clean.calls) {
                if (c.kind == "link" && c.to[0] != '.')
                    break;
                if (c.kind == "close" && is_new_list(c))
                    close = c.n;
            }
            ScratchDir dir;
            u.write_to(dir);
            dir.write("foreign", "not the run's");
            RunOptions o;
            o.environment = environment;
            o.environment.push_back("SPLICER_FAULT_SWAP=close:" + std::to_string(close) + ":=:foreign");
            RunResult r = run_splicer(dir.path(), u.args, "", o);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, with_verdict(clean.result.out, "Could not create NODELIST.088."));
            Files expected = u.state(0);
            expected[HIDDEN] = "not the run's";
            EXPECT_TRUE(listing(dir) == expected);
        }
}

// A mailer drops a fresh nodediff under the chosen one's name during the
// Runs `u` in `dir`, its files written there, with a fresh nodediff put in
// place of NODEDIFF.088 at the new list's first write.
RunResult run_with_nodediff_replaced(const Update& u, const std::vector<std::string>& environment,
                                     const Clean& clean, const ScratchDir& dir)
{
    u.write_to(dir);
    dir.write("fresh", "a fresh nodediff");
    const RunOptions o = at_first_new_list_write(environment, clean, "SPLICER_FAULT_SWAP", ":NODEDIFF.088:fresh");
    return run_splicer(dir.path(), u.args, "", o);
}

// run: the run reads the one it opened, and after its success the fresh
// one stays, named on the screen, and the status stays 0.
TEST(Faults, OldFileReplacedDuringTheRunStays)
{
    const Update u = plain_merge(100);
    const std::vector<std::string> environment = shim_environment(true);
    const Clean clean = run_clean(u, environment);
    ScratchDir dir;
    RunResult r = run_with_nodediff_replaced(u, environment, clean, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, clean.result.out + "NODEDIFF.088 changed during the run; it stays.\n");
    Files expected = u.final_state();
    expected["NODEDIFF.088"] = "a fresh nodediff";
    EXPECT_TRUE(dir.files_but_lock() == expected);
}

// The log names what went and what stayed, and why.
TEST(Faults, OldFileReplacedDuringTheRunIsLoggedAsKept)
{
    ScratchDir logs;
    const std::string log = logs.path() + "/splicer.log";
    Update u = plain_merge(100);
    u.args = {"-qL", log};
    const std::vector<std::string> environment = shim_environment(true);
    const Clean clean = run_clean(u, environment);
    ASSERT_EQ(unlink(log.c_str()), 0);
    ScratchDir dir;
    RunResult r = run_with_nodediff_replaced(u, environment, clean, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "NODEDIFF.088 changed during the run; it stays.\n");
    const std::string written = read_file(log);
    EXPECT_NE(written.find("] deleted NODELIST.081\n"), std::string::npos) << written;
    EXPECT_NE(written.find("] kept NODEDIFF.088: changed during the run\n- "), std::string::npos) << written;
    EXPECT_EQ(written.find("deleted NODEDIFF.088"), std::string::npos) << written;
}

// A nodediff dropped over the chosen one just before it is opened is the
// one the run reads.
TEST(Faults, SwappedJustBeforeItsOpen)
{
    const Update u = plain_merge(100);
    const std::string fresh =
        make_nodediff(header_line(81, reference_crc(body_of(100))), header_line(88, reference_crc(body_of(99))), "C99\r\n");
    const std::vector<std::string> environment = shim_environment(true);
    const Clean clean = run_clean(u, environment);
    long open = first_call(clean, "open", [](const Call& c) { return c.target == "NODEDIFF.088"; });
    ScratchDir dir;
    u.write_to(dir);
    dir.write("fresh", fresh);
    RunOptions o;
    o.environment = environment;
    o.environment.push_back("SPLICER_FAULT_SWAP=open:" + std::to_string(open) + ":NODEDIFF.088:fresh");
    RunResult r = run_splicer(dir.path(), u.args, "", o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.files_but_lock() == (Files{{"NODELIST.088", make_nodelist(88, body_of(99))}}));
}

// Whether `made` is the first lines of `full`, perhaps followed by the
// start of the next line, as it came or with its line end mended.
bool is_cut_of(const std::string& made, const std::string& full)
{
    std::size_t k = 0;
    for (std::size_t end = full.find('\n'); end != std::string::npos; end = full.find('\n', k)) {
        if (made.compare(k, end + 1 - k, full, k, end + 1 - k) != 0)
            break;
        k = end + 1;
    }
    std::string rest = made.substr(k);
    if (rest.empty())
        return true;
    std::string start = ends_with(rest, "\r\n") ? rest.substr(0, rest.size() - 2) : rest;
    std::size_t line_end = full.find('\n', k);
    return start.size() < (line_end == std::string::npos ? full.size() : line_end + 1) - k &&
           full.compare(k, start.size(), start) == 0;
}

// A typical nodediff cut short at every line's end and at points inside
// its lines. The run either makes the exact new nodelist, or fails with
// both old files as they were; a merge that ran leaves what a wrong
// checksum leaves, and nothing stays hidden.
TEST(Faults, NodediffCutShortAnywhere)
{
    auto line = [](int i) { return node_line(i, 0); };
    auto lines = [&](int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i)
            text += line(i);
        return text;
    };
    const std::string added1 = ",31,Node_New,New_Town,New_Sysop,1-555-0131,9600,CM\r\n";
    const std::string added2 = ",32,Node_Newer,New_Town,New_Sysop,1-555-0132,2400\r\n";
    const std::string changed = ",13,Node_Moved,Other_Town,Some_Sysop,1-555-0113,9600,CM,XA\r\n";
    const std::string old_body = lines(1, 30);
    const std::string new_body = lines(1, 3) + added1 + added2 + lines(5, 12) + changed + lines(15, 30);
    const std::string old_list = make_nodelist(81, old_body);
    const std::string made = make_nodelist(88, new_body);
    const std::string diff = make_nodediff(header_line(81, reference_crc(old_body)), header_line(88, reference_crc(new_body)),
                                           "C3\r\nD1\r\nA2\r\n" + added1 + added2 + "C8\r\nD2\r\nA1\r\n" + changed + "C16\r\n");
    const std::string improper = ";A This nodelist file has an improper CRC!\r\n\x1a";
    std::vector<std::size_t> cuts = {0};
    for (std::size_t start = 0, end; (end = diff.find('\n', start)) != std::string::npos; start = end + 1)
        for (std::size_t cut : {start + 1, (start + end) / 2, end - 1, end, end + 1})
            if (cut > start && cut <= diff.size() && (cuts.empty() || cut > cuts.back()))
                cuts.push_back(cut);
    for (std::size_t cut : cuts) {
        const std::string cut_diff = diff.substr(0, cut);
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes: ..." + cut_diff.substr(cut > 20 ? cut - 20 : 0));
        ScratchDir dir;
        dir.write("NODELIST.081", old_list);
        dir.write("NODEDIFF.088", cut_diff);
        RunResult r = run_splicer(dir.path(), {});
        Files files = dir.files_but_lock();
        if (r.status == 0) {
            EXPECT_TRUE(files == (Files{{"NODELIST.088", made}})) << "a success with a wrong nodelist";
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(files["NODELIST.081"] == old_list && files["NODEDIFF.088"] == cut_diff) << "an old file changed";
        for (const auto& [name, bytes] : files)
            EXPECT_TRUE(name == "NODELIST.081" || name == "NODEDIFF.088" || name == "NODELIST.088.bad")
                << name << " left";
        // Nothing is made when the pair does not match, or when nothing
        // below the new header was written; an improper list never takes
        // the list's name.
        if (files.count("NODELIST.088.bad") == 0) {
            EXPECT_TRUE(r.out.find(" doesn't match ") != std::string::npos ||
                        r.out.find("This nodelist file has no lines below its header.") != std::string::npos)
                << r.out;
            continue;
        }
        const std::string& got = files["NODELIST.088.bad"];
        EXPECT_TRUE(ends_with(got, improper) && is_cut_of(got.substr(0, got.size() - improper.size()), made))
            << "not the start of the new nodelist with the improper-CRC line and 0x1A last:\n" << got;
        EXPECT_NE(r.out.find("This nodelist file has an improper CRC."), std::string::npos) << r.out;
    }
}

} // namespace
