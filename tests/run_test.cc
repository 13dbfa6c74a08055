// End to end: the built program in a scratch directory, with redirected
// input and output, checked by its status, transcript and the exact bytes of
// every file it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string L1 = ";S A test net\r\n";
const std::string L2 = "Host,100,Net_One,Town,Ann_Host,1-555-0100,9600,CM\r\n";
const std::string L3 = ",1,Node_One,Town,Bob_One,1-555-0101,9600,CM\r\n";
const std::string L4 = ",2,Node_Two,Town,Cy_Two,1-555-0102,2400\r\n";
const std::string L5 = ",3,Node_Three,Town,Di_Three,1-555-0103,9600\r\n";
const std::string NEW4 = ",4,Node_Four,Town,Ed_Four,1-555-0104,9600,XA\r\n";

const std::string OLD_BODY = L1 + L2 + L3 + L4 + L5;
const std::string NEW_BODY = L1 + L2 + L3 + NEW4 + L5;
const std::string OLD = make_nodelist(81, OLD_BODY);
const std::string OLD_HEADER = header_line(81, reference_crc(OLD_BODY));
const std::string NEW_HEADER = header_line(88, reference_crc(NEW_BODY));
const std::string NEW = NEW_HEADER + NEW_BODY + "\x1a";

// The nodediff from OLD to NEW, with the new header's line given.
std::string diff_with(const std::string& new_header, const std::string& commands)
{
    return OLD_HEADER + "D1\r\nA1\r\n" + new_header + commands;
}
const std::string DIFF = diff_with(NEW_HEADER, "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");

const std::string IMPROPER = ";A This nodelist file has an improper CRC!\r\n";

const std::string USAGE =
    "Syntax:  SPLICER [options] [nodelist nodediff]\n"
    "\n"
    "-B   Use BIOS for video output.\n"
    "-C   Catch up through every waiting nodediff.\n"
    "-F   Force merge even if new nodelist file exists.\n"
    "-K   Keep old nodelist and nodediff files.\n"
    "\n"
    "nodelist   Specifies an alternate nodelist file (default=NODELIST).\n"
    "nodediff   Specifies an alternate nodediff file (default=NODEDIFF).\n"
    "\n"
    "Refer to the documentation for more complete information.\n";

std::string announce(const std::string& old_name, const std::string& diff_name, const std::string& new_name)
{
    return "Previous nodelist file... " + old_name + "\n Current nodediff file... " + diff_name +
           "\nCreating nodelist file... " + new_name + "\n\n";
}

const std::string DEFAULT_NAMES = announce("NODELIST.081", "NODEDIFF.088", "NODELIST.088");

// The percentage shown once `written` bytes of the new nodelist are out.
std::string percent(std::size_t written)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02zu%%", std::min<std::size_t>(99, written * 100 / OLD.size()));
    return text;
}

std::string improper_crc(unsigned official, unsigned actual)
{
    return "Progress... *DONE*\n\nThis nodelist file has an improper CRC.\n"
           "Please check out the problem and correct it.\n(Official CRC = " +
           std::to_string(official) + " / Actual CRC = " + std::to_string(actual) + ")\n";
}

const std::string DONE = "Progress... *DONE*\n\nNODELIST.088 created.\n";

const Files TYPICAL = {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}};

struct Scenario {
    const char* name;
    Files before;
    std::vector<std::string> args;
    std::string input;   // standard input: every byte a keystroke
    int status;
    std::string shown;   // standard output after the banner
    Files after;         // every file left, byte for byte
    std::string error = "";  // standard error
    bool sticky = false;     // a sticky directory that anyone may write, run as another user (needs root)
};

// A nodelist long enough that one command copies more than 32,767 lines.
struct LongPair {
    std::string body;
    std::string old_list, diff, made;
    explicit LongPair(int lines)
    {
        for (int i = 1; i <= lines; ++i)
            body += "," + std::to_string(i) + ",N,T,S,1-555-0100,300\r\n";
        old_list = make_nodelist(81, body);
        const std::string new_header = header_line(88, reference_crc(body));
        diff = header_line(81, reference_crc(body)) + "D1\r\nA1\r\n" + new_header + "C" + std::to_string(lines) +
               "\r\n";
        made = new_header + body + "\x1a";
    }
};

std::string done(const std::string& name)
{
    return "Progress... *DONE*\n\n" + name + " created.\n";
}

// Weeks of a nodelist for catching up: each week adds one node.
struct Weeks {
    static std::string body(int week)
    {
        std::string b = OLD_BODY;
        for (int i = 1; i <= week; ++i)
            b += "," + std::to_string(10 + i) + ",Node_Week" + std::to_string(i) + ",Town,Sysop,1-555-0100,9600\r\n";
        return b;
    }
    static std::string list(int week, int day) { return make_nodelist(day, body(week)); }
    // From the nodelist of one week and day to the next: the old body goes
    // and the new one comes, with the given checksum in the new header.
    static std::string diff(int week, int from_day, int to_day, int crc = -1)
    {
        const std::string old_body = body(week), new_body = body(week + 1);
        auto lines = [](const std::string& b) { return std::to_string(std::count(b.begin(), b.end(), '\n')); };
        std::uint16_t announced = crc >= 0 ? static_cast<std::uint16_t>(crc) : reference_crc(new_body);
        return header_line(from_day, reference_crc(old_body)) + "D1\r\nA1\r\n" + header_line(to_day, announced) +
               "D" + lines(old_body) + "\r\nA" + lines(new_body) + "\r\n" + new_body;
    }
};

std::vector<Scenario> scenarios()
{
    const std::string bad_header = header_line(88, 54321);
    const std::string bad_diff = diff_with(bad_header, "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");
    const std::string truncated = diff_with(NEW_HEADER, "C3\r\nD1\r\nA2\r\n" + NEW4);
    const std::string with_invalid = diff_with(NEW_HEADER, "C3\r\nc1\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n\x1a");
    const std::string old_074 = make_nodelist(74, OLD_BODY);
    const std::size_t after_c3 = NEW_HEADER.size() + L1.size() + L2.size() + L3.size();
    const std::string invalid = "   Invalid line encountered!\n";
    const std::string empty_diff = OLD_HEADER + "A1\r\n" + header_line(88, 0) + "C5\r\n";
    const LongPair long_pair(34738);
    const std::string old_355 = make_nodelist(355, OLD_BODY);
    const std::string diff_362 = header_line(355, reference_crc(OLD_BODY)) + "D1\r\nA1\r\n" +
                                 header_line(362, reference_crc(NEW_BODY)) + "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n";
    const Files late_in_year = {{"NODELIST.355", old_355}, {"NODEDIFF.362", diff_362},
                                {"NODEDIFF.Z62", "PK\x03\x04"}, {"NODELIST.IDX", "index"}};
    const Files missed_weeks = {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                                {"nodediff.010", Weeks::diff(1, 3, 10)}, {"nodediff.017", Weeks::diff(2, 10, 17)}};
    const std::string three_runs = announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") +
                                   "\n" + announce("NODELIST.003", "nodediff.010", "NODELIST.010") +
                                   done("NODELIST.010") + "\n" +
                                   announce("NODELIST.010", "nodediff.017", "NODELIST.017") + done("NODELIST.017");
    Files all_weeks_kept = missed_weeks;
    all_weeks_kept.insert({{"NODELIST.003", Weeks::list(1, 3)}, {"NODELIST.010", Weeks::list(2, 10)},
                           {"NODELIST.017", Weeks::list(3, 17)}});
    Files bad_second_week = missed_weeks;
    bad_second_week["nodediff.010"] = Weeks::diff(1, 3, 10, 12345);
    const std::string stopped = DEFAULT_NAMES + "Progress... " + percent(after_c3) + "\n\nProgram terminated by user.\n";

    const std::string diff_for_088 = header_line(88, reference_crc(NEW_BODY)) + "D1\r\nA1\r\n" +
                                     header_line(95, reference_crc(NEW_BODY)) + "C5\r\n";
    const Files stale_newest = {{"NODELIST.081", OLD}, {"NODELIST.095", "stale"}, {"NODEDIFF.088", DIFF},
                                {"NODEDIFF.095", diff_for_088}};
    auto two_colons = [](int day, std::uint16_t crc) {
        char line[96];
        std::snprintf(line, sizeof line, ";A Nodelist of 10:30 -- Day number %03d : %u\r\n", day,
                      static_cast<unsigned>(crc));
        return std::string(line);
    };
    const std::string two_colon_header = two_colons(88, reference_crc(NEW_BODY));
    const std::string two_colon_diff = two_colons(81, reference_crc(OLD_BODY)) + "D1\r\nA1\r\n" + two_colon_header +
                                       "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n";

    return {
        {"Typical", TYPICAL, {}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"KeepOption", TYPICAL, {"-K"}, "", 0, DEFAULT_NAMES + DONE,
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}},
        {"BiosOptionLooksTheSame", TYPICAL, {"/b"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"BadChecksum", {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}}, {}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)),
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODELIST.088", bad_header + NEW_BODY + IMPROPER + "\x1a"}}},
        {"MismatchedPair", {{"NODELIST.074", old_074}, {"NODEDIFF.088", DIFF}}, {}, "", 1,
         "NODEDIFF.088 doesn't match NODELIST.074.\n", {{"NODELIST.074", old_074}, {"NODEDIFF.088", DIFF}}},
        {"ExistingOutputRefused", {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}, {},
         "", 1, "NODELIST.088 already exists.\n\nUse the \"-F\" option to force an update.\n",
         {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}},
        {"ExistingOutputForced", {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}},
         {"-f"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        // F passes over the existing file and never deletes it at the start.
        // The nodediff has already been applied: F merges again from the
        // previous nodelist and replaces the existing one with its own copy.
        {"ForcedOverTheNewestNodelist", {{"NODELIST.081", OLD}, {"NODELIST.088", NEW}, {"NODEDIFF.088", DIFF}},
         {"-F"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"ForcedOverAnotherSpelling", {{"NODELIST.081", OLD}, {"nodelist.088", "stale"}, {"NODEDIFF.088", DIFF}},
         {"-F"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        // The improper checksum's list replaces the entry too, so the old
        // spelling goes as after a match.
        {"ForcedOverAnotherSpellingWithABadChecksum",
         {{"NODELIST.081", OLD}, {"nodelist.088", "stale"}, {"NODEDIFF.088", bad_diff}}, {"-F"}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)),
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODELIST.088", bad_header + NEW_BODY + IMPROPER + "\x1a"}}},
        // The hint looks from the newest nodelist, before F passed over
        // NODELIST.095: no nodediff names day 095, so catching up would do nothing.
        {"ForcedMismatchGivesNoHintFromThePassedOverList", stale_newest, {"-F"}, "", 1,
         "NODEDIFF.095 doesn't match NODELIST.081.\n", stale_newest},
        // Colons earlier in a header (a time of day) do not count: the checksum
        // and the day stand around the last one.
        {"HeadersWithTwoColons", {{"NODELIST.081", OLD}, {"NODEDIFF.088", two_colon_diff}}, {}, "", 0,
         DEFAULT_NAMES + DONE, {{"NODELIST.088", two_colon_header + NEW_BODY + "\x1a"}}},
        {"ForcedOverADirectory", {{"NODELIST.081", OLD}, {"NODELIST.088/", ""}, {"NODEDIFF.088", DIFF}}, {"-F"}, "",
         1, "Could not create NODELIST.088.\n", TYPICAL},
        // Spelled in two cases, one a directory: refused before the merge,
        // whichever the search meets first.
        {"ForcedOverADirectoryInAnotherCase",
         {{"NODELIST.081", OLD}, {"nodelist.088", "old"}, {"NODELIST.088/", ""}, {"NODEDIFF.088", DIFF}}, {"-F"}, "",
         1, "Could not create NODELIST.088.\n", {{"NODELIST.081", OLD}, {"nodelist.088", "old"}, {"NODEDIFF.088", DIFF}}},
        // Both families share the base MYNODELI: the entry is the nodediff itself.
        {"ForcedOverTheNodediffItself", {{"MYNODELI.081", OLD}, {"MYNODELI.088", DIFF}},
         {"-F", "mynodelist", "mynodelistdiff"}, "", 1, "Could not create MYNODELI.088.\n",
         {{"MYNODELI.081", OLD}, {"MYNODELI.088", DIFF}}},
        {"EscUnderForceKeepsTheExistingFile",
         {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}, {"-F"}, "ab\x1b", 1, stopped,
         {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}},
        // Counts in the forgiving forms read as the plain ones do.
        {"CommandsInEveryForm",
         {{"NODELIST.081", OLD},
          {"NODEDIFF.088", diff_with(NEW_HEADER, "C 3\r\nD+1\nA01 and words\r\n" + NEW4 + "C0000000000000000001\r\n")}},
         {}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"CountBeyondSixteenBits", {{"NODELIST.081", long_pair.old_list}, {"NODEDIFF.088", long_pair.diff}}, {}, "", 0,
         DEFAULT_NAMES + DONE, {{"NODELIST.088", long_pair.made}}},
        {"UnnumberedNamesBesideNumbered", late_in_year, {}, "", 0,
         announce("NODELIST.355", "NODEDIFF.362", "NODELIST.362") + "Progress... *DONE*\n\nNODELIST.362 created.\n",
         {{"NODELIST.362", header_line(362, reference_crc(NEW_BODY)) + NEW_BODY + "\x1a"},
          {"NODEDIFF.Z62", "PK\x03\x04"}, {"NODELIST.IDX", "index"}}},
        // The new nodelist is complete and on disk: the old files that stay
        // are named, and the run still succeeds.
        {"OldFilesThatCannotBeDeleted", TYPICAL, {}, "", 0,
         DEFAULT_NAMES + DONE + "Could not delete NODELIST.081.\nCould not delete NODEDIFF.088.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}, "", true},
        {"ForcedOverTheOnlyNodelist", {{"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}, {"-F"}, "", 1,
         "Could not open NODELIST.*.\n", {{"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}},
        {"NoNodediff", {{"NODELIST.081", OLD}}, {}, "", 1, "No files exist to update.\n",
         {{"NODELIST.081", OLD}}},
        {"NoNodelist", {{"NODEDIFF.088", DIFF}}, {}, "", 1, "Could not open NODELIST.*.\n",
         {{"NODEDIFF.088", DIFF}}},
        // One key is read after each command: D1, A1, then Esc after C3.
        {"EscAtThirdCommand", TYPICAL, {}, "ab\x1b", 1, stopped,
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF},
          {"NODELIST.088", NEW_HEADER + L1 + L2 + L3 + "\x1a"}}},
        {"OtherKeysIgnored", TYPICAL, {}, "x\r\n q", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"InvalidLinesAndFinalEofMark", {{"NODELIST.081", OLD}, {"NODEDIFF.088", with_invalid}}, {}, "", 0,
         DEFAULT_NAMES + "Progress... " + percent(after_c3) + invalid + "Progress... " +
             percent(NEW.size() - 1) + invalid + DONE,
         {{"NODELIST.088", NEW}}},
        {"TruncatedNodediff", {{"NODELIST.081", OLD}, {"NODEDIFF.088", truncated}}, {}, "", 1,
         DEFAULT_NAMES + improper_crc(reference_crc(NEW_BODY), reference_crc(L1 + L2 + L3 + NEW4)),
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", truncated},
          {"NODELIST.088", NEW_HEADER + L1 + L2 + L3 + NEW4 + IMPROPER + "\x1a"}}},
        // Comment lines among the commands are passed over, whatever follows the ";".
        {"CommentsAmongCommands",
         {{"NODELIST.081", OLD},
          {"NODEDIFF.088", diff_with(NEW_HEADER, "C3\r\n;C9 not a command\r\nD1\r\n;\r\nA1\r\n" + NEW4 + "C1\r\n")}},
         {}, "", 0, DEFAULT_NAMES + DONE,
         {{"NODELIST.088", NEW}}},
        // Comments take no key: the six keys go to the six commands, and the
        // Esc after them is never read.
        {"CommentsTakeNoKey",
         {{"NODELIST.081", OLD},
          {"NODEDIFF.088", diff_with(NEW_HEADER, ";x\r\nC3\r\n;y\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n;end\r\n")}},
         {}, "abcdef\x1b", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        // Nor a percentage: the invalid line's message follows the label at once.
        {"CommentBeforeAnInvalidLine",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", OLD_HEADER + ";comment\r\nx\r\n"}}, {}, "", 1,
         DEFAULT_NAMES + "Progress... " + invalid + improper_crc(reference_crc(OLD_BODY), 0),
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", OLD_HEADER + ";comment\r\nx\r\n"}, {"NODELIST.088", IMPROPER + "\x1a"}}},
        // An empty nodediff names no nodelist, not even one whose name gives
        // day 0: nothing is written and nothing deleted.
        {"EmptyNodediffBesideAnUnnumberedNodelist", {{"NODELIST.ZIP", "PK\x03\x04"}, {"NODEDIFF.088", ""}}, {}, "",
         1, "NODEDIFF.088 doesn't match NODELIST.ZIP.\n", {{"NODELIST.ZIP", "PK\x03\x04"}, {"NODEDIFF.088", ""}}},
        {"LowerCaseNames", {{"nodelist.081", OLD}, {"nodediff.088", DIFF}}, {}, "", 0,
         announce("nodelist.081", "nodediff.088", "NODELIST.088") + DONE, {{"NODELIST.088", NEW}}},
        {"AlternateBaseNames", {{"MYLISTFI.081", OLD}, {"MYDIFF.088", DIFF}, {"NODELIST.080", "other"}},
         {"mylistfile", "mydiff"}, "", 0,
         announce("MYLISTFI.081", "MYDIFF.088", "MYLISTFI.088") + "Progress... *DONE*\n\nMYLISTFI.088 created.\n",
         {{"MYLISTFI.088", NEW}, {"NODELIST.080", "other"}}},
        {"OptionBetweenNames", {{"MYLISTFI.081", OLD}, {"MYDIFF.088", DIFF}}, {"mylistfile", "-k", "mydiff"}, "",
         0, announce("MYLISTFI.081", "MYDIFF.088", "MYLISTFI.088") + "Progress... *DONE*\n\nMYLISTFI.088 created.\n",
         {{"MYLISTFI.081", OLD}, {"MYDIFF.088", DIFF}, {"MYLISTFI.088", NEW}}},
        {"DirectoryAsNodelist", {{"NODELIST.081/", ""}, {"NODEDIFF.088", DIFF}}, {}, "", 1,
         "Could not open NODELIST.081.\n", {{"NODEDIFF.088", DIFF}}},
        // Nothing to copy: the C command stops at once and the percentage stays 0.
        {"EmptyPreviousNodelist", {{"NODELIST.081", ""}, {"NODEDIFF.088", empty_diff}}, {}, "", 0,
         DEFAULT_NAMES + DONE, {{"NODELIST.088", header_line(88, 0) + "\x1a"}}},
        // Missed weeks: without C the newest nodediff fits no nodelist here,
        // and the hint names the way out; with C each waiting one in turn.
        {"MissedWeeksHint", missed_weeks, {}, "", 1,
         "nodediff.017 doesn't match nodelist.362.\n\nUse the \"-C\" option to catch up through the waiting "
         "nodediffs.\n",
         missed_weeks},
        {"CatchUpThroughMissedWeeks", missed_weeks, {"-c"}, "", 0, three_runs,
         {{"NODELIST.017", Weeks::list(3, 17)}}},
        {"CatchUpKeepingEveryFile", missed_weeks, {"-ck"}, "", 0, three_runs, all_weeks_kept},
        {"CatchUpStopsAtAFailure", bad_second_week, {"-c"}, "", 1,
         announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") + "\n" +
             announce("NODELIST.003", "nodediff.010", "NODELIST.010") +
             improper_crc(12345, reference_crc(Weeks::body(2))),
         {{"NODELIST.003", Weeks::list(1, 3)},
          {"NODELIST.010", header_line(10, 12345) + Weeks::body(2) + IMPROPER + "\x1a"},
          {"nodediff.010", bad_second_week["nodediff.010"]}, {"nodediff.017", missed_weeks.at("nodediff.017")}}},
        // A week is missing: the chain ends where it breaks, and says so.
        {"CatchUpToAGap",
         {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
          {"nodediff.017", Weeks::diff(2, 10, 17)}},
         {"-c"}, "", 1,
         announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") +
             "\nnodediff.017 doesn't match NODELIST.003.\n",
         {{"NODELIST.003", Weeks::list(1, 3)}, {"nodediff.017", Weeks::diff(2, 10, 17)}}},
        {"CatchUpWithNothingWaiting", TYPICAL, {"-c"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"CatchUpWithNothingThatFits", {{"NODELIST.074", make_nodelist(74, OLD_BODY)}, {"NODEDIFF.088", DIFF}},
         {"-c"}, "", 1, "NODEDIFF.088 doesn't match NODELIST.074.\n",
         {{"NODELIST.074", make_nodelist(74, OLD_BODY)}, {"NODEDIFF.088", DIFF}}},
        {"QuestionMarkTextShowsUsage", TYPICAL, {"-k", "?help", "x"}, "", 1, USAGE, TYPICAL},
        {"OneNameShowsUsage", TYPICAL, {"mylist"}, "", 1, USAGE, TYPICAL},
        {"ThreeNamesShowUsage", TYPICAL, {"a", "b", "c"}, "", 1, USAGE, TYPICAL},
        {"InvalidOption", TYPICAL, {"-kx"}, "", 1, "", TYPICAL, "Parameter 'x' invalid\n"},
    };
}

// The nodelist base the arguments give: the first of two names, cut to
// eight letters and upper-cased.
std::string family_base(const std::vector<std::string>& args)
{
    std::vector<std::string> names;
    for (const std::string& a : args)
        if (a[0] != '-' && a[0] != '/')
            names.push_back(a);
    if (names.size() != 2)
        return "NODELIST";
    std::string base = names[0].substr(0, 8);
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base;
}

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

// Runs the scenario in a fresh directory inside parent.
void run_scenario(const Scenario& s, const std::string& parent)
{
    ScratchDir dir(parent);
    for (const auto& [name, bytes] : s.before)
        if (name.back() == '/')
            dir.make_directory(name);
        else
            dir.write(name, bytes);
    RunOptions options;
    if (s.sticky) {
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        options.unprivileged = true;
    }
    RunResult r = run_splicer(dir.path(), s.args, s.input, options);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, BANNER + s.shown);
    EXPECT_EQ(r.err, s.error);
    // Every run that gets past its command line leaves its family's lock.
    Files after = s.after;
    if (s.error.empty() && s.shown != USAGE)
        after["." + family_base(s.args) + ".lock"] = "";
    EXPECT_EQ(dir.files(), after);
}

class RunTest : public testing::TestWithParam<Scenario> {};

TEST_P(RunTest, StatusTranscriptAndFiles)
{
    const Scenario& s = GetParam();
    if (s.sticky && geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user than the files' owner";
    const char* tmp = std::getenv("TMPDIR");
    run_scenario(s, tmp != nullptr ? tmp : "/tmp");
}

// An exFAT file system through FUSE, as on a memory card or a shared disk:
// no unnamed files, no hard links, no renameat2, and names that differ in
// case alone are one entry.
class ExfatMount {
public:
    ExfatMount()
    {
        if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "needs root and /dev/fuse";
            return;
        }
        std::string image = dir_.path() + "/exfat.img";
        mount_point_ = dir_.path() + "/mnt";
        if (!shell("truncate -s 32M " + image + " && mkfs.exfat " + image + " && mkdir " + mount_point_)) {
            why_not_ = "needs mkfs.exfat (Debian's exfatprogs)";
            return;
        }
        FILE* p = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
        char device[64] = "";
        if (p == nullptr || std::fgets(device, sizeof device, p) == nullptr) {
            if (p != nullptr)
                pclose(p);
            why_not_ = "needs a loop device (losetup)";
            return;
        }
        pclose(p);
        device_ = std::string(device, std::strcspn(device, "\n"));
        if (!shell("mount.exfat-fuse " + device_ + " " + mount_point_)) {
            why_not_ = "needs mount.exfat-fuse (Debian's exfat-fuse)";
            return;
        }
        mounted_ = true;
    }
    ~ExfatMount()
    {
        if (mounted_)
            shell("umount " + mount_point_);
        if (!device_.empty())
            shell("losetup -d " + device_);
    }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    const std::string& path() const { return mount_point_; }
    // Empty when mounted; else what is missing.
    const std::string& why_not() const { return why_not_; }

private:
    static bool shell(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    ScratchDir dir_;
    std::string mount_point_, device_, why_not_;
    bool mounted_ = false;
};

// Two names that one case-folding entry would hold.
bool names_clash(const Files& files)
{
    std::set<std::string> folded;
    for (const auto& [name, bytes] : files) {
        std::string f = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
        for (char& c : f)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!folded.insert(f).second)
            return true;
    }
    return false;
}

// The whole table again where the new nodelist gets its name by the last
// fallbacks: the results are the same.
TEST(RunOnOtherFileSystems, TableOnExfat)
{
    ExfatMount mount;
    if (!mount.why_not().empty())
        GTEST_SKIP() << mount.why_not();
    for (const Scenario& s : scenarios()) {
        // Users and permissions are the mount's own; names in two cases clash.
        if (s.sticky || names_clash(s.before))
            continue;
        SCOPED_TRACE(s.name);
        run_scenario(s, mount.path());
    }
}

// Nobody reads what it shows (`splicer | head -3` once head has gone): the
// merge still runs to its end.
TEST(Run, ClosedPipeOnStandardOutput)
{
    ScratchDir dir;
    for (const auto& [name, bytes] : TYPICAL)
        dir.write(name, bytes);
    RunOptions options;
    options.closed_pipe_output = true;
    EXPECT_EQ(run_splicer(dir.path(), {}, "", options).status, 0);
    EXPECT_EQ(dir.files_but_lock(), (Files{{"NODELIST.088", NEW}}));
}

// Another run holds the family's lock (here the test holds it, as that run
// would): this one says so, touches nothing and fails; once the lock is
// free the run goes through. With unnamed files and without.
TEST(Run, OneRunAtATime)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "without unnamed files");
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        RunOptions options;
        if (!unnamed)
            options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                   "SPLICER_FAULT_NO_TMPFILE=1"};
        int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        RunResult busy = run_splicer(dir.path(), {"-c"}, "", options);
        EXPECT_EQ(busy.status, 1);
        EXPECT_EQ(busy.out, BANNER + std::string("NODELIST.* is being updated by another run.\n"));
        Files before = TYPICAL;
        before[LOCK_FILE] = "";
        EXPECT_EQ(dir.files(), before);
        close(lock);
        EXPECT_EQ(run_splicer(dir.path(), {}, "", options).status, 0);
        EXPECT_EQ(dir.files(), (Files{{LOCK_FILE, ""}, {"NODELIST.088", NEW}}));
    }
}

// Where the lock cannot be had for another reason (a lock file this user
// may not open), the run goes on without it, under a hidden name of its
// own, and leaves no hidden file.
TEST(Run, GoesOnWhereTheLockCannotBeHad)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user than the lock file's owner";
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "without unnamed files");
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        dir.write(LOCK_FILE, "");
        dir.write(".NODELIST.new", "another run's");
        ASSERT_EQ(chmod((dir.path() + "/" + LOCK_FILE).c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        RunOptions options;
        options.unprivileged = true;
        if (!unnamed)
            options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                   "SPLICER_FAULT_NO_TMPFILE=1"};
        RunResult r = run_splicer(dir.path(), {"-k"}, "", options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + DEFAULT_NAMES + DONE);
        Files after = TYPICAL;
        after[LOCK_FILE] = "";
        after[".NODELIST.new"] = "another run's";
        after["NODELIST.088"] = NEW;
        EXPECT_EQ(dir.files(), after);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunTest, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& p) { return p.param.name; });

} // namespace
