// The built program against the model: random cases of fixed seeds, each run
// in a scratch directory and compared by status, both output streams and
// every file and directory left. A table of cases with outcomes written by
// hand checks the model itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archives.h"
#include "model/generate.h"
#include "model/model.h"
#include "support.h"

namespace {

// ---- Running a case for real ----

std::vector<std::string> directory_order(const std::string& path)
{
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

std::set<std::string> directories_in(const std::string& path)
{
    std::set<std::string> dirs;
    for (const std::string& n : directory_order(path)) {
        struct stat st;
        if (lstat((path + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            dirs.insert(n);
    }
    return dirs;
}

// Differences from the program that are reported and not yet settled:
// cases that meet them are kept aside.
const std::set<std::string> KNOWN_DIFFERENCES = {};

bool is_kept_aside(const ModelOutcome& model)
{
    for (const std::string& note : model.notes)
        if (KNOWN_DIFFERENCES.count(note) != 0)
            return true;
    return false;
}

// A case's files and output are a few kilobytes: a program that writes
// past this has run away, and the limit ends it (SIGXFSZ) instead of the
// test waiting for it.
constexpr long RUNAWAY_BYTES = 16L << 20;

struct Compared {
    ModelCase as_run;       // the case with its entries in the directory's order
    ModelOutcome program;
    ModelOutcome model;
    bool run = false;       // the program ran: the model's outcome is certain and not kept aside
};

// The second user whose links the run must not follow.
constexpr uid_t OTHER_USER = 65534;

bool has_foreign_link(const ModelCase& c)
{
    return std::any_of(c.entries.begin(), c.entries.end(), [](const ModelEntry& e) { return e.foreign; });
}

Compared run_both(const ModelCase& c)
{
    ScratchDir dir;
    ScratchDir elsewhere;  // what the links name
    std::map<std::string, ModelEntry> by_name;
    std::map<std::string, std::string> targets;
    for (const ModelEntry& e : c.entries) {
        if (e.directory) {
            dir.make_directory(e.name);
        } else if (e.link) {
            const std::string target = "target" + std::to_string(targets.size());
            elsewhere.write(target, e.bytes);
            targets[target] = e.bytes;
            const std::string link = dir.path() + "/" + e.name;
            if (symlink((elsewhere.path() + "/" + target).c_str(), link.c_str()) != 0 ||
                (e.foreign && lchown(link.c_str(), OTHER_USER, OTHER_USER) != 0))
                std::abort();
        } else {
            dir.write(e.name, e.bytes);
        }
        by_name[e.name] = e;
    }
    Compared r;
    r.as_run = c;
    r.as_run.entries.clear();
    for (const std::string& n : directory_order(dir.path()))
        r.as_run.entries.push_back(by_name[n]);
    r.model = model_run(r.as_run);
    // Another user's links can only be planted by root.
    if (r.model.order_dependent || is_kept_aside(r.model) || (has_foreign_link(c) && geteuid() != 0))
        return r;
    RunOptions options;
    options.file_size_limit = RUNAWAY_BYTES;
    RunResult run = run_splicer(dir.path(), c.args, c.keys, options);
    r.run = true;
    r.program.status = run.status;
    r.program.out = run.out;
    r.program.err = run.err;
    r.program.files = dir.files();
    r.program.directories = directories_in(dir.path());
    // A run never writes through a link, nor removes what one names.
    if (elsewhere.files() != targets)
        r.program.err += "<a file a link names changed>\n";
    return r;
}

// ---- Telling what differs ----

std::string escaped(const std::string& bytes, std::size_t limit = 4000)
{
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\n')
            s += "\\n\n        ";
        else if (b == '\r')
            s += "\\r";
        else if (b == '\\')
            s += "\\\\";
        else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            s += hex;
        } else
            s += static_cast<char>(b);
    }
    if (bytes.size() > limit)
        s += "... (" + std::to_string(bytes.size()) + " bytes)";
    return s;
}

std::string describe(const ModelCase& c)
{
    std::ostringstream s;
    s << "  args:";
    for (const std::string& a : c.args)
        s << " [" << escaped(a) << "]";
    s << "\n  keys: [" << escaped(c.keys) << "]\n  entries in directory order:\n";
    for (const ModelEntry& e : c.entries)
        if (e.directory)
            s << "    " << e.name << "/ (directory)\n";
        else if (e.link)
            s << "    " << e.name << " (" << (e.foreign ? "another user's" : "own") << " link to " << e.bytes.size()
              << " bytes):\n        " << escaped(e.bytes) << "\n";
        else
            s << "    " << e.name << " (" << e.bytes.size() << " bytes):\n        " << escaped(e.bytes) << "\n";
    return s.str();
}

std::string first_text_difference(const std::string& what, const std::string& program, const std::string& model)
{
    std::size_t at = 0;
    while (at < program.size() && at < model.size() && program[at] == model[at])
        ++at;
    std::size_t from = at > 120 ? at - 120 : 0;
    return what + " differs at byte " + std::to_string(at) + "\n    program: ..." +
           escaped(program.substr(from, 400)) + "\n    model:   ..." + escaped(model.substr(from, 400)) + "\n";
}

// The first difference between the two outcomes, or "" when they agree.
std::string first_difference(const ModelOutcome& program, const ModelOutcome& model)
{
    if (program.status != model.status)
        return "status: program " + std::to_string(program.status) + ", model " + std::to_string(model.status) +
               "\n" + (program.out != model.out ? first_text_difference("standard output", program.out, model.out)
                                                : "");
    if (program.out != model.out)
        return first_text_difference("standard output", program.out, model.out);
    if (program.err != model.err)
        return first_text_difference("standard error", program.err, model.err);
    for (const auto& [name, bytes] : model.files) {
        auto it = program.files.find(name);
        if (it == program.files.end())
            return "file " + name + ": the model leaves it, the program does not\n";
        if (it->second != bytes)
            return first_text_difference("file " + name, it->second, bytes);
    }
    for (const auto& [name, bytes] : program.files)
        if (model.files.count(name) == 0)
            return "file " + name + ": the program leaves it, the model does not\n    " + escaped(bytes, 400) + "\n";
    if (program.directories != model.directories)
        return "the directories left differ\n";
    return "";
}

// ---- The fixed seeds and the settings that widen them ----

std::uint64_t setting(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

#if defined(SPLICER_EMULATOR)
// Each run starts an emulator: a sample keeps the suite's time in bounds.
constexpr std::uint64_t CASES_PER_SEED = 50;
#elif defined(__SANITIZE_ADDRESS__)
// A sanitized program takes some tens of milliseconds to start.
constexpr std::uint64_t CASES_PER_SEED = 150;
#else
constexpr std::uint64_t CASES_PER_SEED = 500;
#endif

// Runs `cases` cases of one seed that do not depend on where a new file
// stands in the directory; fails at the first difference.
void compare_seed(std::uint64_t seed, std::uint64_t cases)
{
    std::uint64_t compared = 0, skipped = 0, kept_aside = 0;
    for (std::uint64_t number = 0; compared < cases; ++number) {
        Compared r = run_both(generate_case(seed, number));
        if (!r.run) {
            ++(r.model.order_dependent ? skipped : kept_aside);
            continue;
        }
        ++compared;
        std::string difference = first_difference(r.program, r.model);
        if (!difference.empty()) {
            ADD_FAILURE() << "seed " << seed << ", case " << number << " (rerun: SPLICER_MODEL_SEED=" << seed
                          << " SPLICER_MODEL_CASES=" << compared << ")\n"
                          << describe(r.as_run) << "first difference: " << difference;
            return;
        }
    }
    EXPECT_LT(skipped, cases) << "too many cases depend on the directory's order";
    EXPECT_LT(kept_aside, cases) << "too many cases meet a known difference";
    std::printf("seed %llu: %llu cases compared, %llu depend on the directory's order, %llu meet a known difference\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(compared),
                static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(kept_aside));
}

// Scratch directories in memory where there is such a place: every run
// syncs its new nodelist, which a disk makes the larger part of the time.
class ScratchInMemory {
public:
    ScratchInMemory()
    {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp != nullptr)
            saved_ = tmp;
        had_ = tmp != nullptr;
        struct stat st;
        if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
    }
    ~ScratchInMemory()
    {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScratchInMemory(const ScratchInMemory&) = delete;
    ScratchInMemory& operator=(const ScratchInMemory&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// One test a seed, so that they run side by side.
class ModelComparison : public testing::TestWithParam<std::uint64_t> {};

TEST_P(ModelComparison, FixedSeed)
{
    if (std::getenv("SPLICER_MODEL_SEED") != nullptr)
        GTEST_SKIP() << "SPLICER_MODEL_SEED chooses the seed";
    ScratchInMemory in_memory;
    compare_seed(GetParam(), setting("SPLICER_MODEL_CASES", CASES_PER_SEED));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelComparison, testing::Values(1, 2, 3, 4, 5, 6));

TEST(ModelComparisonChosen, SeedFromTheEnvironment)
{
    if (std::getenv("SPLICER_MODEL_SEED") == nullptr)
        GTEST_SKIP() << "set SPLICER_MODEL_SEED to run one seed";
    ScratchInMemory in_memory;
    compare_seed(setting("SPLICER_MODEL_SEED", 0), setting("SPLICER_MODEL_CASES", CASES_PER_SEED));
}

// ---- The model against outcomes written by hand ----

std::string header(int day, std::uint16_t crc)
{
    char line[96];
    std::snprintf(line, sizeof line, ";A Nodelist for a test -- Day number %03d : %u\r\n", day,
                  static_cast<unsigned>(crc));
    return line;
}

const std::string BODY = ";S Net\r\nHost,100,Net,Town,Ann,1-555-0100,9600\r\n,1,One,Town,Bob,1-555-0101,9600\r\n";
const std::string NEW_LINE = ",2,Two,Town,Cy,1-555-0102,9600\r\n";
const std::string OLD = header(81, reference_crc(BODY)) + BODY + "\x1a";
const std::string NEW_HEADER = header(88, reference_crc(BODY + NEW_LINE));
const std::string DIFF = make_nodediff(header(81, reference_crc(BODY)), NEW_HEADER, "C3\r\nA1\r\n" + NEW_LINE);
const std::string NEW = NEW_HEADER + BODY + NEW_LINE + "\x1a";
const std::string NEW_HEADER_095 = header(95, reference_crc(BODY + NEW_LINE));
const std::string IMPROPER = ";A This nodelist file has an improper CRC!\r\n";

const std::string ROWS_BANNER =
    "\nSplicer v1.30 \u2219 Mar 30 1991 \u2219 FTSC Nodelist/Nodediff Merge Utility\n"
    "Copyright (c) 2026 the Splicer authors\n\n";
const std::string ROWS_NAMES =
    "Previous nodelist file... NODELIST.081\n Current nodediff file... NODEDIFF.088\n"
    "Creating nodelist file... NODELIST.088\n\n";

std::string percent(std::size_t written, std::size_t total)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02zu%%", std::min<std::size_t>(99, written * 100 / total));
    return text;
}

struct HandCase {
    const char* name;
    std::vector<ModelEntry> entries;
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::string out;  // after the banner
    std::map<std::string, std::string> files;
    std::string err = "";
    bool order_matters = false;  // the outcome holds for the entries in the order given only
    bool banner = true;          // the output starts with the banner (not under Q)
};

// The text with every byte from 0x80 up as "?".
std::string question_marks(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return text;
}

// A first line that names its date, as networks write it.
std::string dated(int day, int year, std::uint16_t crc)
{
    char line[120];
    std::snprintf(line, sizeof line, ";A fsxNet Nodelist for Friday, February 5, %d -- Day number %03d : %u\r\n", year,
                  day, static_cast<unsigned>(crc));
    return line;
}

// Hand-written cases of files known by their first lines: their dates, the
// editions a nodediff is for, another nodediff of the day after one fails,
// improper lists kept apart, superseded nodediffs.
std::vector<HandCase> calendar_cases()
{
    const std::uint16_t body_crc = reference_crc(BODY);
    const std::uint16_t new_crc = reference_crc(BODY + NEW_LINE);
    // This year's list, last autumn's full list packed beside it.
    const std::string list_036 = dated(36, 2026, body_crc) + BODY + "\x1a";
    const std::string stale_300 = zip_of("NODELIST.300", dated(300, 2025, body_crc) + BODY + "\x1a");
    // Lists and nodediffs kept through the year's turn, 268 days apart.
    const std::string list_280 = dated(280, 2025, body_crc) + BODY + "\x1a";
    const std::string list_012 = dated(12, 2026, body_crc) + BODY + "\x1a";
    const std::string diff_019 = make_nodediff(dated(12, 2026, body_crc), dated(19, 2026, new_crc), "C3\r\nA1\r\n" + NEW_LINE);
    const std::string list_019 = dated(19, 2026, new_crc) + BODY + NEW_LINE + "\x1a";
    const std::string diff_287 = make_nodediff(dated(280, 2025, body_crc), dated(287, 2025, new_crc), "C3\r\n");
    // Two editions of day 065: the nodediff is for the other one, or for
    // the same day of last year.
    const std::string list_065 = dated(65, 2026, body_crc) + BODY + "\x1a";
    const std::string other_065 = dated(65, 2026, new_crc);
    const std::string diff_other = make_nodediff(other_065, dated(72, 2026, new_crc), "C4\r\n");
    const std::string diff_last_year = make_nodediff(dated(65, 2025, body_crc), dated(72, 2025, body_crc), "C3\r\n");
    // A damaged nodediff and a good packed one of one day.
    const std::string damaged = make_nodediff(header(81, body_crc), header(88, 4321), "C3\r\nA1\r\n" + NEW_LINE);
    const std::string good_packed = zip_of("NODEDIFF.088", DIFF);
    // A new header with a NUL in it goes out without its line end.
    const std::string nul_header = std::string(";A Nodelist\0 for a test -- Day number 088 : ", 45) +
                                   std::to_string(new_crc) + "\r\n";
    const std::string nul_diff = header(81, body_crc) + "D1\r\nA1\r\n" + nul_header + "C3\r\nA1\r\n" + NEW_LINE;
    const std::string nul_made = ";A Nodelist" + BODY + NEW_LINE + IMPROPER + "\x1a";
    const std::string nul_body = BODY.substr(BODY.find('\n') + 1) + NEW_LINE;
    // The header piece names no checksum: the nodediff's first line's stands.
    char nul_crc_row[64];
    std::snprintf(nul_crc_row, sizeof nul_crc_row, "(Official CRC = %u / Actual CRC = %u)\n",
                  static_cast<unsigned>(body_crc), static_cast<unsigned>(reference_crc(nul_body)));
    // A stray nodediff older than the list.
    const std::string stray = make_nodediff(header(67, 1), header(74, 2), "C1\r\n");
    // Day 065 re-issued as a full list, and the nodediff made from that edition.
    const std::string edition_b = other_065 + BODY + NEW_LINE + "\x1a";
    const std::string packed_b = zip_of("NODELIST.065", edition_b);
    const std::string diff_from_b = make_nodediff(other_065, dated(72, 2026, new_crc), "C4\r\n");
    const std::string list_072 = dated(72, 2026, new_crc) + BODY + NEW_LINE + "\x1a";
    return {
        // No nodediff names the list, one names the re-issued edition of its
        // day: that is unpacked first, over the list with F only.
        {"ReissuedEditionNeedsForce", {{"NODELIST.065", false, list_065}, {"NODELIST.Z65", false, packed_b},
                                       {"NODEDIFF.072", false, diff_from_b}}, {"-C"}, "", 1,
         "NODELIST.065 already exists.\n\nUse the \"-F\" option to force an update.\n",
         {{"NODELIST.065", list_065}, {"NODELIST.Z65", packed_b}, {"NODEDIFF.072", diff_from_b}}},
        {"ReissuedEditionForced", {{"NODELIST.065", false, list_065}, {"NODELIST.Z65", false, packed_b},
                                   {"NODEDIFF.072", false, diff_from_b}}, {"-CF"}, "", 0,
         "  Packed nodelist file... NODELIST.Z65\nCreating nodelist file... NODELIST.065\n\nProgress... *DONE*\n\n"
         "NODELIST.065 created.\n\nPrevious nodelist file... NODELIST.065\n Current nodediff file... NODEDIFF.072\n"
         "Creating nodelist file... NODELIST.072\n\nProgress... *DONE*\n\nNODELIST.072 created.\n",
         {{"NODELIST.072", list_072}}},
        {"StaleFullListOfLastYearStays", {{"NODELIST.036", false, list_036}, {"NODELIST.Z00", false, stale_300}},
         {"-C"}, "", 0, "NODELIST.036 is up to date.\n",
         {{"NODELIST.036", list_036}, {"NODELIST.Z00", stale_300}}},
        {"KeptThroughTheYearsTurn", {{"NODELIST.280", false, list_280}, {"NODEDIFF.287", false, diff_287},
                                     {"NODELIST.012", false, list_012}, {"NODEDIFF.019", false, diff_019}},
         {"-K"}, "", 0,
         "Previous nodelist file... NODELIST.012\n Current nodediff file... NODEDIFF.019\n"
         "Creating nodelist file... NODELIST.019\n\nProgress... *DONE*\n\nNODELIST.019 created.\n",
         {{"NODELIST.280", list_280}, {"NODEDIFF.287", diff_287}, {"NODELIST.012", list_012},
          {"NODEDIFF.019", diff_019}, {"NODELIST.019", list_019}}},
        {"AnotherEdition", {{"NODELIST.065", false, list_065}, {"NODEDIFF.072", false, diff_other}}, {}, "", 1,
         "NODEDIFF.072 doesn't match NODELIST.065.\n(NODEDIFF.072 is for another edition of day 065)\n",
         {{"NODELIST.065", list_065}, {"NODEDIFF.072", diff_other}}},
        {"SameDayOfLastYear", {{"NODELIST.065", false, list_065}, {"NODEDIFF.072", false, diff_last_year}}, {}, "", 1,
         "NODEDIFF.072 doesn't match NODELIST.065.\n(NODEDIFF.072 is for day 065 of 2025; NODELIST.065 is of 2026)\n",
         {{"NODELIST.065", list_065}, {"NODEDIFF.072", diff_last_year}}},
        // The damaged one is tried first, plain before packed; its list is
        // dropped, since the packed one is left to try, and makes the list.
        {"DamagedThenGoodOfOneDay", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, damaged},
                                     {"NODEDIFF.Z88", false, good_packed}}, {}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nThis nodelist file has an improper CRC.\n"
                      "Please check out the problem and correct it.\n(Official CRC = 4321 / Actual CRC = " +
             std::to_string(new_crc) + ")\n\nPrevious nodelist file... NODELIST.081\n"
             " Current nodediff file... NODEDIFF.Z88\nCreating nodelist file... NODELIST.088\n\n"
             "Progress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", NEW}}},
        // The header's end is lost at its NUL: the list's first line runs
        // into the body, and the list is improper whatever the checksums.
        {"HeaderCutAtANul", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, nul_diff}}, {}, "", 1,
         ROWS_NAMES + "Progress... *DONE*\n\nThis nodelist file has an improper CRC.\n"
                      "Please check out the problem and correct it.\n" + nul_crc_row + "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", nul_diff}, {"NODELIST.088.bad", nul_made}}},
        {"StrayNodediffGoes", {{"NODEDIFF.074", false, stray}, {"NODELIST.081", false, OLD},
                               {"NODEDIFF.088", false, DIFF}}, {}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n", {{"NODELIST.088", NEW}}},
    };
}

std::vector<HandCase> hand_cases()
{
    const std::string only_comment = header(81, reference_crc(BODY)) + ";comment\r\nx\r\n";
    const std::string old_360 = header(360, 1) + BODY;
    const std::string old_005 = header(5, 2) + BODY;
    const std::string old_010 = header(10, 3) + BODY;
    const std::string old_310 = header(310, 4) + BODY;
    const std::string no_colon = ";A Nodelist for a test -- Day number 081\r\nD1\r\n";
    const std::string old_081 = header(81, 5) + BODY;
    auto wide = [](int day) {
        return ";A Othernet -- day " + std::to_string(day) + "  : " + std::to_string(reference_crc(BODY)) + "\r\n";
    };
    const std::string old_188 = wide(188) + BODY + "\x1a";
    const std::string diff_195 = make_nodediff(wide(188), wide(195), "C3\r\n");
    const std::string big_line = ",9," + std::string(200, 'z') + "\r\n";
    const std::string grow_diff =
        header(81, reference_crc(BODY)) + "D4\r\nA1\r\n" + header(88, reference_crc(big_line)) + "A1\r\n" + big_line +
        "x\r\n";
    const std::string odd_body = std::string(",1,B\xe9rgen  \r\n,2,Tab\t\r\n,3,Lf\n,4,Cr\r\r\n,5,N\0ul\r\n", 45);
    const std::string odd_made = std::string(",1,B\xe9rgen\r\n,2,Tab\t\r\n,3,Lf\r\n,4,Cr\r\r\n,5,N\r\n");
    const std::string odd_old = header(81, 1) + odd_body + "\x1a";
    const std::string odd_diff = make_nodediff(header(81, 1), header(88, reference_crc(odd_made)), "C5\r\n");
    const std::string diff_095 = make_nodediff(NEW_HEADER, NEW_HEADER_095, "C4\r\n");
    // 8-bit text as networks write it: a UTF-8 comment and node line, a
    // CP437 one, after more 7-bit lines than one buffer of the new list
    // holds, and a nodediff that copies them and adds more of both kinds.
    std::string plain_lines;
    for (int i = 0; i < 120; ++i)
        plain_lines += ",1" + std::to_string(100 + i) + ",Plain,Town,Sysop,1-555-0100,9600\r\n";
    const std::string eight_body = plain_lines + ";S Hub of M\xc3\xbcnchen\r\n,7,Z\x81rich,Gen\x8a ve  \r\n";
    const std::string eight_added = ",8,K\xc3\xb8" "benhavn,S\xc3\xb8ren\n,9,Malm\x94\r\n";
    const std::string eight_made = plain_lines + ";S Hub of M\xc3\xbcnchen\r\n,7,Z\x81rich,Gen\x8a ve\r\n" +
                                   ",8,K\xc3\xb8" "benhavn,S\xc3\xb8ren\r\n,9,Malm\x94\r\n";
    const std::string eight_old = header(81, reference_crc(eight_body)) + eight_body + "\x1a";
    auto eight_diff = [&](std::uint16_t crc) {
        return make_nodediff(header(81, reference_crc(eight_body)), header(88, crc), "C122\r\nA2\r\n" + eight_added);
    };
    const std::uint16_t eight_raw = reference_crc(eight_made);
    const std::uint16_t eight_marks = reference_crc(question_marks(eight_made));
    const std::string eight_list_marks = header(88, eight_marks) + eight_made + "\x1a";
    const std::string empty_diff = header(81, 0) + "A1\r\n" + header(88, 0) + "C9\r\n";
    const std::string zipped_diff = zip_of("NODEDIFF.088", DIFF);
    const std::string arc_diff = arc_of("NODEDIFF.088", DIFF);
    const std::string zipped_list = zip_of("NODELIST.088", NEW);
    const std::string improper = NEW_HEADER + BODY + IMPROPER + "\x1a";
    return {
        {"TypicalRun", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, DIFF}}, {}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n", {{"NODELIST.088", NEW}}},
        // Comments get no percentage: the invalid line's message follows the label.
        // Nothing written: no list is made.
        {"CommentThenInvalidLine", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, only_comment}}, {}, "", 1,
         ROWS_NAMES + "Progress...    Invalid line encountered!\nProgress... *DONE*\n\n"
                      "This nodelist file has no lines below its header.\nPlease check out the problem and correct "
                      "it.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", only_comment}}},
        // Keys: D1 takes "a", A1 takes "b", C3 takes the Esc.
        {"EscAfterTheThirdCommand", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, DIFF}}, {}, "ab\x1b", 1,
         ROWS_NAMES + "Progress... " + percent(NEW_HEADER.size() + BODY.size(), OLD.size()) +
             "\n\nProgram terminated by user.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}}},
        // The year has turned: 005 is newer than 360, in either order.
        {"YearTurnAfter", {{"NODELIST.360", false, old_360}, {"NODELIST.005", false, old_005},
                           {"NODEDIFF.012", false, no_colon}}, {}, "", 1,
         "NODEDIFF.012 doesn't match NODELIST.005.\n(NODEDIFF.012 names no day in its first line)\n",
         {{"NODELIST.360", old_360}, {"NODELIST.005", old_005}, {"NODEDIFF.012", no_colon}}},
        {"YearTurnBefore", {{"NODELIST.005", false, old_005}, {"NODELIST.360", false, old_360},
                            {"NODEDIFF.012", false, no_colon}}, {}, "", 1,
         "NODEDIFF.012 doesn't match NODELIST.005.\n(NODEDIFF.012 names no day in its first line)\n",
         {{"NODELIST.360", old_360}, {"NODELIST.005", old_005}, {"NODEDIFF.012", no_colon}}},
        // Exactly 300 days apart: the first one met stays.
        {"ThreeHundredApart", {{"NODELIST.310", false, old_310}, {"NODELIST.010", false, old_010},
                               {"NODEDIFF.017", false, no_colon}}, {}, "", 1,
         "NODEDIFF.017 doesn't match NODELIST.310.\n(NODEDIFF.017 names no day in its first line)\n",
         {{"NODELIST.310", old_310}, {"NODELIST.010", old_010}, {"NODEDIFF.017", no_colon}}, "", true},
        // A numbered name wins over an unnumbered one whatever its day.
        {"NumberedOverUnnumbered", {{"NODELIST.ZIP", false, "zip"}, {"NODELIST.081", false, OLD},
                                    {"NODEDIFF.088", false, DIFF}}, {"-k"}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.ZIP", "zip"}, {"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}},
        // Equal days: the first one met stays.
        {"FirstOfEqualDays", {{"NODELIST.81", false, old_081}, {"nodelist.081", false, OLD},
                              {"NODEDIFF.088", false, no_colon}}, {}, "", 1,
         "NODEDIFF.088 doesn't match NODELIST.81.\n(NODEDIFF.088 names no day in its first line)\n",
         {{"NODELIST.81", old_081}, {"nodelist.081", OLD}, {"NODEDIFF.088", no_colon}}, "", true},
        // Two weeks in a row, an empty row between the runs, then a nodediff
        // that fits no list.
        {"CatchUpTwoWeeks", {{"NODELIST.081", false, OLD}, {"NODEDIFF.095", false, diff_095},
                             {"NODEDIFF.088", false, DIFF}, {"NODEDIFF.109", false, no_colon}}, {"-C"}, "", 1,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n\n"
                      "Previous nodelist file... NODELIST.088\n Current nodediff file... NODEDIFF.095\n"
                      "Creating nodelist file... NODELIST.095\n\nProgress... *DONE*\n\nNODELIST.095 created.\n\n"
                      "NODEDIFF.109 doesn't match NODELIST.095.\n(NODEDIFF.109 names no day in its first line)\n",
         {{"NODELIST.095", NEW_HEADER_095 + BODY + NEW_LINE + "\x1a"}, {"NODEDIFF.109", no_colon}}},
        // Without C, the same directory fails at once and says how to go on.
        {"HintToCatchUp", {{"NODELIST.081", false, OLD}, {"NODEDIFF.095", false, diff_095},
                           {"NODEDIFF.088", false, DIFF}}, {}, "", 1,
         "NODEDIFF.095 doesn't match NODELIST.081.\n(NODEDIFF.095 is for day 088; NODELIST.081 is day 081)\n\nUse the \"-C\" option to catch up through the waiting "
         "nodediffs.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.095", diff_095}, {"NODEDIFF.088", DIFF}}},
        // An empty previous nodelist: the percentage is 0, and the C command
        // stops at once; a list without nodes is never made.
        // An empty list has no first line for a nodediff to name.
        {"EmptyPreviousNodelist", {{"NODELIST.081", false, ""}, {"NODEDIFF.088", false, empty_diff}}, {}, "", 1,
         "NODEDIFF.088 doesn't match NODELIST.081.\n(NODELIST.081 has no first line)\n",
         {{"NODELIST.081", ""}, {"NODEDIFF.088", empty_diff}}},
        // Copied lines lose trailing blanks and one line end, gain CR LF and
        // end at a NUL; high bytes stay. The header's checksum here takes
        // them as "?", as older list makers do.
        {"LinesNormalized", {{"NODELIST.081", false, odd_old}, {"NODEDIFF.088", false, odd_diff}}, {}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", header(88, reference_crc(odd_made)) + odd_made + "\x1a"}}},
        // A list with 8-bit text is made when its header's checksum is over
        // the bytes as written, or over them with "?" for each from 0x80 up;
        // either way the bytes are written as they stand.
        {"EightBitChecksumAsWritten", {{"NODELIST.081", false, eight_old}, {"NODEDIFF.088", false, eight_diff(eight_raw)}},
         {}, "", 0, ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", header(88, eight_raw) + eight_made + "\x1a"}}},
        {"EightBitChecksumWithQuestionMarks",
         {{"NODELIST.081", false, eight_old}, {"NODEDIFF.088", false, eight_diff(eight_marks)}}, {}, "", 0,
         ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n", {{"NODELIST.088", eight_list_marks}}},
        // Neither: the actual checksum shown is the one of the bytes as written.
        {"EightBitImproper", {{"NODELIST.081", false, eight_old}, {"NODEDIFF.088", false, eight_diff(4321)}}, {}, "", 1,
         ROWS_NAMES + "Progress... *DONE*\n\nThis nodelist file has an improper CRC.\n"
                      "Please check out the problem and correct it.\n(Official CRC = 4321 / Actual CRC = " +
             std::to_string(eight_raw) + ")\n(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", eight_old}, {"NODEDIFF.088", eight_diff(4321)},
          {"NODELIST.088.bad", header(88, 4321) + eight_made + IMPROPER + "\x1a"}}},
        // A list whose header takes its high bytes as "?" passes its own check.
        {"EightBitUpToDate", {{"NODELIST.088", false, eight_list_marks}}, {"-C"}, "", 0,
         "NODELIST.088 is up to date.\n", {{"NODELIST.088", eight_list_marks}}},
        // All five characters before the colon hold the day.
        {"DayFillsTheWindow", {{"NODELIST.188", false, old_188}, {"NODEDIFF.195", false, diff_195}}, {"-k"}, "", 0,
         "Previous nodelist file... NODELIST.188\n Current nodediff file... NODEDIFF.195\n"
         "Creating nodelist file... NODELIST.195\n\nProgress... *DONE*\n\nNODELIST.195 created.\n",
         {{"NODELIST.188", old_188}, {"NODEDIFF.195", diff_195}, {"NODELIST.195", wide(195) + BODY + "\x1a"}}},
        // More bytes written than the old list holds: 99 at most, and an
        // unchanged percentage is not drawn again on the fresh row.
        {"PercentageStaysBelowAHundred", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, grow_diff}}, {}, "", 0,
         ROWS_NAMES + "Progress... 99%   Invalid line encountered!\nProgress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", header(88, reference_crc(big_line)) + big_line + "\x1a"}}},
        {"InvalidOption", {{"NODELIST.081", false, OLD}}, {"/Kb", "-fZ"}, "", 1, "",
         {{"NODELIST.081", OLD}}, "Parameter 'Z' invalid\n"},
        {"DirectoryAsNodediff", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", true, ""}}, {}, "", 1,
         "Could not open NODEDIFF.088.\n", {{"NODELIST.081", OLD}}},
        // A packed nodediff is read as its member and goes after a success.
        {"PackedNodediff", {{"NODELIST.081", false, OLD}, {"NODEDIFF.Z88", false, zipped_diff}}, {}, "", 0,
         "Previous nodelist file... NODELIST.081\n Current nodediff file... NODEDIFF.Z88\n"
         "Creating nodelist file... NODELIST.088\n\nProgress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", NEW}}},
        // An ARC file is placed by its member's day and cannot be read.
        {"ArcNodediff", {{"NODELIST.081", false, OLD}, {"NODEDIFF.A88", false, arc_diff}}, {}, "", 1,
         "Could not unpack NODEDIFF.A88.\n(ARC files cannot be read here; unpack it first)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.A88", arc_diff}}},
        // With C a packed full list is unpacked as published; the list before it goes.
        {"FullListUnpacked", {{"NODELIST.081", false, OLD}, {"NODELIST.Z88", false, zipped_list}}, {"-C"}, "", 0,
         "  Packed nodelist file... NODELIST.Z88\nCreating nodelist file... NODELIST.088\n\n"
         "Progress... *DONE*\n\nNODELIST.088 created.\n",
         {{"NODELIST.088", NEW}}},
        // Two families in turn, an empty line between them; the second has
        // nothing to update, so the run fails, with the first one's list made.
        {"TwoFamilies", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, DIFF}}, {"nodelist", "nodediff", "other", "other"},
         "", 1, ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\n\nNo files exist to update.\n(nothing matches OTHER.*)\n",
         {{"NODELIST.088", NEW}, {".OTHER.lock", ""}}},
        // The list's own nodediff is superseded, and goes.
        {"UpToDate", {{"NODELIST.088", false, NEW}, {"NODEDIFF.088", false, DIFF}}, {"-C"}, "", 0,
         "NODELIST.088 is up to date.\n", {{"NODELIST.088", NEW}}},
        {"ImproperListFailsItsOwnCheck", {{"NODELIST.088", false, improper}}, {"-C"}, "", 1,
         "NODELIST.088 fails its own CRC check.\n", {{"NODELIST.088", improper}}},
        // Option X after the new list, with its name; its failure is the run's.
        {"CommandAfterTheNewList", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, DIFF}}, {"-X", "echo \"$1\""},
         "", 0, ROWS_NAMES + "Progress... *DONE*\n\nNODELIST.088 created.\nNODELIST.088\n", {{"NODELIST.088", NEW}}},
        {"CommandThatFailsQuietly", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, DIFF}}, {"-qX", "exit 4"},
         "", 1, "Command for NODELIST.088 failed with status 4.\n", {{"NODELIST.088", NEW}}, "", false, false},
        // Quiet, a failing step names its files first; an invalid line is not shown.
        {"QuietFailureNamesItsFiles", {{"NODELIST.081", false, OLD}, {"NODEDIFF.088", false, only_comment}}, {"-q"}, "", 1,
         ROWS_NAMES.substr(0, ROWS_NAMES.size() - 1) +
             "This nodelist file has no lines below its header.\nPlease check out the problem and correct it.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", only_comment}}, "", false, false},
    };
}

// Every run that gets past its command line leaves the family's lock file.
std::map<std::string, std::string> with_lock(const HandCase& h)
{
    std::map<std::string, std::string> files = h.files;
    if (h.err.empty() && h.out.find("Syntax:") == std::string::npos)
        files[".NODELIST.lock"] = "";
    return files;
}

// A directory kept with K through a year's turn, weekly lists from day 280
// to day 006 and their nodediffs, and the next nodediff waiting: day
// numbers alone give a different newest list in each directory order (280
// is newer than 006 by them, 006 newer than 364, 364 than 280); the dates
// the first lines name give one, in any order.
TEST(ModelRules, KeptThroughTheYearsTurnInEitherOrder)
{
    ScratchInMemory in_memory;
    std::vector<ModelEntry> entries;
    std::string body = BODY;
    int day = 280, year = 2025;
    for (int week = 0; week <= 13; ++week) {
        char name[32];
        std::snprintf(name, sizeof name, "NODELIST.%03d", day);
        entries.push_back({name, false, dated(day, year, reference_crc(body)) + body + "\x1a"});
        const int next = day + 7 > 365 ? day + 7 - 365 : day + 7;
        const int next_year = next < day ? year + 1 : year;
        const std::string next_body = body + "," + std::to_string(10 + week) + ",Week,Town,Sysop,1-555-0100,9600\r\n";
        std::snprintf(name, sizeof name, "NODEDIFF.%03d", next);
        const int lines = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
        entries.push_back({name, false,
                           make_nodediff(dated(day, year, reference_crc(body)),
                                         dated(next, next_year, reference_crc(next_body)),
                                         "C" + std::to_string(lines) + "\r\nA1\r\n" +
                                             next_body.substr(body.size()))});
        body = next_body;
        day = next;
        year = next_year;
    }
    entries.pop_back();  // the last list's own nodediff stays, the list is not there:
    entries.pop_back();  // the nodediff before it waits
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-K"}, std::vector<std::string>{"-CK"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<ModelEntry> reversed(entries.rbegin(), entries.rend());
        Compared one = run_both({entries, args, ""});
        Compared other = run_both({reversed, args, ""});
        ASSERT_TRUE(one.run && other.run);
        if (one.as_run.entries.front().name == other.as_run.entries.front().name)
            GTEST_SKIP() << "this file system yields both in one order";
        EXPECT_FALSE(one.model.order_dependent);
        EXPECT_EQ(first_difference(one.program, one.model), "");
        EXPECT_EQ(first_difference(other.program, other.model), "");
        EXPECT_EQ(first_difference(one.program, other.program), "");
        EXPECT_EQ(one.program.status, 0) << one.program.out;
    }
}

TEST(ModelRules, HandWrittenOutcomes)
{
    std::vector<HandCase> cases = hand_cases();
    for (HandCase& h : calendar_cases())
        cases.push_back(std::move(h));
    for (const HandCase& h : cases) {
        SCOPED_TRACE(h.name);
        ModelOutcome o = model_run({h.entries, h.args, h.keys});
        EXPECT_EQ(o.status, h.status);
        EXPECT_EQ(o.out, (h.banner ? ROWS_BANNER : "") + h.out);
        EXPECT_EQ(o.err, h.err);
        EXPECT_EQ(o.files, with_lock(h));
        EXPECT_FALSE(o.order_dependent);
    }
}

// The program against the same table, where the directory's order does not
// matter.
TEST(ModelRules, ProgramMeetsTheHandWrittenOutcomes)
{
    ScratchInMemory in_memory;
    std::vector<HandCase> cases = hand_cases();
    for (HandCase& h : calendar_cases())
        cases.push_back(std::move(h));
    for (const HandCase& h : cases) {
        if (h.order_matters)
            continue;
        SCOPED_TRACE(h.name);
        Compared r = run_both({h.entries, h.args, h.keys});
        ASSERT_TRUE(r.run);
        EXPECT_EQ(r.program.status, h.status);
        EXPECT_EQ(r.program.out, (h.banner ? ROWS_BANNER : "") + h.out);
        EXPECT_EQ(r.program.err, h.err);
        EXPECT_EQ(r.program.files, with_lock(h));
    }
}

TEST(ModelRules, MergeAlone)
{
    ModelMerge m = model_merge(OLD, DIFF, 81);
    EXPECT_TRUE(m.paired);
    EXPECT_EQ(m.made, NEW);
    EXPECT_EQ(m.actual_crc, reference_crc(BODY + NEW_LINE));
    EXPECT_FALSE(model_merge(OLD, DIFF, 74).paired);
    EXPECT_EQ(model_crc("123456789"), 0x31C3);
}

} // namespace
