// Day numbers, the newest-of-family rule, and short-name matching.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "driver/discover.h"
#include "driver/family.h"
#include "driver/run_types.h"
#include "platform/find_entry.h"
#include "support.h"

namespace {

// A day number is the run of digits right after the last dot, so "A.B.365" gives 365 and "1A"
// stops at the letter and gives 1. A name with no extension, an empty one, or one that starts with
// something other than a digit gives 0, which the choosing rules below treat as unnumbered.
TEST(DayNumber, FromTheLastExtension)
{
    const std::pair<const char*, int> cases[] = {
        {"NODELIST.081", 81}, {"NODELIST.8", 8},    {"NODELIST", 0},  {"NODELIST.ZIP", 0},
        {"NODELIST.*", 0},    {"NODELIST.1A", 1},   {"NODELIST.", 0}, {"A.B.365", 365},
    };
    for (const auto& [name, day] : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(name);
        EXPECT_EQ(day_number(name), day);
    }
}

// The year a first line names: four digits after the last ", " before the
// issue day, followed by something else, within the years lists are made.
TEST(HeaderYear, AsNetworksWriteIt)
{
    // The latest year accepted moves with the clock: next year still counts, the year after it
    // gives 0. Those two rows are therefore built from today's date; as literals they would go
    // stale. tm_year counts from 1900.
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string next = std::to_string(t.tm_year + 1900 + 1), later = std::to_string(t.tm_year + 1900 + 2);
    // A result of 0 means that no usable year was found. "20261" fails because a fifth digit
    // follows the four, 1979 because it is too early, and "1, 2026, 152 : 1" because its last ", "
    // leads to 152. With "2026, 2027" the later one is taken.
    const std::pair<std::string, int> cases[] = {
        {";A fsxNet Nodelist for Friday, February 5, 2026 -- Day number 036 : 58009", 2026},
        {";A FidoNet Nodelist for Friday, March 29, 1991 -- Day number 088 : 12345", 1991},
        {";A Nodelist for a test -- Day number 081 : 9168", 0},
        {";A Net 2000 Nodelist for Friday -- Day number 081 : 9168", 0},
        {";A Nodelist for Friday, June 1, 1979 -- Day number 152 : 1", 0},
        {";A Nodelist for Friday, June 1, " + next + " -- Day number 152 : 1", t.tm_year + 1900 + 1},
        {";A Nodelist for Friday, June 1, " + later + " -- Day number 152 : 1", 0},
        {";A Nodelist for Friday, June 1, 20261 -- Day number 152 : 1", 0},
        {";A Nodelist for Friday, June 1, 2026 -- Day number 152, CRC 1", 0},
        {";A Nodelist for 1, 2026, 152 : 1", 0},
        {"2026, 2027 -- Day 152 : 1", 2027},
    };
    for (const auto& [line, year] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(header_year(line.c_str()), year);
    }
}

// Day numbers carry no year, so a gap of more than 300 days is read as the turn of the year and
// the smaller number wins; up to 299 the larger wins.
TEST(NewerDay, WithinAYearAndAcrossItsEnd)
{
    struct Case {
        int d, best;
        bool newer;
    };
    // Day 5 against 360 is a gap of 355, so 5 is newer. The rows around 10 pin the limit: 309 is
    // 299 away and wins as the larger, while 311 is 301 away and loses to 10.
    const Case cases[] = {
        {88, 81, true},   {81, 88, false},  {81, 81, false},  // an equal day keeps the first
        {5, 360, true},   {360, 5, false},                    // the year has turned
        {310, 10, false}, {10, 310, false},                   // exactly 300 apart: neither replaces
        {311, 10, false}, {10, 311, true},  {309, 10, true},  {10, 309, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + " over " + std::to_string(c.best));
        EXPECT_EQ(is_newer_day(static_cast<std::int16_t>(c.d), static_cast<std::int16_t>(c.best)), c.newer);
    }
}

// Whether a name has a number is settled before any days are compared. Otherwise NODELIST.IDX, as
// day 0, would be 355 days from NODELIST.355 and pass for the newer one. Between two numbered
// names the rule of the year's turn decides, and between two unnumbered ones the first stays.
TEST(ReplacesChoice, NumberedNamesAlwaysWinOverUnnumbered)
{
    struct Case {
        const char* entry;
        const char* chosen;
        bool replaces;
    };
    const Case cases[] = {
        {"NODELIST.IDX", "NODELIST.355", false}, {"NODELIST.355", "NODELIST.IDX", true},
        {"NODEDIFF.Z62", "NODEDIFF.362", false}, {"NODELIST.003", "NODELIST.ZIP", true},
        {"NODELIST", "NODELIST.360", false},     {"NODELIST.360", "NODELIST", true},
        {"NODELIST.ZIP", "NODELIST", false},     {"NODELIST.005", "NODELIST.360", true},
        {"NODELIST.1A", "NODELIST.360", true},   {"NODELIST.360", "NODELIST.005", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " over " + c.chosen);
        // A fresh Looks for each row keeps a row from depending on what an earlier one left in it.
        Looks looks;
        EXPECT_EQ(replaces_choice(&looks, c.entry, c.chosen), c.replaces);
    }
}

// A packed file with a member is numbered by its member's day; of a plain
// and a packed file for one day the plain one wins, in either order.
TEST(ReplacesFile, PackedFilesByTheirMembersDay)
{
    // These initializers fill FamilyFile by position, so a field added or moved there has to be
    // followed in all three. plain and packed differ only in the second flag and the Packed value.
    auto plain = [](int day) { return FamilyFile{true, false, static_cast<std::int16_t>(day), "", Packed::PLAIN, "", true, false, "", Opened::OPENED, 0}; };
    auto packed = [](int day) { return FamilyFile{true, true, static_cast<std::int16_t>(day), "", Packed::MEMBER, "", true, false, "", Opened::OPENED, 0}; };
    const FamilyFile unnumbered{false, false, 0, "", Packed::PLAIN, "", true, false, "", Opened::OPENED, 0};
    struct Case {
        const char* what;
        FamilyFile entry, chosen;
        bool replaces;
    };
    // Being packed matters only when the days are equal. Packed day 3 still replaces plain day
    // 362, since 359 days apart means a new year.
    const Case cases[] = {
        {"plain over packed of one day", plain(3), packed(3), true},
        {"packed over plain of one day", packed(3), plain(3), false},
        {"packed over packed of one day", packed(3), packed(3), false},
        {"packed across the year's end", packed(3), plain(362), true},
        {"plain older than packed", plain(362), packed(3), false},
        {"packed over unnumbered", packed(3), unnumbered, true},
        {"unnumbered over packed", unnumbered, packed(3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(replaces_file(c.entry, c.chosen), c.replaces);
    }
}

// Letter case is ignored, and the part before the dot must match whole. A "*" stands for an
// extension of at most three characters without another dot, or for none at all, so plain
// "NODELIST" matches too. A pattern with nothing before its dot matches none of the names tried,
// "." and ".." among them.
TEST(EntryMatches, ShortNamesOfTheFamily)
{
    struct Case {
        const char* pattern;
        const char* entry;
        bool matches;
    };
    const Case cases[] = {
        {"NODELIST.*", "NODELIST.081", true},   {"NODELIST.*", "nodelist.081", true},
        {"NODELIST.*", "NodeList.Z88", true},   {"NODELIST.*", "NODELIST", true},
        {"NODELIST.*", "NODELIST.", true},      {"NODELIST.*", "NODELIST.0812", false},
        {"NODELIST.*", "NODELIST.08.1", false}, {"NODELIST.*", "NODELISTS.081", false},
        {"NODELIST.*", "NODELIS.081", false},   {"NODELIST.*", "OLD.NODELIST.081", false},
        {"NL.*", "NL.081", true},               {"NL.*", "NLX.081", false},
        {"NODELIST.088", "nodelist.088", true}, {"NODELIST.088", "NODELIST.0880", false},
        {"NODELIST.088", "NODELIST.08", false}, {".*", ".081", false},
        {".*", ".", false},                     {".*", "..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.entry);
        EXPECT_EQ(entry_matches(c.pattern, c.entry), c.matches);
    }
}

// Discovery in a real directory; the order readdir gives cannot be chosen,
// so these cases hold in any order.
TEST(FindNewest, ChoosesByDayNumber)
{
    struct Case {
        std::vector<std::string> files;
        std::string nodelist, nodediff, output;
    };
    // The output name joins NODELIST to the nodediff's extension as that is spelled on disk:
    // NodeDiff.a88 gives NODELIST.a88. Without a nodediff, or with one that has no extension, it
    // ends at the dot.
    const Case cases[] = {
        {{"NODELIST.081", "NODELIST.088", "NODEDIFF.088"}, "NODELIST.088", "NODEDIFF.088", "NODELIST.088"},
        {{"NODELIST.360", "NODELIST.005", "NODEDIFF.012"}, "NODELIST.005", "NODEDIFF.012", "NODELIST.012"},
        {{"nodelist.081", "NodeDiff.a88", "NODEDIFF.LONGER"}, "nodelist.081", "NodeDiff.a88", "NODELIST.a88"},
        {{"NODELIST.081", "NODEDIFF"}, "NODELIST.081", "NODEDIFF", "NODELIST."},
        {{"NODELIST.081"}, "NODELIST.081", "NODEDIFF.*", "NODELIST."},
        {{"OTHER.081"}, "NODELIST.*", "NODEDIFF.*", "NODELIST."},  // empty families keep their patterns
        {{"NODEDIFF.088", "NODELIST.ARC"}, "NODELIST.ARC", "NODEDIFF.088", "NODELIST.088"},
        // Late in the year an unnumbered name's day 0 would count as newer:
        // an archive or index beside the numbered files is never chosen.
        {{"NODELIST.355", "NODELIST.IDX", "NODELIST.BAK", "NODEDIFF.362", "NODEDIFF.Z62"}, "NODELIST.355",
         "NODEDIFF.362", "NODELIST.362"},
        {{"NODELIST", "NODELIST.ZIP", "NODELIST.360", "NODEDIFF.Z03", "NODEDIFF.003"}, "NODELIST.360",
         "NODEDIFF.003", "NODELIST.003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.files));
        ScratchDir dir;
        // The files are empty, so NODEDIFF.Z62 and NODEDIFF.Z03 have no member to take a day from
        // and count as unnumbered.
        for (const std::string& f : c.files)
            dir.write(f, "");
        // The searches are given no path, so the row's directory has to be the current one while
        // they run.
        InDirectory in(dir.path());
        const Options options;
        ::Run run(options, true);
        find_nodelist(run, options);
        // The expected result is derived from the nodediff column: a pattern left in place means
        // that nothing was found.
        EXPECT_EQ(find_nodediff(run, options), c.nodediff == "NODEDIFF.*" ? Search::NONE : Search::FOUND);
        EXPECT_EQ(run.names.nodelist, c.nodelist);
        EXPECT_EQ(run.names.nodediff, c.nodediff);
        EXPECT_EQ(run.names.output, c.output);
    }
}

} // namespace
