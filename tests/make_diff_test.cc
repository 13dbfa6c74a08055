// Option M end to end: nodediffs made from pairs of lists, merged back by
// the program and by the model, and the refusals, each with what stays.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archives.h"
#include "model/model.h"
#include "support.h"

namespace {

using Lines = std::vector<std::string>;

std::string node_line(Rng& r, const char* keyword, int number)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s,%d,Node_%d_%d,Town_%d,Sysop_%d,1-555-%04d,33600,CM,XA\r\n", keyword,
                  number, r.below(100000), r.below(100), r.below(500), r.below(1000), r.below(10000));
    return line;
}

// A body of nets: a host line, then its nodes.
Lines make_body(Rng& r, int lines)
{
    Lines body = {";S\r\n", ";S A test list.\r\n"};
    for (int net = 100; static_cast<int>(body.size()) < lines; ++net) {
        body.push_back(node_line(r, "Host", net));
        for (int node = 1, n = 5 + r.below(40); node <= n && static_cast<int>(body.size()) < lines; ++node)
            body.push_back(node_line(r, "", node));
    }
    return body;
}

std::string joined(const Lines& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l;
    return s;
}

// A list of the day, its header announcing the checksum of the body as a
// merge would write it.
std::string list_of(int day, const Lines& body, bool end_mark = true)
{
    // The body as a merge writes it, piece by piece as the merge reads it.
    std::string merged = model_merged_form(";\r\n" + joined(body));
    merged = merged.substr(3, merged.size() - 4);
    char header[96];
    std::snprintf(header, sizeof header, ";A Test Nodelist for day %03d -- Day number %03d : %05u\r\n", day, day,
                  static_cast<unsigned>(reference_crc(merged)));
    return header + joined(body) + (end_mark ? "\x1a" : "");
}

// Some changes a week: nodes leave, change and join.
Lines weekly(Rng& r, Lines body, int changes)
{
    for (int i = 0; i < changes; ++i) {
        auto at = static_cast<std::size_t>(2 + r.below(static_cast<int>(body.size()) - 2));
        switch (r.below(3)) {
        case 0:
            body.erase(body.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 1:
            body[at] = node_line(r, "", 1 + r.below(60));
            break;
        default:
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), node_line(r, "", 60 + r.below(60)));
        }
    }
    return body;
}

// Whole nets moved elsewhere in the list.
Lines reordered(Rng& r, Lines body, int moves)
{
    for (int i = 0; i < moves; ++i) {
        std::size_t from = 2 + static_cast<std::size_t>(r.below(static_cast<int>(body.size()) - 2));
        while (from < body.size() && body[from].rfind("Host", 0) != 0)
            ++from;
        std::size_t to = from + 1;
        while (to < body.size() && body[to].rfind("Host", 0) != 0)
            ++to;
        if (from >= body.size())
            continue;
        Lines net(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(to));
        body.erase(body.begin() + static_cast<std::ptrdiff_t>(from), body.begin() + static_cast<std::ptrdiff_t>(to));
        std::size_t at = 2 + static_cast<std::size_t>(r.below(static_cast<int>(body.size()) - 2));
        while (at < body.size() && body[at].rfind("Host", 0) != 0)
            ++at;
        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), net.begin(), net.end());
    }
    return body;
}

std::string name_of(int day)
{
    char name[16];
    std::snprintf(name, sizeof name, "NODELIST.%03d", day);
    return name;
}

std::string diff_name_of(int day)
{
    char name[16];
    std::snprintf(name, sizeof name, "NODEDIFF.%03d", day);
    return name;
}

// The commands of a nodediff after its first line: letter and count, with
// the lines each A adds skipped.
struct Command {
    char letter;
    long count;
};

std::vector<Command> commands_of(const std::string& diff, std::vector<std::string>* added = nullptr)
{
    std::vector<Command> out;
    std::size_t at = diff.find('\n') + 1;
    auto line = [&] {
        std::size_t end = diff.find('\n', at);
        std::string l = diff.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? diff.size() : end + 1;
        return l;
    };
    while (at < diff.size()) {
        std::string l = line();
        Command c{l[0], std::strtol(l.c_str() + 1, nullptr, 10)};
        out.push_back(c);
        if (c.letter == 'A')
            for (long i = 0; i < c.count; ++i) {
                std::string a = line();
                if (added != nullptr)
                    added->push_back(a);
            }
    }
    return out;
}

// The size of the same runs written a line a command: C1, D1, A1 and its line.
std::size_t line_by_line_size(const std::string& diff)
{
    std::vector<std::string> added;
    std::vector<Command> cs = commands_of(diff, &added);
    std::size_t size = diff.find('\n') + 1;
    for (const Command& c : cs)
        size += static_cast<std::size_t>(c.count) * 4;
    for (const std::string& a : added)
        size += a.size();
    return size;
}

// The length of the shortest edit script between two bodies, as lines the
// merge writes: Myers' greedy search, plainly.
long shortest_edits(const Lines& a, const Lines& b)
{
    Lines x, y;
    for (const std::string& l : a)
        x.push_back(model_normalize(l));
    for (const std::string& l : b)
        y.push_back(model_normalize(l));
    const long n = static_cast<long>(x.size()), m = static_cast<long>(y.size());
    std::vector<long> v(static_cast<std::size_t>(2 * (n + m) + 3), 0);
    const long off = n + m + 1;
    for (long d = 0; d <= n + m; ++d)
        for (long k = -d; k <= d; k += 2) {
            long i = k == -d || (k != d && v[static_cast<std::size_t>(off + k - 1)] < v[static_cast<std::size_t>(off + k + 1)])
                         ? v[static_cast<std::size_t>(off + k + 1)]
                         : v[static_cast<std::size_t>(off + k - 1)] + 1;
            long j = i - k;
            while (i < n && j < m && x[static_cast<std::size_t>(i)] == y[static_cast<std::size_t>(j)]) {
                ++i;
                ++j;
            }
            v[static_cast<std::size_t>(off + k)] = i;
            if (i >= n && j >= m)
                return d;
        }
    return n + m;
}

struct Made {
    RunResult run;
    std::string diff;
    std::map<std::string, std::string> files;
};

// Runs -M on the two lists in a fresh directory.
Made make_in(const std::string& old_list, int old_day, const std::string& new_list, int new_day,
             const std::vector<std::string>& options = {})
{
    ScratchDir d;
    d.write(name_of(old_day), old_list);
    d.write(name_of(new_day), new_list);
    std::vector<std::string> args = options;
    args.insert(args.begin(), "-M");
    args.push_back(name_of(old_day));
    args.push_back(name_of(new_day));
    Made m;
    m.run = run_splicer(d.path(), args);
    m.files = d.files();
    auto it = m.files.find(diff_name_of(new_day));
    if (it != m.files.end())
        m.diff = it->second;
    return m;
}

std::string rows(int old_day, int new_day)
{
    return std::string(BANNER) + "Previous nodelist file... " + name_of(old_day) +
           "\n     New nodelist file... " + name_of(new_day) + "\nCreating nodediff file... " +
           diff_name_of(new_day) + "\n\n";
}

// The made nodediff, merged by the program and by the model, gives NEW as
// a merge writes it; and it is no longer than the same runs a line a
// command. Returns it.
std::string expect_round_trip(const std::string& old_list, int old_day, const std::string& new_list, int new_day)
{
    Made m = make_in(old_list, old_day, new_list, new_day);
    EXPECT_EQ(m.run.status, 0) << m.run.out;
    EXPECT_EQ(m.run.out, rows(old_day, new_day) + diff_name_of(new_day) + " created.\n");
    const std::string expected = model_merged_form(new_list);
    EXPECT_EQ(model_make(old_list, old_day, new_list, new_day), ModelMake::MADE);
    ModelMerge model = model_merge(old_list, m.diff, old_day);
    EXPECT_TRUE(model.paired);
    EXPECT_TRUE(model.made == expected) << "the model's merge of the made nodediff";
    EXPECT_EQ(m.diff.find('\x1a'), std::string::npos);
    EXPECT_LE(m.diff.size(), line_by_line_size(m.diff));
    for (const Command& c : commands_of(m.diff))
        EXPECT_LE(c.count, 32767);

    ScratchDir merge;
    merge.write(name_of(old_day), old_list);
    merge.write(diff_name_of(new_day), m.diff);
    RunResult r = run_splicer(merge.path(), {"-q"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(merge.path() + "/" + name_of(new_day)) == expected) << "Splicer's merge of the made nodediff";
    return m.diff;
}

// Drops and adds of a made nodediff, OLD's first line and NEW's left out.
long edits_of(const std::string& diff)
{
    long edits = 0;
    for (const Command& c : commands_of(diff))
        if (c.letter != 'C')
            edits += c.count;
    return edits - 2;
}

TEST(MakeDiff, WeeklyChangesGiveTheShortestScript)
{
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Rng r{seed * 7919};
        Lines old_body = make_body(r, 4000);
        Lines new_body = weekly(r, old_body, 100);
        std::string diff = expect_round_trip(list_of(36, old_body), 36, list_of(43, new_body), 43);
        // The made script leaves out the drops at the very end.
        EXPECT_LE(edits_of(diff), shortest_edits(old_body, new_body));
    }
}

TEST(MakeDiff, WeeklySizeListGivesTheShortestScript)
{
    Rng r{40000};
    Lines old_body = make_body(r, 40000);
    Lines new_body = weekly(r, old_body, 1000);
    std::string diff = expect_round_trip(list_of(36, old_body), 36, list_of(43, new_body), 43);
    EXPECT_LE(edits_of(diff), shortest_edits(old_body, new_body));
    // No longer than replacing every line either.
    EXPECT_LT(diff.size(), joined(new_body).size());
}

TEST(MakeDiff, ReorderedNetsYearsTurnAndEightBitComments)
{
    Rng r{5};
    Lines body = make_body(r, 3000);
    expect_round_trip(list_of(36, body), 36, list_of(43, reordered(r, body, 12)), 43);
    // The turn of the year: from day 358 to day 001.
    expect_round_trip(list_of(358, body), 358, list_of(1, weekly(r, body, 30)), 1);
    Lines eight = weekly(r, body, 20);
    eight.insert(eight.begin() + 1, ";S M\xc3\xbcnchen, K\xf8" "benhavn, \x8e\x99\r\n");
    eight.insert(eight.begin() + 500, ";A \xe9t\xe9 \xb0\xb1\xb2\r\n");
    expect_round_trip(list_of(36, body), 36, list_of(43, eight), 43);
}

TEST(MakeDiff, LinesAsTheMergeWritesThem)
{
    Rng r{11};
    Lines body = make_body(r, 300);
    // OLD with LF line ends, trailing blanks, a line over 255 bytes and no 0x1A.
    Lines old_body = body;
    old_body[10] = "Pvt,7,Blanks   \n";
    old_body[20] = ";S " + std::string(400, 'x') + "\r\n";
    old_body[30] = ";S" + std::string(254, 'y') + "\n";
    // NEW with a NUL in a line, a line of 254 bytes and LF, and a last
    // line of 255 bytes without a line end.
    Lines new_body = weekly(r, body, 10);
    new_body[40] = std::string("Pvt,9,Null\0after\r\n", 18);
    new_body[50] = ";S" + std::string(252, 'z') + "\n";
    new_body.push_back(";S" + std::string(253, 'w'));
    expect_round_trip(list_of(36, old_body, false), 36, list_of(43, new_body, false), 43);
}

TEST(MakeDiff, VeryManyChanges)
{
    Rng r{17};
    Lines old_body = make_body(r, 30000);
    // Every other line changed, and a list with nothing in common.
    Lines half = old_body;
    for (std::size_t i = 2; i < half.size(); i += 2)
        half[i] = node_line(r, "", 1 + r.below(60));
    expect_round_trip(list_of(36, old_body), 36, list_of(43, half), 43);
    expect_round_trip(list_of(36, old_body), 36, list_of(43, make_body(r, 20000)), 43);
}

TEST(MakeDiff, TheSameListGivesADropAnAddAndACopy)
{
    Rng r{3};
    Lines body = make_body(r, 40000);
    std::string list = list_of(43, body);
    ScratchDir d;
    d.write("NODELIST.043", list);
    RunResult run = run_splicer(d.path(), {"-M", "NODELIST.043", "NODELIST.043"});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string header = list.substr(0, list.find('\n') + 1);
    // A run longer than 32,767 lines is split, for appliers with 16-bit counts.
    EXPECT_EQ(read_file(d.path() + "/NODEDIFF.043"), header + "D1\r\nA1\r\n" + header + "C32767\r\nC7233\r\n");
}

// Packed lists are read as their members: the nodediff takes the new
// member's day, and the packed files stay.
TEST(MakeDiff, PackedLists)
{
    Rng r{47};
    Lines body = make_body(r, 2000);
    const std::string old_list = list_of(36, body), new_list = list_of(43, weekly(r, body, 40));
    ScratchDir d;
    d.write("NODELIST.Z36", zip_of("NODELIST.036", old_list));
    d.write("nodelist.z43", seven_zip_of("NODELIST.043", new_list));
    RunResult run = run_splicer(d.path(), {"-M", "NODELIST.Z36", "nodelist.z43"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, BANNER + std::string("Previous nodelist file... NODELIST.Z36\n     New nodelist file... "
                                            "nodelist.z43\nCreating nodediff file... NODEDIFF.043\n\n"
                                            "NODEDIFF.043 created.\n"));
    EXPECT_TRUE(model_merge(old_list, read_file(d.path() + "/NODEDIFF.043"), 36).made == model_merged_form(new_list));
    EXPECT_EQ(d.files().size(), 3u);
}

// Refusals: the message, status 1, and nothing made.
struct Refusal {
    const char* name;
    std::string old_list;
    std::string new_list;
    std::string shown;
    ModelMake model;
};

TEST(MakeDiff, Refusals)
{
    Rng r{23};
    Lines body = make_body(r, 50);
    std::string good_old = list_of(36, body), good_new = list_of(43, weekly(r, body, 5));
    std::string bad_crc = good_new;
    bad_crc[bad_crc.size() - 5] ^= 1;
    Lines long_body = body;
    long_body[7] = ";S" + std::string(254, 'v') + "\r\n";  // 256 bytes with its line end
    const std::string fails = " fails its own CRC check.\n";
    const std::vector<Refusal> cases = {
        {"NewWithoutNodes", good_old, list_of(43, {}), "NODELIST.043" + fails, ModelMake::NEW_FAILS},
        {"NewOfOneLine", good_old, ";A Test Nodelist -- Day number 043 : 00000\r\n", "NODELIST.043" + fails,
         ModelMake::NEW_FAILS},
        {"OldFailsItsCheck", good_old.substr(0, good_old.size() - 30), good_new, "NODELIST.036" + fails,
         ModelMake::OLD_FAILS},
        {"NewFailsItsCheck", good_old, bad_crc, "NODELIST.043" + fails, ModelMake::NEW_FAILS},
        {"OldNamesAnotherDay", list_of(35, body), good_new, "NODELIST.036 does not name its own day.\n",
         ModelMake::OLD_NO_DAY},
        {"NewNamesAnotherDay", good_old, list_of(44, body), "NODELIST.043 does not name its own day.\n",
         ModelMake::NEW_NO_DAY},
        {"NewWithALongLine", good_old, list_of(43, long_body),
         "Could not make NODEDIFF.043.\n(NODELIST.043 has a line longer than 255 bytes)\n",
         ModelMake::NEW_LONG_LINE},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Made m = make_in(c.old_list, 36, c.new_list, 43);
        EXPECT_EQ(m.run.status, 1);
        EXPECT_EQ(m.run.out, BANNER + c.shown);
        EXPECT_EQ(m.files.count("NODEDIFF.043"), 0u);
        EXPECT_EQ(m.files.size(), 2u) << "nothing else is left";
        EXPECT_EQ(model_make(c.old_list, 36, c.new_list, 43), c.model);
    }
}

// A list whose checksum holds only for its lines as they stand (a trailing
// blank the merge strips): no merge gives it with a matching checksum.
TEST(MakeDiff, ANewListNoMergeGivesIsRefused)
{
    Rng r{29};
    Lines body = make_body(r, 50);
    Lines blanks = body;
    blanks[9] = "Pvt,3,Blank  \r\n";
    char header[96];
    std::snprintf(header, sizeof header, ";A Test Nodelist for day 043 -- Day number 043 : %05u\r\n",
                  static_cast<unsigned>(reference_crc(joined(blanks))));
    std::string new_list = header + joined(blanks) + "\x1a";
    Made m = make_in(list_of(36, body), 36, new_list, 43);
    EXPECT_EQ(m.run.status, 1);
    EXPECT_EQ(m.run.out, rows(36, 43) + "Could not make NODEDIFF.043.\n");
    EXPECT_EQ(m.files.count("NODEDIFF.043"), 0u);
    EXPECT_EQ(model_make(list_of(36, body), 36, new_list, 43), ModelMake::NOT_PROVEN);
}

TEST(MakeDiff, ATakenNameIsRefusedOrReplacedWithF)
{
    Rng r{31};
    Lines body = make_body(r, 50);
    std::string old_list = list_of(36, body), new_list = list_of(43, weekly(r, body, 5));
    ScratchDir d;
    d.write("NODELIST.036", old_list);
    d.write("NODELIST.043", new_list);
    d.write("NODEDIFF.043", "older");
    RunResult r1 = run_splicer(d.path(), {"-M", "NODELIST.036", "NODELIST.043"});
    EXPECT_EQ(r1.status, 1);
    EXPECT_EQ(r1.out, BANNER + std::string("NODEDIFF.043 already exists.\n\nUse the \"-F\" option to force an update.\n"));
    EXPECT_EQ(read_file(d.path() + "/NODEDIFF.043"), "older");
    RunResult r2 = run_splicer(d.path(), {"-MF", "NODELIST.036", "NODELIST.043"});
    EXPECT_EQ(r2.status, 0) << r2.out;
    EXPECT_TRUE(model_merge(old_list, read_file(d.path() + "/NODEDIFF.043"), 36).made == model_merged_form(new_list));
    // Found spelled otherwise, the old spelling goes once the new name stands.
    ASSERT_EQ(std::rename((d.path() + "/NODEDIFF.043").c_str(), (d.path() + "/nodediff.043").c_str()), 0);
    RunResult spelled = run_splicer(d.path(), {"-MF", "NODELIST.036", "NODELIST.043"});
    EXPECT_EQ(spelled.status, 0) << spelled.out;
    EXPECT_EQ(d.files().count("nodediff.043"), 0u);
    EXPECT_EQ(d.files().count("NODEDIFF.043"), 1u);
    // F never replaces a list it reads: here the new list's own name.
    RunResult r3 = run_splicer(d.path(), {"-MF", "NODELIST.036", "NODELIST.043", "NODELIST"});
    EXPECT_EQ(r3.status, 1);
    EXPECT_EQ(r3.out, BANNER + std::string("Could not create NODELIST.043.\n"));
    EXPECT_TRUE(read_file(d.path() + "/NODELIST.043") == new_list);
}

TEST(MakeDiff, QuietAndLogged)
{
    Rng r{37};
    Lines body = make_body(r, 50);
    ScratchDir d;
    d.write("NODELIST.036", list_of(36, body));
    d.write("NODELIST.043", list_of(43, weekly(r, body, 5)));
    RunResult run = run_splicer(d.path(), {"-QML", "log", "NODELIST.036", "NODELIST.043", "nodediff"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(d.files().count("NODEDIFF.043"));
    std::string log = read_file(d.path() + "/log");
    // Each line is "C DD Mon HH:MM:SS [PID] TEXT": its kind and its text.
    auto kind_of = [&](const std::string& text) {
        std::size_t at = log.find("] " + text + "\n");
        std::size_t start = log.rfind('\n', at);
        return at == std::string::npos ? '?' : log[start == std::string::npos ? 0 : start + 1];
    };
    EXPECT_EQ(kind_of("NODELIST.036 + NODELIST.043 -> NODEDIFF.043"), '-') << log;
    EXPECT_EQ(kind_of("NODEDIFF.043 created"), '+') << log;
    EXPECT_EQ(kind_of("end, status 0"), '-') << log;
    EXPECT_FALSE(d.files().count(LOCK_FILE)) << "M takes no lock";
}

TEST(MakeDiff, NamesThatShowTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-M", "NODELIST.036"},
        {"-M", "a", "b", "c", "d"},
        {"-M", "dir/NODELIST.036", "NODELIST.043"},
        {"-M", "NODELIST.036", "NODELIST.043", "NODE*"},
        {"-M", "NODELIST.036", "NODELIST.0430000"},
    };
    for (const auto& args : cases) {
        ScratchDir d;
        RunResult run = run_splicer(d.path(), args);
        EXPECT_EQ(run.status, 1) << args[1];
        EXPECT_NE(run.out.find("Syntax:"), std::string::npos) << args[1];
    }
}

TEST(MakeDiff, UnwritableDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    Rng r{41};
    Lines body = make_body(r, 50);
    ScratchDir d;
    d.write("NODELIST.036", list_of(36, body));
    d.write("NODELIST.043", list_of(43, weekly(r, body, 5)));
    ASSERT_EQ(chmod(d.path().c_str(), 0555), 0);
    RunOptions o;
    o.unprivileged = true;
    RunResult run = run_splicer(d.path(), {"-M", "NODELIST.036", "NODELIST.043"}, "", o);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BANNER + std::string("Could not create NODEDIFF.043.\n(Permission denied)\n"));
    EXPECT_EQ(d.files().size(), 2u);
}

// A full disk, through the fault shim: the message with its reason and
// nothing half-made, with unnamed files and with hidden names.
TEST(MakeDiff, FullDisk)
{
    Rng r{43};
    Lines body = make_body(r, 5000);
    for (bool unnamed : {true, false}) {
        for (const char* fault : {"write:1:28", "fsync:1:28"}) {
            SCOPED_TRACE(std::string(fault) + (unnamed ? " unnamed" : " hidden"));
            ScratchDir d;
            d.write("NODELIST.036", list_of(36, body));
            d.write("NODELIST.043", list_of(43, weekly(r, body, 50)));
            RunOptions o;
            o.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                             std::string("SPLICER_FAULT=") + fault};
            if (!unnamed)
                o.environment.push_back("SPLICER_FAULT_NO_TMPFILE=1");
            RunResult run = run_splicer(d.path(), {"-M", "NODELIST.036", "NODELIST.043"}, "", o);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, rows(36, 43) + "Could not write NODEDIFF.043.\n(No space left on device)\n");
            EXPECT_EQ(d.files().size(), 2u) << "nothing half-made stays";
        }
    }
}

// A read that fails, in the first reading of either list or in the
// second, while the nodediff is written and proven: the list is named with
// the reason, and nothing is made.
TEST(MakeDiff, ReadFailures)
{
    Rng r{53};
    Lines body = make_body(r, 500);
    const std::string old_list = list_of(36, body), new_list = list_of(43, weekly(r, body, 10));
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        ScratchDir d;
        d.write("NODELIST.036", old_list);
        d.write("NODELIST.043", new_list);
        RunOptions o;
        o.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                         "SPLICER_FAULT=read:" + std::to_string(n) + ":5"};
        RunResult run = run_splicer(d.path(), {"-QM", "NODELIST.036", "NODELIST.043"}, "", o);
        EXPECT_EQ(run.status, 1);
        // The look at each list's first line takes a read (the new list's
        // first, for the nodediff's name), then each list's first reading
        // two (its bytes, then the end).
        const char* const first_six[] = {"NODELIST.043", "NODELIST.036", "NODELIST.036",
                                         "NODELIST.036", "NODELIST.043", "NODELIST.043"};
        if (n <= 6)
            EXPECT_EQ(run.out, std::string("Could not read ") + first_six[n - 1] + ".\n(Input/output error)\n");
        else
            EXPECT_TRUE(run.out == "Could not read NODELIST.036.\n(Input/output error)\n" ||
                        run.out == "Could not read NODELIST.043.\n(Input/output error)\n")
                << run.out;
        EXPECT_EQ(d.files().size(), 2u);
    }
}

// A kill while the nodediff is written leaves nothing under its name, and
// the hidden file it leaves is the list family's: its next locked run
// removes it.
TEST(MakeDiff, KilledWhileWriting)
{
    Rng r{59};
    Lines body = make_body(r, 500);
    ScratchDir d;
    d.write("NODELIST.036", list_of(36, body));
    d.write("NODELIST.043", list_of(43, weekly(r, body, 10)));
    RunOptions o;
    o.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0", "SPLICER_FAULT_KILL=write:1",
                     "SPLICER_FAULT_NO_TMPFILE=1"};
    RunResult run = run_splicer(d.path(), {"-QM", "NODELIST.036", "NODELIST.043"}, "", o);
    EXPECT_EQ(run.status, 128 + 9);
    auto files = d.files();
    EXPECT_EQ(files.count("NODEDIFF.043"), 0u);
    ASSERT_EQ(files.size(), 3u);
    const std::string hidden = files.begin()->first;  // a dot sorts before the lists' names
    EXPECT_EQ(hidden.rfind(".NODELIST.", 0), 0u) << hidden;
    // Any locked run of the family, even one that finds nothing to do.
    run_splicer(d.path(), {"-Q"});
    EXPECT_EQ(d.files_but_lock().size(), 2u);
}

} // namespace

namespace {

// The nodediff is read as the new list is: it takes the new list's
// permission bits, so a list only its owner may read gives such a nodediff.
TEST(MakeDiff, TakesTheNewListsPermissions)
{
    Rng r{61};
    Lines body = make_body(r, 40);
    const std::string old_list = list_of(36, body), new_list = list_of(43, weekly(r, body, 4));
    for (mode_t mode : {0600U, 0640U, 0644U}) {
        SCOPED_TRACE(mode);
        ScratchDir d;
        d.write("NODELIST.036", old_list);
        d.write("NODELIST.043", new_list);
        ASSERT_EQ(chmod((d.path() + "/NODELIST.043").c_str(), mode), 0);
        RunResult run = run_splicer(d.path(), {"-QM", "NODELIST.036", "NODELIST.043"});
        ASSERT_EQ(run.status, 0) << run.out;
        struct stat st;
        ASSERT_EQ(stat((d.path() + "/NODEDIFF.043").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
}

} // namespace
