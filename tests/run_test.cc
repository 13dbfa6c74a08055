// End to end: the built program in a scratch directory, with redirected
// input and output, checked by its status, transcript and the exact bytes of
// every file it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "archives.h"
#include "platform/stream.h"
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
    return make_nodediff(OLD_HEADER, new_header, commands);
}
const std::string DIFF = diff_with(NEW_HEADER, "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");

const std::string IMPROPER = ";A This nodelist file has an improper CRC!\r\n";
const std::string VERSION = "splicer 1.30\n";

const std::string USAGE =
    "Syntax:  SPLICER [options] [nodelist [nodediff]]...\n"
    "\n"
    "-B   Use BIOS for video output.\n"
    "-C   Catch up through every waiting nodediff.\n"
    "-F   Force merge even if new nodelist file exists.\n"
    "-K   Keep old nodelist and nodediff files.\n"
    "-Q   Show only what goes wrong.\n"
    "-L   Append a log of the run to the next argument.\n"
    "-X   Run the next argument after each new nodelist.\n"
    "-M   Make a nodediff from the two nodelists named next.\n"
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
const std::string NO_LINES = "Progress... *DONE*\n\nThis nodelist file has no lines below its header.\n"
                             "Please check out the problem and correct it.\n";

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
    bool read_only = false;  // a directory nobody may write, run as another user when root
    std::string fifo = "";   // the name of a FIFO made beside the files
    bool banner = true;      // standard output starts with the banner
    std::set<std::string> locks_untouched = {};  // families that Esc kept from running: no lock of theirs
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
        diff = make_nodediff(header_line(81, reference_crc(body)), new_header, "C" + std::to_string(lines) + "\r\n");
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
        return make_nodediff(header_line(from_day, reference_crc(old_body)), header_line(to_day, announced),
                             "D" + lines(old_body) + "\r\nA" + lines(new_body) + "\r\n" + new_body);
    }
};

std::string unpacked(const std::string& packed, const std::string& list)
{
    return "  Packed nodelist file... " + packed + "\nCreating nodelist file... " + list + "\n\n";
}

// Packed nodediffs and nodelists, full lists, and a list on disk that is
// up to date or damaged.
std::vector<Scenario> packed_scenarios()
{
    const std::string bad_diff = diff_with(header_line(88, 54321), "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");
    const std::string with_invalid = diff_with(NEW_HEADER, "C3\r\nc1\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n\x1a");
    const std::size_t after_c3 = NEW_HEADER.size() + L1.size() + L2.size() + L3.size();
    const std::string invalid = "   Invalid line encountered!\n";
    const std::string zip88 = zip_of("NODEDIFF.088", DIFF);
    const std::string unpack_z88 = "Could not unpack NODEDIFF.Z88.\n";
    const std::string damaged = "(damaged data)\n";
    const Files zip_pair = {{"NODELIST.081", OLD}, {"NODEDIFF.Z88", zip88}};
    auto with_diff = [](const std::string& name, const std::string& bytes) {
        return Files{{"NODELIST.081", OLD}, {name, bytes}};
    };
    // An ARC or ARJ file is placed by its member's day: it is the newest
    // nodediff here, not NODEDIFF.081, and cannot be read.
    auto beside_older = [](const std::string& name, const std::string& bytes) {
        return Files{{"NODELIST.081", OLD}, {"NODEDIFF.081", "an older one"}, {name, bytes}};
    };
    // The previous nodelist packed, large enough for its damage to show only
    // after the first block: some 400 KB, three 128 KB reads.
    const LongPair long_pair(12000);
    std::string damaged_list = zip_of("NODELIST.081", long_pair.old_list, true);
    damaged_list[damaged_list.find(",1900,") + 1] = 'X';
    // An LHA member's header promises more bytes than follow.
    std::string short_member = lha_of("NODEDIFF.088", DIFF);
    short_member[7] = static_cast<char>(short_member[7] + 100);
    short_member[11] = static_cast<char>(short_member[11] + 100);
    short_member[1] = static_cast<char>(short_member[1] + 200);  // the header's sum
    const std::string truncated = zip88.substr(0, zip88.size() / 2);
    const std::string encrypted = encrypted_zip_of("NODEDIFF.088", DIFF);  // salted anew each time

    const std::string list362 = Weeks::list(0, 362);
    const std::string zipped362 = zip_of("NODELIST.362", list362);
    const Files full_list = {{"nodelist.355", "the list before"}, {"NODELIST.Z62", zipped362},
                             {"nodediff.355", "an older one"}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                             {"nodediff.010", Weeks::diff(1, 3, 10)}, {"NODELIST.IDX", "an index"},
                             {"NODEDIFF.Z55", "PK\x03\x04"}};
    const std::string through_two = unpacked("NODELIST.Z62", "NODELIST.362") + done("NODELIST.362") + "\n" +
                                    announce("NODELIST.362", "nodediff.003", "NODELIST.003") +
                                    done("NODELIST.003") + "\n" +
                                    announce("NODELIST.003", "nodediff.010", "NODELIST.010") + done("NODELIST.010");
    Files full_list_kept = full_list;
    full_list_kept.insert({{"NODELIST.362", list362}, {"NODELIST.003", Weeks::list(1, 3)},
                           {"NODELIST.010", Weeks::list(2, 10)}});
    const std::string wrong_list = make_nodelist(362, Weeks::body(0), 4242);
    // A full list of many 4096-byte steps, each with its key test, while a
    // read brings 128 KB.
    const std::string long_list362 = make_nodelist(362, long_pair.body);
    const Files long_full_list = {{"NODELIST.Z62", zip_of("NODELIST.362", long_list362)}};
    char fourth_step[24];
    std::snprintf(fourth_step, sizeof fourth_step, "%02zu%%", 4 * 4096 * 100 / long_list362.size());
    const Files wrong_full_list = {{"nodelist.355", "the list before"},
                                   {"NODELIST.Z62", zip_of("NODELIST.362", wrong_list)}};
    const Files packed_weeks = {{"nodelist.362", list362}, {"NODEDIFF.Z03", zip_of("NODEDIFF.003", Weeks::diff(0, 362, 3))},
                                {"nodediff.010", Weeks::diff(1, 3, 10)},
                                {"NODEDIFF.L17", lha_of("NODEDIFF.017", Weeks::diff(2, 10, 17))}};
    const Files unpackable_candidate = {{"nodelist.362", list362}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                                        {"NODEDIFF.A10", arc_of("NODEDIFF.010", Weeks::diff(1, 3, 10))}};
    const Files packed_newest = {{"NODELIST.Z62", zipped362}, {"nodediff.010", Weeks::diff(1, 3, 10)}};

    const std::string left_by_esc = NEW_HEADER + L1 + L2 + L3 + "\x1a";
    const std::string improper = NEW_HEADER + L1 + L2 + L3 + NEW4 + IMPROPER + "\x1a";
    const std::string list095 = header_line(95, reference_crc(NEW_BODY)) + NEW_BODY + "\x1a";
    const std::string diff_for_088 =
        make_nodediff(header_line(88, reference_crc(NEW_BODY)), header_line(95, reference_crc(NEW_BODY)), "C5\r\n");
    const Files improper_then_more = {{"NODELIST.081", OLD}, {"NODELIST.088", improper},
                                      {"NODEDIFF.088", DIFF}, {"NODEDIFF.095", diff_for_088}};
    // Two damaged lists: F passes over both and makes them again in turn.
    const std::string improper095 = header_line(95, reference_crc(NEW_BODY)) + L1 + IMPROPER + "\x1a";
    Files two_improper = improper_then_more;
    two_improper["NODELIST.095"] = improper095;
    const Files shared_base = {{"MYNODELI.Z62", zip_of("MYNODELI.362", list362)}, {"MYNODELI.355", "the list before"},
                               {"MYNODELI.350", "one before that"}, {"MYNODELI.L62", "PK\x03\x04"}};
    const Files forced_packed_of_the_day = {{"NODELIST.081", OLD}, {"NODELIST.088", "stale"},
                                            {"NODELIST.Z88", zip_of("NODELIST.088", NEW)}, {"NODEDIFF.088", DIFF}};
    const Files up_to_date = {{"NODELIST.081", OLD}, {"NODELIST.088", NEW}, {"NODEDIFF.088", DIFF},
                              {"nodediff.074", "older"}};
    const Files same_day = {{"NODELIST.003", Weeks::list(1, 3)}, {"NODEDIFF.003", Weeks::diff(0, 362, 3)}};
    // A node of a network that sends only full lists missed three deliveries.
    auto fsx = [](int day) { return make_nodelist(day, Weeks::body(day % 7)); };
    auto packed_fsx = [&](int day) {
        char member[16];
        std::snprintf(member, sizeof member, "FSXNET.%03d", day);
        return zip_of(member, fsx(day));
    };
    const Files missed_deliveries = {{"FSXNET.327", fsx(327)}, {"FSXNET.Z34", packed_fsx(334)},
                                     {"FSXNET.Z41", packed_fsx(341)}, {"FSXNET.Z48", packed_fsx(348)},
                                     {"FSXNET.IDX", "an index"}};
    // Lists without nodes whose headers announce the checksum of nothing.
    const Files empty_full_list = {{"FSXNET.029", make_nodelist(29, OLD_BODY)},
                                   {"FSXNET.Z36", zip_of("FSXNET.036", header_line(36, 0) + "\x1a")}};
    // A node's two networks: FidoNet's pair with the nodediff packed, and
    // fsxNet's packed full list.
    const Files two_networks = {{"nodelist.362", list362},
                                {"NODEDIFF.Z03", zip_of("NODEDIFF.003", Weeks::diff(0, 362, 3))},
                                {"FSXNET.029", fsx(29)}, {"FSXNET.Z36", packed_fsx(36)}};
    const std::string fido_step = announce("nodelist.362", "NODEDIFF.Z03", "NODELIST.003") + done("NODELIST.003");
    const std::string fsx_step = unpacked("FSXNET.Z36", "FSXNET.036") + done("FSXNET.036");
    const Files both_made = {{"NODELIST.003", Weeks::list(1, 3)}, {"FSXNET.036", fsx(36)}};
    const Files emptying_diff = {{"NODELIST.081", OLD},
                                 {"NODEDIFF.088", diff_with(header_line(88, 0), "D4000000000\r\n")}};
    // No A command reads a header: the one line left is the whole list, and
    // the old header's checksum, which stands, is that line's.
    const std::string one_node = make_nodelist(81, ",1,Only_Node,Town,Sysop,1-555-0100,9600\r\n");
    const std::string one_node_header = one_node.substr(0, one_node.find('\n') + 1);
    const Files one_line_left = {{"NODELIST.081", one_node}, {"NODEDIFF.088", one_node_header + "D1\r\nC1\r\n"}};

    return {
        {"ZipNodediff", zip_pair, {}, "", 0, announce("NODELIST.081", "NODEDIFF.Z88", "NODELIST.088") + DONE,
         {{"NODELIST.088", NEW}}},
        {"StoredZipNodediff", with_diff("nodediff.z88", zip_of("NODEDIFF.088", DIFF, true)), {}, "", 0,
         announce("NODELIST.081", "nodediff.z88", "NODELIST.088") + DONE, {{"NODELIST.088", NEW}}},
        {"LhaNodediff", with_diff("NODEDIFF.L88", lha_of("NODEDIFF.088", DIFF)), {}, "", 0,
         announce("NODELIST.081", "NODEDIFF.L88", "NODELIST.088") + DONE, {{"NODELIST.088", NEW}}},
        {"SevenZipNodediff", with_diff("NODEDIFF.S88", seven_zip_of("dir/nodediff.088", DIFF)), {}, "", 0,
         announce("NODELIST.081", "NODEDIFF.S88", "NODELIST.088") + DONE, {{"NODELIST.088", NEW}}},
        {"PackedNodediffKept", zip_pair, {"-k"}, "", 0,
         announce("NODELIST.081", "NODEDIFF.Z88", "NODELIST.088") + DONE,
         {{"NODELIST.081", OLD}, {"NODEDIFF.Z88", zip88}, {"NODELIST.088", NEW}}},
        {"PackedPreviousNodelist", {{"NODELIST.Z81", zip_of("NODELIST.081", OLD)}, {"NODEDIFF.088", DIFF}}, {}, "", 0,
         announce("NODELIST.Z81", "NODEDIFF.088", "NODELIST.088") + DONE, {{"NODELIST.088", NEW}}},
        // The percentage counts the member's bytes, not the packed file's.
        {"PackedPreviousNodelistCountsItsMember",
         {{"NODELIST.Z81", zip_of("NODELIST.081", OLD)}, {"NODEDIFF.088", with_invalid}}, {}, "", 0,
         announce("NODELIST.Z81", "NODEDIFF.088", "NODELIST.088") + "Progress... " + percent(after_c3) + invalid +
             "Progress... " + percent(NEW.size() - 1) + invalid + DONE,
         {{"NODELIST.088", NEW}}},
        {"PlainWinsOverPackedOfOneDay",
         {{"NODELIST.081", OLD}, {"NODEDIFF.Z88", zip_of("NODEDIFF.088", bad_diff)}, {"NODEDIFF.088", DIFF}}, {}, "",
         0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"PackedAcrossTheYearsEnd",
         {{"nodelist.362", list362}, {"NODEDIFF.Z03", zip_of("NODEDIFF.003", Weeks::diff(0, 362, 3))},
          {"nodediff.362", "an older one"}},
         {}, "", 0, announce("nodelist.362", "NODEDIFF.Z03", "NODELIST.003") + done("NODELIST.003"),
         {{"NODELIST.003", Weeks::list(1, 3)}}},
        // A member named otherwise leaves the packed file unnumbered: beside
        // a numbered nodediff it is passed over, alone it cannot be used.
        {"PackedWithoutAMemberBesideANumbered",
         {{"NODELIST.081", OLD}, {"NODEDIFF.Z95", zip_of("README.TXT", DIFF)}, {"NODEDIFF.088", DIFF}}, {}, "", 0,
         DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}, {"NODEDIFF.Z95", zip_of("README.TXT", DIFF)}}},
        {"PackedWithoutAMember", with_diff("NODEDIFF.Z88", zip_of("README.TXT", DIFF)), {}, "", 1,
         unpack_z88 + "(no member NODEDIFF.ddd inside)\n",
         with_diff("NODEDIFF.Z88", zip_of("README.TXT", DIFF))},
        {"ArcNodediff", beside_older("NODEDIFF.A88", arc_of("NODEDIFF.088", DIFF)), {}, "", 1,
         "Could not unpack NODEDIFF.A88.\n(ARC files cannot be read here; unpack it first)\n", beside_older("NODEDIFF.A88", arc_of("NODEDIFF.088", DIFF))},
        {"ArjNodediff", beside_older("NODEDIFF.J88", arj_of("NODEDIFF.088", DIFF)), {}, "", 1,
         "Could not unpack NODEDIFF.J88.\n(ARJ files cannot be read here; unpack it first)\n", beside_older("NODEDIFF.J88", arj_of("NODEDIFF.088", DIFF))},
        {"ImplodedMember", with_diff("NODEDIFF.Z88", imploded_zip_of("NODEDIFF.088", DIFF)), {}, "", 1, unpack_z88 + damaged,
         with_diff("NODEDIFF.Z88", imploded_zip_of("NODEDIFF.088", DIFF))},
        {"EncryptedMember", with_diff("NODEDIFF.Z88", encrypted), {}, "", 1, unpack_z88 + "(encrypted member)\n",
         with_diff("NODEDIFF.Z88", encrypted)},
        // Without data it would read as an empty first line: no match.
        {"EncryptedEmptyMember", with_diff("NODEDIFF.Z88", encrypted_zip_of("NODEDIFF.088", "")), {}, "", 1,
         unpack_z88 + "(encrypted member)\n", with_diff("NODEDIFF.Z88", encrypted_zip_of("NODEDIFF.088", ""))},
        {"TruncatedArchive", with_diff("NODEDIFF.Z88", truncated), {}, "", 1, unpack_z88 + damaged,
         with_diff("NODEDIFF.Z88", truncated)},
        {"MemberShorterThanItsHeader", with_diff("NODEDIFF.L88", short_member), {}, "", 1,
         "Could not unpack NODEDIFF.L88.\n" + damaged, with_diff("NODEDIFF.L88", short_member)},
        // Found damaged while it is read: the merge goes on as after a read
        // error, and nothing is named.
        {"MemberDamagedWhileRead", {{"NODELIST.Z81", damaged_list}, {"NODEDIFF.088", long_pair.diff}}, {}, "", 1,
         announce("NODELIST.Z81", "NODEDIFF.088", "NODELIST.088") + "Progress... *DONE*\n\nCould not unpack NODELIST.Z81.\n" + damaged,
         {{"NODELIST.Z81", damaged_list}, {"NODEDIFF.088", long_pair.diff}}},
        // Without C, the hint: C would unpack the packed newest nodelist.
        {"PackedNewestNodelistHint", packed_newest, {}, "", 1,
         "nodediff.010 doesn't match NODELIST.Z62.\n(nodediff.010 is for day 003; NODELIST.Z62 is day 362)\n\nUse the \"-C\" option to catch up through the waiting "
         "nodediffs.\n",
         packed_newest},
        // A full list arrives packed: it is unpacked as published, the older
        // files go, and the chain goes on through the nodediffs made for it.
        {"CatchUpFromAPackedFullList", full_list, {"-c"}, "", 0, through_two,
         {{"NODELIST.010", Weeks::list(2, 10)}, {"NODELIST.IDX", "an index"}, {"NODEDIFF.Z55", "PK\x03\x04"}}},
        // Waiting nodediffs that came packed are found by their first lines inside.
        {"CatchUpThroughPackedNodediffs", packed_weeks, {"-c"}, "", 0,
         announce("nodelist.362", "NODEDIFF.Z03", "NODELIST.003") + done("NODELIST.003") + "\n" +
             announce("NODELIST.003", "nodediff.010", "NODELIST.010") + done("NODELIST.010") + "\n" +
             announce("NODELIST.010", "NODEDIFF.L17", "NODELIST.017") + done("NODELIST.017"),
         {{"NODELIST.017", Weeks::list(3, 17)}}},
        // A newer nodediff that cannot be unpacked might be the one made for
        // the list: catching up stops before it builds on a guess.
        {"CatchUpStopsAtANodediffThatCannotBeUnpacked", unpackable_candidate, {"-c"}, "", 1,
         "Could not unpack NODEDIFF.A10.\n(ARC files cannot be read here; unpack it first)\n", unpackable_candidate},
        {"CatchUpFromAPackedFullListKeepingEveryFile", full_list, {"-ck"}, "", 0, through_two, full_list_kept},
        {"PackedFullListWithAWrongChecksum", wrong_full_list, {"-c"}, "", 1,
         unpacked("NODELIST.Z62", "NODELIST.362") + improper_crc(4242, reference_crc(Weeks::body(0))),
         wrong_full_list},
        // A newer full list is taken whatever the list before it.
        // Unnumbered files are never the unpacking's to delete.
        {"PackedFullListOverADamagedOne",
         {{"NODELIST.088", improper}, {"NODELIST.Z95", zip_of("NODELIST.095", list095)}, {"NODEDIFF", "unnumbered"},
          {"NODEDIFF.Z81", "PK\x03\x04"}, {"NODEDIFF.081", "older"}},
         {"-c"}, "", 0, unpacked("NODELIST.Z95", "NODELIST.095") + done("NODELIST.095"),
         {{"NODELIST.095", list095}, {"NODEDIFF", "unnumbered"}, {"NODEDIFF.Z81", "PK\x03\x04"}}},
        {"PackedFullListWithoutNodes", empty_full_list, {"-c", "fsxnet", "fsxnet"}, "", 1,
         unpacked("FSXNET.Z36", "FSXNET.036") + NO_LINES, empty_full_list},
        // Each family in turn, the banner once, an empty line between them.
        {"TwoNetworksInOneRun", two_networks, {"-C", "NODELIST", "NODEDIFF", "FSXNET", "FSXNET"}, "", 0,
         fido_step + "\n" + fsx_step, both_made},
        {"TwoNetworksInOneRunQuietly", two_networks, {"-CQ", "NODELIST", "NODEDIFF", "FSXNET", "FSXNET"}, "", 0, "",
         both_made, "", false, false, "", false},
        {"OneNameForAFullListNetwork", missed_deliveries, {"-c", "fsxnet"}, "", 0,
         unpacked("FSXNET.Z48", "FSXNET.348") + done("FSXNET.348"),
         {{"FSXNET.348", fsx(348)}, {"FSXNET.IDX", "an index"}}},
        // A family that fails does not stop the next; the status says it failed.
        {"FamilyWithNothingToDoBetweenTwo", two_networks,
         {"-c", "nodelist", "nodediff", "othernet", "odiff", "fsxnet", "fsxnet"}, "", 1,
         fido_step + "\nNo files exist to update.\n(nothing matches ODIFF.*)\n\n" + fsx_step, both_made},
        {"FamilyWithNothingToDoBetweenTwoQuietly", two_networks,
         {"-cq", "nodelist", "nodediff", "othernet", "odiff", "fsxnet", "fsxnet"}, "", 1,
         "No files exist to update.\n(nothing matches ODIFF.*)\n", both_made, "", false, false, "", false},
        // Esc ends the whole run: the next family does not start.
        {"EscEndsEveryFamily", two_networks, {"-c", "nodelist", "nodediff", "fsxnet", "fsxnet"}, "\x1b", 1,
         announce("nodelist.362", "NODEDIFF.Z03", "NODELIST.003") + "Progress... 00%\n\nProgram terminated by user.\n",
         two_networks, "", false, false, "", true, {"FSXNET"}},
        {"MergeThatLeavesNoNodes", emptying_diff, {}, "", 1, DEFAULT_NAMES + NO_LINES, emptying_diff},
        {"MergeThatLeavesOneLineAndNoHeader", one_line_left, {}, "", 1, DEFAULT_NAMES + NO_LINES, one_line_left},
        {"ListWithoutNodesFailsItsOwnCheck", {{"NODELIST.088", header_line(88, 0)}, {"NODEDIFF.095", diff_for_088}},
         {"-c"}, "", 1, "NODELIST.088 fails its own CRC check.\n",
         {{"NODELIST.088", header_line(88, 0)}, {"NODEDIFF.095", diff_for_088}}},
        // Every older list the search saw goes, packed or not; the index,
        // unnumbered, stays.
        {"CatchUpOverMissedFullLists", missed_deliveries, {"-C", "FSXNET", "FSXNET"}, "", 0,
         unpacked("FSXNET.Z48", "FSXNET.348") + done("FSXNET.348"),
         {{"FSXNET.348", fsx(348)}, {"FSXNET.IDX", "an index"}}},
        // Esc while it is unpacked: nothing under the new name.
        {"EscWhileUnpacking", full_list, {"-c"}, "\x1b", 1,
         unpacked("NODELIST.Z62", "NODELIST.362") + "Progress... 99%\n\nProgram terminated by user.\n", full_list},
        // A key is taken after each 4096 bytes unpacked: Esc, the fourth, after 16384.
        {"EscAtTheFourthStepOfUnpacking", long_full_list, {"-c"}, "abc\x1b", 1,
         unpacked("NODELIST.Z62", "NODELIST.362") + "Progress... " + fourth_step + "\n\nProgram terminated by user.\n",
         long_full_list},
        // Where both families have one base, no file of it is taken for a
        // nodediff: the older ones go as older lists; a damaged one stays.
        {"UnpackingWhereBothFamiliesShareABase", shared_base, {"-c", "mynodelist", "mynodelistdiff"}, "", 0,
         unpacked("MYNODELI.Z62", "MYNODELI.362") + done("MYNODELI.362"),
         {{"MYNODELI.362", list362}, {"MYNODELI.L62", "PK\x03\x04"}}},
        // F passes over the new name's packed list too.
        {"ForcedPassesOverAPackedListOfTheNewDay", forced_packed_of_the_day, {"-f"}, "", 0, DEFAULT_NAMES + DONE,
         {{"NODELIST.088", NEW}, {"NODELIST.Z88", zip_of("NODELIST.088", NEW)}}},
        {"CatchUpFromAListLeftByEsc", {{"NODELIST.088", left_by_esc}, {"NODEDIFF.095", diff_for_088}}, {"-c"}, "", 1,
         "NODELIST.088 fails its own CRC check.\n", {{"NODELIST.088", left_by_esc}, {"NODEDIFF.095", diff_for_088}}},
        {"CatchUpFromAnImproperList", improper_then_more, {"-c"}, "", 1, "NODELIST.088 fails its own CRC check.\n",
         improper_then_more},
        // With F the damaged list is passed over, made again and replaced,
        // and the chain goes on from it.
        {"CatchUpWithForceRebuildsAnImproperList", improper_then_more, {"-cf"}, "", 0,
         DEFAULT_NAMES + DONE + "\n" + announce("NODELIST.088", "NODEDIFF.095", "NODELIST.095") + done("NODELIST.095"),
         {{"NODELIST.095", list095}}},
        {"CatchUpWithForceRebuildsTwoImproperLists", two_improper, {"-cf"}, "", 0,
         DEFAULT_NAMES + DONE + "\n" + announce("NODELIST.088", "NODEDIFF.095", "NODELIST.095") + done("NODELIST.095"),
         {{"NODELIST.095", list095}}},
        {"UpToDateWithoutANodediff", {{"nodelist.081", OLD}}, {"-c"}, "", 0, "nodelist.081 is up to date.\n",
         {{"nodelist.081", OLD}}},
        // The nodediffs the sound list supersedes go; the older lists stay.
        {"UpToDateWithOnlyOlderNodediffs", up_to_date, {"-c"}, "", 0, "NODELIST.088 is up to date.\n",
         {{"NODELIST.081", OLD}, {"NODELIST.088", NEW}}},
        // F makes nothing again that is sound.
        {"UpToDateEvenWithForce", up_to_date, {"-cf"}, "", 0, "NODELIST.088 is up to date.\n",
         {{"NODELIST.081", OLD}, {"NODELIST.088", NEW}}},
        {"UpToDateKeepsItsNodediffsWithK", up_to_date, {"-ck"}, "", 0, "NODELIST.088 is up to date.\n", up_to_date},
        {"UpToDateBesideItsOwnNodediff", same_day, {"-c"}, "", 0, "NODELIST.003 is up to date.\n",
         {{"NODELIST.003", Weeks::list(1, 3)}}},
        {"UpToDateButDamaged", {{"NODELIST.088", improper}}, {"-c"}, "", 1, "NODELIST.088 fails its own CRC check.\n",
         {{"NODELIST.088", improper}}},
    };
}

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
    const std::string diff_362 = make_nodediff(header_line(355, reference_crc(OLD_BODY)),
                                               header_line(362, reference_crc(NEW_BODY)), "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");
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

    const std::string diff_for_088 =
        make_nodediff(header_line(88, reference_crc(NEW_BODY)), header_line(95, reference_crc(NEW_BODY)), "C5\r\n");
    const Files stale_newest = {{"NODELIST.081", OLD}, {"NODELIST.095", "stale"}, {"NODEDIFF.088", DIFF},
                                {"NODEDIFF.095", diff_for_088}};
    auto two_colons = [](int day, std::uint16_t crc) {
        char line[96];
        std::snprintf(line, sizeof line, ";A Nodelist of 10:30 -- Day number %03d : %u\r\n", day,
                      static_cast<unsigned>(crc));
        return std::string(line);
    };
    const std::string two_colon_header = two_colons(88, reference_crc(NEW_BODY));
    const std::string two_colon_old = two_colons(81, reference_crc(OLD_BODY)) + OLD_BODY + "\x1a";
    const std::string two_colon_diff =
        make_nodediff(two_colons(81, reference_crc(OLD_BODY)), two_colon_header, "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");

    return {
        {"Typical", TYPICAL, {}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"KeepOption", TYPICAL, {"-K"}, "", 0, DEFAULT_NAMES + DONE,
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}},
        {"BiosOptionLooksTheSame", TYPICAL, {"/b"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        // An improper list never takes the list's name.
        {"BadChecksum", {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}}, {}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)) + "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODELIST.088.bad", bad_header + NEW_BODY + IMPROPER + "\x1a"}}},
        {"MismatchedPair", {{"NODELIST.074", old_074}, {"NODEDIFF.088", DIFF}}, {}, "", 1,
         "NODEDIFF.088 doesn't match NODELIST.074.\n(NODEDIFF.088 is for day 081; NODELIST.074 is day 074)\n",
         {{"NODELIST.074", old_074}, {"NODEDIFF.088", DIFF}}},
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
        // An improper list replaces an earlier one under NAME.bad; a sound
        // list of the name takes it away; a directory there keeps it out.
        {"ImproperReplacesAnEarlierBad",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}, {"NODELIST.088.bad", "earlier"}}, {}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)) + "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODELIST.088.bad", bad_header + NEW_BODY + IMPROPER + "\x1a"}}},
        // Two of one day that both go wrong: under Q only the last one
        // tried says so, and its list is the one kept.
        {"QuietShowsTheLastCandidatesFailure",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODEDIFF.Z88", zip_of("NODEDIFF.088", diff_with(header_line(88, 12345), "C5\r\n"))}},
         {"-Q"}, "", 1,
         "Previous nodelist file... NODELIST.081\n Current nodediff file... NODEDIFF.Z88\n"
         "Creating nodelist file... NODELIST.088\n"
         "This nodelist file has an improper CRC.\nPlease check out the problem and correct it.\n"
         "(Official CRC = 12345 / Actual CRC = " + std::to_string(reference_crc(OLD_BODY)) + ")\n"
         "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff},
          {"NODEDIFF.Z88", zip_of("NODEDIFF.088", diff_with(header_line(88, 12345), "C5\r\n"))},
          {"NODELIST.088.bad", header_line(88, 12345) + OLD_BODY + IMPROPER + "\x1a"}},
         "", false, false, "", false},
        {"SoundListRemovesTheBadOne", {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088.bad", "earlier"}},
         {}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"BadNameTakenByADirectory", {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}, {"NODELIST.088.bad/", ""}},
         {}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)) + "Could not create NODELIST.088.bad.\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}}},
        {"ForcedOverAnotherSpellingWithABadChecksum",
         {{"NODELIST.081", OLD}, {"nodelist.088", "stale"}, {"NODEDIFF.088", bad_diff}}, {"-F"}, "", 1,
         DEFAULT_NAMES + improper_crc(54321, reference_crc(NEW_BODY)) + "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", bad_diff}, {"nodelist.088", "stale"},
          {"NODELIST.088.bad", bad_header + NEW_BODY + IMPROPER + "\x1a"}}},
        // The hint looks from the newest nodelist, before F passed over
        // NODELIST.095: no nodediff names day 095, so catching up would do nothing.
        {"ForcedMismatchGivesNoHintFromThePassedOverList", stale_newest, {"-F"}, "", 1,
         "NODEDIFF.095 doesn't match NODELIST.081.\n(NODEDIFF.095 is for day 088; NODELIST.081 is day 081)\n",
         stale_newest},
        // Colons earlier in a header (a time of day) do not count: the checksum
        // and the day stand around the last one.
        {"HeadersWithTwoColons", {{"NODELIST.081", two_colon_old}, {"NODEDIFF.088", two_colon_diff}}, {}, "", 0,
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
         DEFAULT_NAMES + DONE +
             "Could not delete NODELIST.081.\n(Operation not permitted)\nCould not delete NODEDIFF.088.\n"
             "(Operation not permitted)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}, "", true},
        {"ForcedOverTheOnlyNodelist", {{"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}, {"-F"}, "", 1,
         "Could not open NODELIST.*.\n", {{"NODELIST.088", "stale"}, {"NODEDIFF.088", DIFF}}},
        {"NoNodediff", {{"NODELIST.081", OLD}}, {}, "", 1, "No files exist to update.\n(nothing matches NODEDIFF.*)\n",
         {{"NODELIST.081", OLD}}},
        {"NoNodelist", {{"NODEDIFF.088", DIFF}}, {}, "", 1, "Could not open NODELIST.*.\n",
         {{"NODEDIFF.088", DIFF}}},
        // One key is read after each command: D1, A1, then Esc after C3.
        // The partial list is dropped: nothing takes it for the newest.
        {"EscAtThirdCommand", TYPICAL, {}, "ab\x1b", 1, stopped, TYPICAL},
        {"OtherKeysIgnored", TYPICAL, {}, "x\r\n q", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"InvalidLinesAndFinalEofMark", {{"NODELIST.081", OLD}, {"NODEDIFF.088", with_invalid}}, {}, "", 0,
         DEFAULT_NAMES + "Progress... " + percent(after_c3) + invalid + "Progress... " +
             percent(NEW.size() - 1) + invalid + DONE,
         {{"NODELIST.088", NEW}}},
        {"TruncatedNodediff", {{"NODELIST.081", OLD}, {"NODEDIFF.088", truncated}}, {}, "", 1,
         DEFAULT_NAMES + improper_crc(reference_crc(NEW_BODY), reference_crc(L1 + L2 + L3 + NEW4)) +
             "(kept as NODELIST.088.bad)\n",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", truncated},
          {"NODELIST.088.bad", NEW_HEADER + L1 + L2 + L3 + NEW4 + IMPROPER + "\x1a"}}},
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
        // Nothing was written at all: no list is made.
        {"CommentBeforeAnInvalidLine",
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", OLD_HEADER + ";comment\r\nx\r\n"}}, {}, "", 1,
         DEFAULT_NAMES + "Progress... " + invalid + NO_LINES,
         {{"NODELIST.081", OLD}, {"NODEDIFF.088", OLD_HEADER + ";comment\r\nx\r\n"}}},
        // An empty nodediff names no nodelist, not even one whose name gives
        // day 0: nothing is written and nothing deleted.
        {"EmptyNodediffBesideAnUnnumberedNodelist", {{"NODELIST.IDX", "an index"}, {"NODEDIFF.088", ""}}, {}, "",
         1, "NODEDIFF.088 doesn't match NODELIST.IDX.\n(NODEDIFF.088 names no day in its first line)\n",
         {{"NODELIST.IDX", "an index"}, {"NODEDIFF.088", ""}}},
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
        {"DirectoryAsNodediff", {{"NODELIST.081", OLD}, {"NODEDIFF.088/", ""}}, {}, "", 1,
         "Could not open NODEDIFF.088.\n", {{"NODELIST.081", OLD}}},
        // Opening a FIFO must not wait for a writer that never comes.
        {"FifoAsNodelist", {{"NODEDIFF.088", DIFF}}, {}, "", 1, "Could not open NODELIST.081.\n",
         {{"NODEDIFF.088", DIFF}}, "", false, false, "NODELIST.081"},
        // Not even the lock can be made there.
        {"UnwritableDirectory", TYPICAL, {}, "", 1, "Could not create NODELIST.088.\n(Permission denied)\n", TYPICAL,
         "", false, true},
        // An empty list has no first line for the nodediff to name.
        {"EmptyPreviousNodelist", {{"NODELIST.081", ""}, {"NODEDIFF.088", empty_diff}}, {}, "", 1,
         "NODEDIFF.088 doesn't match NODELIST.081.\n(NODELIST.081 has no first line)\n",
         {{"NODELIST.081", ""}, {"NODEDIFF.088", empty_diff}}},
        // Missed weeks: without C the newest nodediff fits no nodelist here,
        // and the hint names the way out; with C each waiting one in turn.
        {"MissedWeeksHint", missed_weeks, {}, "", 1,
         "nodediff.017 doesn't match nodelist.362.\n(nodediff.017 is for day 010; nodelist.362 is day 362)\n\nUse the \"-C\" option to catch up through the waiting "
         "nodediffs.\n",
         missed_weeks},
        {"CatchUpThroughMissedWeeks", missed_weeks, {"-c"}, "", 0, three_runs,
         {{"NODELIST.017", Weeks::list(3, 17)}}},
        {"CatchUpKeepingEveryFile", missed_weeks, {"-ck"}, "", 0, three_runs, all_weeks_kept},
        {"CatchUpStopsAtAFailure", bad_second_week, {"-c"}, "", 1,
         announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") + "\n" +
             announce("NODELIST.003", "nodediff.010", "NODELIST.010") +
             improper_crc(12345, reference_crc(Weeks::body(2))) + "(kept as NODELIST.010.bad)\n",
         {{"NODELIST.003", Weeks::list(1, 3)},
          {"NODELIST.010.bad", header_line(10, 12345) + Weeks::body(2) + IMPROPER + "\x1a"},
          {"nodediff.010", bad_second_week["nodediff.010"]}, {"nodediff.017", missed_weeks.at("nodediff.017")}}},
        // A week is missing: the chain ends where it breaks, and says so.
        {"CatchUpToAGap",
         {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
          {"nodediff.017", Weeks::diff(2, 10, 17)}},
         {"-c"}, "", 1,
         announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") +
             "\nnodediff.017 doesn't match NODELIST.003.\n(nodediff.017 is for day 010; NODELIST.003 is day 003)\n",
         {{"NODELIST.003", Weeks::list(1, 3)}, {"nodediff.017", Weeks::diff(2, 10, 17)}}},
        {"CatchUpWithNothingWaiting", TYPICAL, {"-c"}, "", 0, DEFAULT_NAMES + DONE, {{"NODELIST.088", NEW}}},
        {"CatchUpWithNothingThatFits", {{"NODELIST.074", make_nodelist(74, OLD_BODY)}, {"NODEDIFF.088", DIFF}},
         {"-c"}, "", 1, "NODEDIFF.088 doesn't match NODELIST.074.\n(NODEDIFF.088 is for day 081; NODELIST.074 is day 074)\n",
         {{"NODELIST.074", make_nodelist(74, OLD_BODY)}, {"NODEDIFF.088", DIFF}}},
        {"QuestionMarkTextShowsUsage", TYPICAL, {"-k", "?help", "x"}, "", 1, USAGE, TYPICAL},
        // One name is both bases of its family: MYLIST.* holds no nodediff.
        {"OneNameIsBothBases", TYPICAL, {"mylist"}, "", 1, "No files exist to update.\n(nothing matches MYLIST.*)\n",
         TYPICAL},
        {"ThreeNamesShowUsage", TYPICAL, {"a", "b", "c"}, "", 1, USAGE, TYPICAL},
        {"FiveNamesShowUsage", TYPICAL, {"a", "b", "-c", "c", "d", "e"}, "", 1, USAGE, TYPICAL},
        {"SlashInALaterFamilyShowsUsage", TYPICAL, {"nodelist", "nodediff", "x/y", "z"}, "", 1, USAGE, TYPICAL},
        {"InvalidOption", TYPICAL, {"-kz"}, "", 1, "", TYPICAL, "Parameter 'z' invalid\n"},
        // The usage on request, with a success; the version alone.
        {"HelpShowsTheUsage", TYPICAL, {"-k", "--help", "-z"}, "", 0, USAGE, TYPICAL},
        {"VersionIsOneLine", TYPICAL, {"mylist", "--version", "--help"}, "", 0, VERSION, TYPICAL, "", false,
         false, "", false},
        // Only the whole words: a short -h and other double dashes stay invalid.
        {"ShortHelpIsInvalid", TYPICAL, {"-h"}, "", 1, "", TYPICAL, "Parameter 'h' invalid\n"},
        {"OtherDoubleDashIsInvalid", TYPICAL, {"--helpme"}, "", 1, "", TYPICAL, "Parameter '-' invalid\n"},
        // Quiet: a success shows nothing at all, a failure only why.
        {"QuietSuccessShowsNothing", TYPICAL, {"-q"}, "", 0, "", {{"NODELIST.088", NEW}}, "", false, false, "", false},
        {"QuietCatchingUpShowsNothing", missed_weeks, {"-cq"}, "", 0, "", {{"NODELIST.017", Weeks::list(3, 17)}}, "",
         false, false, "", false},
        {"QuietUpToDateShowsNothing", {{"nodelist.081", OLD}}, {"/Q", "-C"}, "", 0, "", {{"nodelist.081", OLD}}, "",
         false, false, "", false},
        // Warnings of a run that succeeds still show, each on a row of its own.
        // The verdict says whether the merge went wrong: invalid lines are
        // left out.
        {"QuietInvalidLines", {{"NODELIST.081", OLD}, {"NODEDIFF.088", with_invalid}}, {"-q"}, "", 0, "",
         {{"NODELIST.088", NEW}}, "", false, false, "", false},
        // A failure names its family's files first, without the empty row.
        {"QuietEsc", TYPICAL, {"-q"}, "ab\x1b", 1,
         DEFAULT_NAMES.substr(0, DEFAULT_NAMES.size() - 1) + "Program terminated by user.\n", TYPICAL, "", false,
         false, "", false},
        {"QuietUsage", TYPICAL, {"/q", "a", "b", "c"}, "", 1, USAGE, TYPICAL, "", false, false, "", false},
        // Options are read in order: the banner is left out once Q is read.
        {"QuietBeforeAnInvalidLetter", TYPICAL, {"-qz"}, "", 1, "", TYPICAL, "Parameter 'z' invalid\n", false, false,
         "", false},
        {"InvalidLetterBeforeQuiet", TYPICAL, {"-zq"}, "", 1, "", TYPICAL, "Parameter 'z' invalid\n"},
    };
}

// Option X: the command after a family's new list, and what it is given.
std::vector<Scenario> command_scenarios()
{
    const Files made = {{"NODELIST.088", NEW}};
    const Files missed_weeks = {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                                {"nodediff.010", Weeks::diff(1, 3, 10)}, {"nodediff.017", Weeks::diff(2, 10, 17)}};
    const std::string first_of_three =
        announce("nodelist.362", "nodediff.003", "NODELIST.003") + done("NODELIST.003") + "\n";
    const std::string three_runs = first_of_three + announce("NODELIST.003", "nodediff.010", "NODELIST.010") +
                                   done("NODELIST.010") + "\n" +
                                   announce("NODELIST.010", "nodediff.017", "NODELIST.017") + done("NODELIST.017");
    const Files after_first = {{"NODELIST.003", Weeks::list(1, 3)}, {"nodediff.010", Weeks::diff(1, 3, 10)},
                               {"nodediff.017", Weeks::diff(2, 10, 17)}};
    const Files two_lists = {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"FSXNET.Z36", zip_of("FSXNET.036", Weeks::list(1, 36))}};
    const Files two_made = {{"NODELIST.088", NEW}, {"FSXNET.036", Weeks::list(1, 36)}};
    return {
        // In the directory, with the name as $1 and in the environment.
        {"CommandAfterTheNewList", TYPICAL, {"-X", "echo \"$1\"; test -f \"$SPLICER_NODELIST\""}, "", 0,
         DEFAULT_NAMES + DONE + "NODELIST.088\n", made},
        {"CommandThatFails", TYPICAL, {"-x", "exit 3"}, "", 1,
         DEFAULT_NAMES + DONE + "Command for NODELIST.088 failed with status 3.\n", made},
        {"CommandThatIsKilled", TYPICAL, {"-X", "kill -9 $$"}, "", 1,
         DEFAULT_NAMES + DONE + "Command for NODELIST.088 ended by signal 9.\n", made},
        // Standard input is not the program's: what it reads ends at once.
        {"CommandReadsNothingOfTheInput", TYPICAL, {"-X", "cat; readlink /proc/$$/fd/0"}, "abcd", 0,
         DEFAULT_NAMES + DONE + "/dev/null\n", made},
        // No descriptor of the run is open in it, and every signal is at its default.
        {"CommandHasNothingOfTheRun", TYPICAL,
         {"-X", "ls /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/$$/status"}, "", 0,
         DEFAULT_NAMES + DONE + "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", made},
        // The family's lock is free while it runs.
        {"CommandRunsWithoutTheLock", TYPICAL, {"-X", "flock -n .NODELIST.lock echo free"}, "", 0,
         DEFAULT_NAMES + DONE + "free\n", made},
        // Once after a chain, with its last list.
        {"CommandAfterAChainOfThree", missed_weeks, {"-CX", "echo \"$1\""}, "", 0, three_runs + "NODELIST.017\n",
         {{"NODELIST.017", Weeks::list(3, 17)}}},
        // With the last list made, when a later step fails.
        {"CommandAfterAChainThatFailsLater",
         {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
          {"nodediff.010", Weeks::diff(1, 3, 10, 4242)}},
         {"-C", "-X", "echo \"$1\""}, "", 1,
         first_of_three + announce("NODELIST.003", "nodediff.010", "NODELIST.010") +
             improper_crc(4242, reference_crc(Weeks::body(2))) + "(kept as NODELIST.010.bad)\n" + "NODELIST.003\n",
         {{"NODELIST.003", Weeks::list(1, 3)}, {"nodediff.010", Weeks::diff(1, 3, 10, 4242)},
          {"NODELIST.010.bad", make_nodelist(10, Weeks::body(2), 4242).substr(0, make_nodelist(10, Weeks::body(2), 4242).size() - 1) + IMPROPER + "\x1a"}}},
        // Not after "up to date", a failure or Esc.
        {"NoCommandWhenUpToDate", {{"NODELIST.088", NEW}}, {"-c", "-X", "echo ran"}, "", 0,
         "NODELIST.088 is up to date.\n", made},
        {"NoCommandAfterAFailure", {{"NODELIST.081", OLD}}, {"-X", "echo ran"}, "", 1,
         "No files exist to update.\n(nothing matches NODEDIFF.*)\n", {{"NODELIST.081", OLD}}},
        {"NoCommandAfterEsc", missed_weeks, {"-c", "-X", "echo ran"}, "abcd\x1b", 1,
         first_of_three + announce("NODELIST.003", "nodediff.010", "NODELIST.010") + "Progress... 00%\n\nProgram terminated by user.\n",
         after_first},
        // Once per family; in a cluster L and X take the next arguments in
        // the order of their letters.
        {"CommandForEachFamily", two_lists, {"-CXL", "echo \"$1\"", "/dev/null", "nodelist", "nodediff", "fsxnet", "fsxnet"},
         "", 0,
         // /dev/null is no file to log to: said once, and the run goes on.
         "Could not write /dev/null.\n" + DEFAULT_NAMES + DONE + "NODELIST.088\n\n" +
             unpacked("FSXNET.Z36", "FSXNET.036") + done("FSXNET.036") + "FSXNET.036\n",
         two_made},
        {"LaterCommandReplacesTheFirst", TYPICAL, {"-X", "exit 1", "-X", "echo \"$1\""}, "", 0,
         DEFAULT_NAMES + DONE + "NODELIST.088\n", made},
        {"CommandMissingShowsUsage", TYPICAL, {"-X"}, "", 1, USAGE, TYPICAL},
    };
}

// Names another user or a careless command line could use to reach more
// than the family: names that are no base, and one family named twice.
std::vector<Scenario> reach_scenarios()
{
    const Files made = {{"NODELIST.088", NEW}};
    const Files header_encrypted = {{"NODELIST.081", OLD}, {"NODEDIFF.S88", header_encrypted_seven_zip()}};
    std::string junk, ten_invalid;
    for (int i = 0; i < 11; ++i)
        junk += "x" + std::to_string(i) + "\r\n";
    for (int i = 0; i < 10; ++i)
        ten_invalid += "   Invalid line encountered!\nProgress... ";
    const std::string eleven_invalid = diff_with(NEW_HEADER, "C3\r\nD1\r\n" + junk + "A1\r\n" + NEW4 + "C1\r\n");
    // A list longer than the new file's buffer, its first 8-bit byte after
    // that buffer went out, announced with the checksum of "?" for it: the
    // second checksum goes on from the first's value there, not from 0.
    std::string long_body;
    int long_lines = 1;
    for (; long_body.size() < 3 * STREAM_BUFFER_SIZE / 2; ++long_lines)  // a buffer and a half
        long_body += ",1" + std::to_string(long_lines) + ",Node,Town,Sysop,1-555-0100,9600\r\n";
    long_body += ",2,M\xfcnchen,Town,Sysop,1-555-0100,9600\r\n";
    std::string question_body = long_body;
    std::replace(question_body.begin(), question_body.end(), '\xfc', '?');
    const std::string late_header = header_line(88, reference_crc(question_body));
    const Files late_eight_bit = {{"NODELIST.081", make_nodelist(81, long_body)},
                                  {"NODEDIFF.088", make_nodediff(header_line(81, reference_crc(long_body)), late_header,
                                                                 "C" + std::to_string(long_lines) + "\r\n")}};
    return {
        {"EightBitByteAfterTheFirstBuffer", late_eight_bit, {}, "", 0,
         DEFAULT_NAMES + DONE,
         {{"NODELIST.088", late_header + long_body + "\x1a"}}},
        // An empty base, or one with a pattern's character, names no family.
        {"EmptyBaseShowsTheUsage", TYPICAL, {"", "nodediff"}, "", 1, USAGE, TYPICAL},
        {"StarInABaseShowsTheUsage", TYPICAL, {"-c", "node*"}, "", 1, USAGE, TYPICAL},
        {"QuestionMarkInABaseShowsTheUsage", TYPICAL, {"nodelist", "nodedif?"}, "", 1, USAGE, TYPICAL},
        {"BracketInABaseShowsTheUsage", TYPICAL, {"nodelist", "nodediff", "l[1]", "d"}, "", 1, USAGE, TYPICAL},
        // The second naming, as the bases are read, would only fail.
        {"FamilyNamedTwiceRunsOnce", TYPICAL, {"nodelist", "nodediff", "NodeList", "NODEDIFF"}, "", 0,
         DEFAULT_NAMES + DONE, made},
        {"FamilyNamedTwiceAfterTheCut", TYPICAL, {"-k", "nodelist", "nodediff", "nodelistx", "nodediffs"}, "", 0,
         DEFAULT_NAMES + DONE, {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"NODELIST.088", NEW}}},
        // Rows to a file tell the first ten invalid lines, then their number.
        {"ElevenInvalidLinesToAFile", {{"NODELIST.081", OLD}, {"NODEDIFF.088", eleven_invalid}}, {}, "", 0,
         DEFAULT_NAMES + "Progress... " + percent(NEW_HEADER.size() + L1.size() + L2.size() + L3.size()) +
             ten_invalid + "*DONE*\n\n11 invalid lines in all.\nNODELIST.088 created.\n",
         made},
        // Not even the member's name can be read: it says why.
        {"SevenZipWithEncryptedHeaders", header_encrypted, {}, "", 1,
         "Could not unpack NODEDIFF.S88.\n(encrypted member)\n", header_encrypted},
    };
}

std::vector<Scenario> all_scenarios()
{
    std::vector<Scenario> all = scenarios();
    for (Scenario& s : packed_scenarios())
        all.push_back(std::move(s));
    for (Scenario& s : reach_scenarios())
        all.push_back(std::move(s));
    for (Scenario& s : command_scenarios())
        all.push_back(std::move(s));
    return all;
}

// The nodelist bases the arguments give: the first of each pair of names,
// or the one name, cut to eight letters and upper-cased.
std::vector<std::string> family_bases(const std::vector<std::string>& args)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a[0] != '-' && a[0] != '/')
            names.push_back(a);
        else if (a[0] == '-' && a.size() > 1 && a[1] != '-')
            // A log's name or a command follows L or X.
            i += static_cast<std::size_t>(std::count_if(a.begin() + 1, a.end(), [](char c) { return c == 'x' || c == 'X'; }));
    }
    if (names.empty())
        return {"NODELIST"};
    std::vector<std::string> bases;
    for (std::size_t i = 0; i < names.size(); i += 2) {
        std::string base = names[i].substr(0, 8);
        for (char& c : base)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bases.push_back(base);
    }
    return bases;
}

// What a quiet run of a scenario shows: its transcript without the
// progress rows (an invalid line's message among them), the verdicts of a
// success, and the empty lines other than the one before advice; the rows
// that name a step's files come only before a message of that step.
std::string quiet_of(const std::string& shown)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < shown.size();) {
        std::size_t end = shown.find('\n', at);
        lines.push_back(shown.substr(at, end - at));
        at = end + 1;
    }
    auto starts = [](const std::string& line, const std::string& with) { return line.rfind(with, 0) == 0; };
    auto ends = [](const std::string& line, const std::string& with) {
        return line.size() >= with.size() && line.compare(line.size() - with.size(), with.size(), with) == 0;
    };
    std::string quiet, rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (starts(line, "Previous nodelist file... ") || starts(line, "  Packed nodelist file... "))
            rows.clear();
        if (starts(line, "Previous nodelist file... ") || starts(line, " Current nodediff file... ") ||
            starts(line, "Creating nodelist file... ") || starts(line, "  Packed nodelist file... ")) {
            rows += line + "\n";
            continue;
        }
        if (ends(line, " created.") || ends(line, " is up to date.")) {
            rows.clear();
            continue;
        }
        // The invalid lines, and their count, are the log's alone.
        if (starts(line, "Progress... ") || ends(line, " invalid lines in all."))
            continue;
        if (line.empty() && !(i + 1 < lines.size() && starts(lines[i + 1], "Use the \"-")))
            continue;
        quiet += rows + line + "\n";
        rows.clear();
    }
    return quiet;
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
    if (!s.fifo.empty()) {
        ASSERT_EQ(mkfifo((dir.path() + "/" + s.fifo).c_str(), 0644), 0);
    }
    RunOptions options;
    if (s.sticky || s.read_only) {
        ASSERT_EQ(chmod(dir.path().c_str(), s.sticky ? 01777 : 0555), 0);
        options.unprivileged = true;
    }
    RunResult r = run_splicer(dir.path(), s.args, s.input, options);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, (s.banner ? BANNER : "") + s.shown);
    EXPECT_EQ(r.err, s.error);
    // Every run that gets past its command line leaves its family's lock,
    // where it can write one.
    Files after = s.after;
    const bool read_command_line_only =
        !s.error.empty() || s.shown.find("Syntax:") != std::string::npos || s.shown == VERSION;
    if (!read_command_line_only && !s.read_only)
        for (const std::string& base : family_bases(s.args))
            if (s.locks_untouched.count(base) == 0)
                after["." + base + ".lock"] = "";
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
    for (const Scenario& s : all_scenarios()) {
        // Users and permissions are the mount's own, it holds no FIFO, and
        // names in two cases clash.
        if (s.sticky || s.read_only || !s.fifo.empty() || names_clash(s.before))
            continue;
        SCOPED_TRACE(s.name);
        run_scenario(s, mount.path());
    }
}

// Every row of the table again with Q: a failure shows its message (and its
// reason, and advice) and nothing else; a success shows nothing but what
// it could not do.
// A new header is judged as a reader reads the list: one whose line end
// falls past the 255 bytes the merge takes as its first line goes out
// without it, so the list is improper and kept apart, whatever the
// checksums say; one of 255 bytes with its line end is whole.
TEST(Run, HeadersLongerThanALine)
{
    const std::string header = header_line(88, reference_crc(NEW_BODY));
    for (std::size_t length : {255u, 256u, 300u}) {
        SCOPED_TRACE(length);
        std::string long_header = header;
        long_header.insert(7, length - header.size(), '=');
        const std::string diff = diff_with(long_header, "C3\r\nD1\r\nA1\r\n" + NEW4 + "C1\r\n");
        ScratchDir dir;
        dir.write("NODELIST.081", OLD);
        dir.write("NODEDIFF.088", diff);
        RunResult r = run_splicer(dir.path(), {});
        Files files = dir.files_but_lock();
        if (length == 255) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(files == (Files{{"NODELIST.088", long_header + NEW_BODY + "\x1a"}}));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("This nodelist file has an improper CRC.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(kept as NODELIST.088.bad)\n"), std::string::npos) << r.out;
        EXPECT_EQ(files.count("NODELIST.088"), 0u);
        EXPECT_EQ(files["NODELIST.081"], OLD);
        EXPECT_EQ(files["NODEDIFF.088"], diff);
        EXPECT_EQ(files["NODELIST.088.bad"].compare(0, 255, long_header, 0, 255), 0);
    }
}

// A network that re-issues its list under the same day now and then, and
// makes the next nodediff from either edition, replayed week by week across
// a year's turn with a full list packed every fourth week: no run leaves an
// improper list under a numbered name, and each either makes the network's
// list exactly or says which edition its nodediff is for.
TEST(Run, ReplayOfANetworkThatReissuesItsLists)
{
    auto dated = [](int day, int year, const std::string& body) {
        char line[120];
        std::snprintf(line, sizeof line, ";A fsxNet Nodelist for Friday, March 1, %d -- Day number %03d : %u\r\n",
                      year, day, static_cast<unsigned>(reference_crc(body)));
        return std::string(line);
    };
    auto body_of_week = [](int week, int edition) {
        std::string body = ";S A test net\r\n";
        for (int n = 1; n <= 6; ++n)
            body += "," + std::to_string(n + week) + ",Node,Town,Sysop,1-555-01" + std::to_string(10 + n) + ",9600\r\n";
        return body + (edition == 0 ? "" : ";S re-issued\r\n");
    };
    ScratchDir dir;
    int day = 337, year = 2025;
    std::string node_body = body_of_week(0, 0);
    dir.write("NODELIST.337", dated(day, year, node_body) + node_body + "\x1a");
    std::string network_body = node_body;  // the edition the network holds
    int reissues = 0, editions_said = 0;
    for (int week = 1; week <= 12; ++week) {
        SCOPED_TRACE("week " + std::to_string(week));
        // Every third week the network re-issues the list it sent last.
        if (week % 3 == 0) {
            network_body = body_of_week(week - 1, 1);
            ++reissues;
        }
        const std::string old_header = dated(day, year, network_body);
        const int next = day + 7 > 365 ? day + 7 - 365 : day + 7;
        const int next_year = next < day ? year + 1 : year;
        const std::string new_body = body_of_week(week, 0);
        const std::string new_list = dated(next, next_year, new_body) + new_body + "\x1a";
        char ext[16];
        std::snprintf(ext, sizeof ext, "%03d", next);
        // The nodediff drops every line of the old list and adds the new ones.
        int old_lines = 0;
        for (char c : network_body)
            old_lines += c == '\n' ? 1 : 0;
        int new_lines = 0;
        for (char c : new_body)
            new_lines += c == '\n' ? 1 : 0;
        dir.write(std::string("NODEDIFF.") + ext,
                  make_nodediff(old_header, dated(next, next_year, new_body),
                                "D" + std::to_string(old_lines) + "\r\nA" + std::to_string(new_lines) + "\r\n" +
                                    new_body));
        if (week % 4 == 0)
            dir.write(std::string("NODELIST.Z") + (ext + 1), zip_of(std::string("NODELIST.") + ext, new_list));
        RunResult r = run_splicer(dir.path(), {"-CQ"});
        Files files = dir.files_but_lock();
        for (const auto& [name, bytes] : files)
            EXPECT_FALSE(name.size() == 12 && bytes.find(IMPROPER) != std::string::npos) << name << " is improper";
        const bool made = files.count(std::string("NODELIST.") + ext) != 0;
        if (made)
            EXPECT_EQ(files[std::string("NODELIST.") + ext], new_list);
        else
            EXPECT_TRUE(r.out.find(" is for another edition of day ") != std::string::npos ||
                        r.out.find(" is for day ") != std::string::npos)
                << r.out;
        editions_said += !made && r.out.find(" is for another edition of day ") != std::string::npos ? 1 : 0;
        network_body = new_body;
        day = next;
        year = next_year;
    }
    // The replay met re-issued editions and recovered from them with the
    // last full list.
    EXPECT_EQ(reissues, 4);
    EXPECT_GT(editions_said, 0);
    char last[32];
    std::snprintf(last, sizeof last, "NODELIST.%03d", day);
    EXPECT_EQ(dir.files_but_lock().count(last), 1u);
}

TEST(Run, QuietShowsOnlyWhatGoesWrong)
{
    const char* tmp = std::getenv("TMPDIR");
    for (Scenario s : all_scenarios()) {
        if (!s.banner || !s.error.empty() || s.shown.find("Syntax:") != std::string::npos ||
            (s.sticky && geteuid() != 0))
            continue;
        SCOPED_TRACE(s.name);
        s.args.insert(s.args.begin(), "-Q");
        s.shown = quiet_of(s.shown);
        s.banner = false;
        if (s.status != 0) {
            EXPECT_FALSE(s.shown.empty()) << "a failure that says nothing";
        }
        run_scenario(s, tmp != nullptr ? tmp : "/tmp");
    }
}

// Every failing row of the table again with Q and a second network after
// it that succeeds: the failure still says which of the two it is about
// (its step's rows, or a message that names the file), and the second
// network's list is made in silence.
TEST(Run, QuietFailureNamesItsNetwork)
{
    const char* tmp = std::getenv("TMPDIR");
    int checked = 0;
    for (Scenario s : all_scenarios()) {
        const bool options_only = std::all_of(s.args.begin(), s.args.end(), [](const std::string& a) {
            return a.size() > 1 && a[0] == '-' && a.find_first_not_of("-bcfkBCFK") == std::string::npos;
        });
        if (s.status == 0 || !s.banner || !s.error.empty() || s.shown.find("Syntax:") != std::string::npos ||
            !options_only || !s.input.empty() || s.sticky || s.read_only || !s.fifo.empty() ||
            s.before.count("OTHER.081") != 0)
            continue;
        SCOPED_TRACE(s.name);
        ++checked;
        const bool keep = std::any_of(s.args.begin(), s.args.end(),
                                      [](const std::string& a) { return a.find_first_of("kK") != std::string::npos; });
        s.args.insert(s.args.begin(), "-Q");
        s.args.insert(s.args.end(), {"NODELIST", "NODEDIFF", "OTHER", "ODIFF"});
        s.shown = quiet_of(s.shown);
        s.banner = false;
        s.before["OTHER.081"] = OLD;
        s.before["ODIFF.088"] = DIFF;
        s.after["OTHER.088"] = NEW;
        if (keep) {
            s.after["OTHER.081"] = OLD;
            s.after["ODIFF.088"] = DIFF;
        }
        const bool names_a_file = s.shown.find("NODE") != std::string::npos || s.shown.find("nodelist.") != std::string::npos ||
                                  s.shown.find("nodediff.") != std::string::npos;
        EXPECT_TRUE(names_a_file) << "a failure that names no file of its network:\n" << s.shown;
        run_scenario(s, tmp != nullptr ? tmp : "/tmp");
    }
    EXPECT_GT(checked, 20);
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

// Nodediffs kept (K) whose days come round the year, with lists remade
// (F): the chain ends once it has come round, instead of going round for
// ever. (Which of the lists counts as newest then depends on the directory's
// order, so only the lists the chain made are checked.)
TEST(Run, CatchingUpRoundTheYearEnds)
{
    ScratchDir dir;
    const Files cycle = {{"nodelist.010", Weeks::list(0, 10)}, {"nodediff.200", Weeks::diff(0, 10, 200)},
                         {"nodediff.350", Weeks::diff(1, 200, 350)}, {"nodediff.010", Weeks::diff(2, 350, 10)}};
    for (const auto& [name, bytes] : cycle)
        dir.write(name, bytes);
    RunOptions options;
    options.file_size_limit = 1 << 20;  // a chain that goes on for ever ends by SIGXFSZ
    RunResult r = run_splicer(dir.path(), {"-cfk"}, "", options);
    EXPECT_LT(r.status, 2) << r.out;
    Files files = dir.files();
    EXPECT_EQ(files["NODELIST.200"], Weeks::list(1, 200));
    EXPECT_EQ(files["NODELIST.350"], Weeks::list(2, 350));
    EXPECT_EQ(files["nodelist.010"], Weeks::list(0, 10)) << "the chain came round to its start\n" << r.out;
}

const std::string WAITING = "NODELIST.* is being updated by another run; waiting.\n";
const std::string BUSY = "NODELIST.* is being updated by another run.\n";

// The shim's monotonic clock, which moves 61 seconds at each reading: the
// wait's bound passes at its second try.
const std::vector<std::string> FAST_CLOCK = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                             "SPLICER_CLOCK_STEP=61000000000"};

// Another run holds the family's lock (here the test holds it, as that run
// would) for longer than the wait: this one says so, touches nothing and
// fails; once the lock is free the run goes through. With unnamed files
// and without.
TEST(Run, OneRunAtATime)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "without unnamed files");
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        RunOptions options;
        options.environment = FAST_CLOCK;
        if (!unnamed)
            options.environment.push_back("SPLICER_FAULT_NO_TMPFILE=1");
        int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        RunResult busy = run_splicer(dir.path(), {"-c"}, "", options);
        EXPECT_EQ(busy.status, 1);
        EXPECT_EQ(busy.out, BANNER + WAITING + BUSY);
        // Quiet, the wait is not shown; its end is.
        busy = run_splicer(dir.path(), {"-cq"}, "", options);
        EXPECT_EQ(busy.status, 1);
        EXPECT_EQ(busy.out, BUSY);
        Files before = TYPICAL;
        before[LOCK_FILE] = "";
        EXPECT_EQ(dir.files(), before);
        close(lock);
        EXPECT_EQ(run_splicer(dir.path(), {}, "", options).status, 0);
        EXPECT_EQ(dir.files(), (Files{{LOCK_FILE, ""}, {"NODELIST.088", NEW}}));
    }
}

// A family whose lock another run holds is said to be busy and left as it
// is; the next family is updated all the same, and the status is 1.
TEST(Run, BusyFamilyDoesNotStopTheNext)
{
    ScratchDir dir;
    const std::string fsx_list = make_nodelist(36, Weeks::body(1));
    const Files before = {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"FSXNET.Z36", zip_of("FSXNET.036", fsx_list)}};
    for (const auto& [name, bytes] : before)
        dir.write(name, bytes);
    int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    RunOptions options;
    options.environment = FAST_CLOCK;
    RunResult r = run_splicer(dir.path(), {"-c", "nodelist", "nodediff", "fsxnet", "fsxnet"}, "", options);
    close(lock);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + WAITING + BUSY + "\n" +
                         unpacked("FSXNET.Z36", "FSXNET.036") + done("FSXNET.036"));
    EXPECT_EQ(dir.files(), (Files{{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"FSXNET.036", fsx_list},
                                  {LOCK_FILE, ""}, {".FSXNET.lock", ""}}));
}

// A family whose lock another run holds is waited for: the run says so
// and tries again; once the lock is free it goes on as alone. The test
// holds the lock, and the run is stopped just before its second try in the
// wait (its fourth open, after the log's two and the first try's, by the
// shim's count) while the lock is given back. The test's descriptor closes
// on exec, so the run holds no copy of the test's lock.
TEST(Run, WaitsForABusyFamily)
{
    ScratchDir dir, logs;
    for (const auto& [name, bytes] : TYPICAL)
        dir.write(name, bytes);
    int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    RunOptions options;
    options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                           "SPLICER_FAULT_STOP=open:4"};
    const std::string log = logs.path() + "/splicer.log";
    Started run = start_splicer(dir.path(), {"-L", log}, "", options);
    RunResult r;
    ASSERT_TRUE(wait_until_stopped(run, &r)) << r.out;
    Files waiting = TYPICAL;
    waiting[LOCK_FILE] = "";
    EXPECT_EQ(dir.files(), waiting) << "a waiting run touched the directory";
    close(lock);
    kill(run.pid, SIGCONT);
    r = finish_splicer(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + WAITING + DEFAULT_NAMES + DONE);
    EXPECT_EQ(dir.files(), (Files{{LOCK_FILE, ""}, {"NODELIST.088", NEW}}));
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("] NODELIST.* is being updated by another run; waiting\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("] NODELIST.088 created, CRC "), std::string::npos) << logged;
}

// Esc while waiting ends the wait and the whole run: no later family runs.
TEST(Run, EscEndsTheWait)
{
    ScratchDir dir;
    const Files before = {{"NODELIST.081", OLD}, {"NODEDIFF.088", DIFF}, {"FSXNET.Z36", zip_of("FSXNET.036", Weeks::list(1, 36))}};
    for (const auto& [name, bytes] : before)
        dir.write(name, bytes);
    int lock = open((dir.path() + "/" + LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    RunResult r = run_splicer(dir.path(), {"-c", "nodelist", "nodediff", "fsxnet", "fsxnet"}, "ab\x1b");
    close(lock);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + WAITING + "Program terminated by user.\n");
    Files after = before;
    after[LOCK_FILE] = "";
    EXPECT_EQ(dir.files(), after);
}

// ---- The log (option L) ----

// One line of a log, its time and process checked for their form.
struct LogLine {
    char kind = '?';
    long pid = 0;
    std::string text;
    bool operator==(const LogLine& o) const { return kind == o.kind && text == o.text; }
};

void PrintTo(const LogLine& l, std::ostream* os)
{
    *os << l.kind << " " << l.text;
}

// The log's lines; each must be "C DD Mon HH:MM:SS [PID] TEXT".
std::vector<LogLine> read_log(const std::string& path)
{
    static const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<LogLine> lines;
    const std::string bytes = read_file(path);
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "the log ends inside a line";
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        LogLine l;
        char month[4] = "";
        int day = 0, hour = 0, minute = 0, second = 0, used = 0;
        bool formed = std::sscanf(line.c_str(), "%c %2d %3s %2d:%2d:%2d [%ld] %n", &l.kind, &day, month, &hour, &minute,
                                  &second, &l.pid, &used) == 7 &&
                      used > 0 && line[2] != ' ' && line[4] == ' ' && months.count(month) != 0 && day >= 1 &&
                      day <= 31 && hour < 24 && minute < 60 && second < 61 && std::strchr("+!-", l.kind) != nullptr;
        EXPECT_TRUE(formed) << "not a log line: " << line;
        l.text = line.substr(static_cast<std::size_t>(used));
        lines.push_back(l);
    }
    return lines;
}

std::vector<LogLine> log_of(std::initializer_list<std::pair<char, std::string>> lines)
{
    std::vector<LogLine> v;
    for (const auto& [kind, text] : lines) {
        LogLine l;
        l.kind = kind;
        l.text = text;
        v.push_back(l);
    }
    return v;
}

// The two networks of a node, as in the table.
Files two_networks_files()
{
    return {{"nodelist.362", Weeks::list(0, 362)}, {"NODEDIFF.Z03", zip_of("NODEDIFF.003", Weeks::diff(0, 362, 3))},
            {"FSXNET.029", make_nodelist(29, Weeks::body(1))},
            {"FSXNET.Z36", zip_of("FSXNET.036", make_nodelist(36, Weeks::body(1)))}};
}

std::string crc_text(const std::string& body)
{
    char text[8];
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(reference_crc(body)));
    return text;
}

// The log of a run over those files, after its "begin": both lists made,
// the files they supersede deleted.
std::vector<LogLine> two_networks_first_night()
{
    return log_of({{'-', "nodelist.362 + NODEDIFF.Z03 -> NODELIST.003"},
                   {'+', "NODELIST.003 created, CRC " + crc_text(Weeks::body(1))},
                   {'-', "deleted nodelist.362"},
                   {'-', "deleted NODEDIFF.Z03"},
                   {'-', "unpack FSXNET.Z36 -> FSXNET.036"},
                   {'+', "FSXNET.036 created, CRC " + crc_text(Weeks::body(1))},
                   {'-', "deleted FSXNET.Z36"},
                   {'-', "deleted FSXNET.029"},
                   {'-', "end, status 0"}});
}

// The log of the next run, after its "begin": nothing came.
std::vector<LogLine> two_networks_second_night()
{
    return log_of({{'+', "NODELIST.003 is up to date"}, {'+', "FSXNET.036 is up to date"}, {'-', "end, status 0"}});
}

// A quiet run of two networks says nothing on the console; its log has a
// line for each file taken, made and deleted, from the run's begin (with
// the directory) to its end (with the status), all of one process.
TEST(Log, EveryEventOfTwoNetworks)
{
    ScratchDir dir, logs;
    for (const auto& [name, bytes] : two_networks_files())
        dir.write(name, bytes);
    const std::string log = logs.path() + "/splicer.log";
    RunResult r = run_splicer(dir.path(), {"-CQL", log, "NODELIST", "NODEDIFF", "FSXNET", "FSXNET"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::vector<LogLine> lines = read_log(log);
    std::vector<LogLine> expected =
        log_of({{'-', "begin, splicer 1.30 in " + std::filesystem::canonical(dir.path()).string()}});
    for (const LogLine& l : two_networks_first_night())
        expected.push_back(l);
    EXPECT_EQ(lines, expected);
    for (const LogLine& l : lines)
        EXPECT_EQ(l.pid, lines[0].pid);
    // The next day nothing came: both lists are up to date, appended below.
    r = run_splicer(dir.path(), {"-cq", "-l", log, "NODELIST", "NODEDIFF", "FSXNET", "FSXNET"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    lines = read_log(log);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 11, lines.end()), two_networks_second_night());
}

// The command of option X in the log: that it ran, how it failed, and,
// after Esc, that it did not run for the list made before.
TEST(Log, TheCommandAfterANewList)
{
    ScratchDir logs;
    const std::string log = logs.path() + "/splicer.log";
    {
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        EXPECT_EQ(run_splicer(dir.path(), {"-qL", log, "-X", "exit 3"}).status, 1);
    }
    {
        ScratchDir dir;
        const Files missed_weeks = {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                                    {"nodediff.010", Weeks::diff(1, 3, 10)}};
        for (const auto& [name, bytes] : missed_weeks)
            dir.write(name, bytes);
        EXPECT_EQ(run_splicer(dir.path(), {"-cqL", log, "-X", "exit 0"}, "abcd\x1b").status, 1);
    }
    std::vector<std::string> texts;
    for (const LogLine& l : read_log(log))
        if (l.text.find("ommand") != std::string::npos)
            texts.push_back(std::string(1, l.kind) + " " + l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"- ran the command for NODELIST.088",
                                               "! Command for NODELIST.088 failed with status 3.",
                                               "- command for NODELIST.003 not run"}));
}

// A failure's line is its message with the rows in parentheses, without
// advice; files kept by K are named; a family that fails has its line.
TEST(Log, FailuresWithTheirReasonsAndFilesKept)
{
    ScratchDir dir, logs;
    const Files missed_weeks = {{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)},
                                {"nodediff.017", Weeks::diff(2, 10, 17)}};
    for (const auto& [name, bytes] : missed_weeks)
        dir.write(name, bytes);
    dir.write("FSXNET.029", make_nodelist(29, Weeks::body(1)));
    dir.write("FSXDIFF.Z36", zip_of("README.TXT", "no list"));
    const std::string log = logs.path() + "/splicer.log";
    RunResult r = run_splicer(dir.path(), {"-L", log, "-q", "NODELIST", "NODEDIFF", "fsxnet", "fsxdiff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nodediff.017 doesn't match nodelist.362.\n(nodediff.017 is for day 010; nodelist.362 is day 362)\n"
                     "\nUse the \"-C\" option to catch up through the waiting nodediffs.\n"
                     "Could not unpack FSXDIFF.Z36.\n(no member FSXDIFF.ddd inside)\n");
    std::vector<LogLine> lines = read_log(log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 1, lines.end()),
              log_of({{'!', "nodediff.017 doesn't match nodelist.362. (nodediff.017 is for day 010; nodelist.362 is day 362)"},
                      {'!', "Could not unpack FSXDIFF.Z36. (no member FSXDIFF.ddd inside)"},
                      {'-', "end, status 1"}}));
    r = run_splicer(dir.path(), {"-ckqL", log});
    EXPECT_EQ(r.status, 1);
    lines = read_log(log);
    ASSERT_EQ(lines.size(), 11u) << testing::PrintToString(lines);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 5, lines.end()),
              log_of({{'-', "nodelist.362 + nodediff.003 -> NODELIST.003"},
                      {'+', "NODELIST.003 created, CRC " + crc_text(Weeks::body(1))},
                      {'-', "kept nodelist.362: option K"},
                      {'-', "kept nodediff.003: option K"},
                      {'!', "nodediff.017 doesn't match NODELIST.003. (nodediff.017 is for day 010; NODELIST.003 is day 003)"},
                      {'-', "end, status 1"}}));
}

// A stray nodediff older than the list goes after the next list made, and
// after a list found up to date, each logged; K keeps them.
TEST(Log, SupersededNodediffsGo)
{
    ScratchDir dir, logs;
    const std::string stray = make_nodediff(header_line(67, 1), header_line(74, 2), "C1\r\n");
    const std::string log = logs.path() + "/splicer.log";
    dir.write("NODELIST.081", OLD);
    dir.write("NODEDIFF.088", DIFF);
    dir.write("NODEDIFF.074", stray);
    RunResult r = run_splicer(dir.path(), {"-L", log});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.files_but_lock() == (Files{{"NODELIST.088", NEW}}));
    std::vector<LogLine> lines = read_log(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{'-', 0, "deleted NODEDIFF.074"}), lines.end())
        << testing::PrintToString(lines);
    dir.write("NODEDIFF.081", stray);
    r = run_splicer(dir.path(), {"-CK"});
    EXPECT_TRUE(dir.files_but_lock() == (Files{{"NODELIST.088", NEW}, {"NODEDIFF.081", stray}}));
    r = run_splicer(dir.path(), {"-CL", log});
    EXPECT_EQ(r.out.substr(r.out.size() - 28), "NODELIST.088 is up to date.\n");
    EXPECT_TRUE(dir.files_but_lock() == (Files{{"NODELIST.088", NEW}}));
    lines = read_log(log);
    EXPECT_EQ(lines.back().text, "end, status 0");
    EXPECT_EQ(lines[lines.size() - 2].text, "deleted NODEDIFF.081");
}

// A log that cannot be opened or written is said once, with the reason;
// the merge is done all the same and the status is the merge's.
TEST(Log, ThatCannotBeWritten)
{
    struct Case {
        const char* name;
        std::string log;
        std::string why;  // empty: no call failed
        const char* fault = nullptr;
    };
    ScratchDir elsewhere;
    elsewhere.write("root.log", "");
    // A log anyone may write, under two names.
    elsewhere.write("shared.log", "");
    ASSERT_EQ(chmod((elsewhere.path() + "/shared.log").c_str(), 0666), 0);
    ASSERT_EQ(chmod(elsewhere.path().c_str(), 0755), 0);
    ASSERT_EQ(link((elsewhere.path() + "/shared.log").c_str(), (elsewhere.path() + "/second.log").c_str()), 0);
    const bool root = geteuid() == 0;
    // The log's first line is the first write on a descriptor of its own.
    std::vector<Case> cases = {{"DirectoryMissing", "no/such/dir/splicer.log", "No such file or directory"},
                               {"DiskFull", "full.log", "No space left on device", "SPLICER_FAULT=write:1:28"},
                               {"Device", "/dev/full", ""},
                               {"SecondName", elsewhere.path() + "/second.log", ""}};
    if (root)
        cases.push_back({"NotWritable", elsewhere.path() + "/root.log", "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        if (root) {
            ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        }
        RunOptions o;
        o.unprivileged = root;
        if (c.fault != nullptr)
            o.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0", c.fault};
        RunResult r = run_splicer(dir.path(), {"-kqL", c.log}, "", o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Could not write " + c.log + ".\n" + (c.why.empty() ? "" : "(" + c.why + ")\n"));
        Files after = TYPICAL;
        after["NODELIST.088"] = NEW;
        if (c.fault != nullptr)
            after[c.log] = "";
        EXPECT_EQ(dir.files_but_lock(), after);
    }
    if (!root)
        GTEST_SKIP() << "the unwritable log needs root, to run as another user than the log's owner";
}

// A hostile nodediff of five million junk lines: the log tells the first
// ten, each with its line, and then their number; so do the rows in a
// file. A log whose last line was cut short (a full disk) gets its line
// end before this run's first line.
TEST(Log, InvalidLinesAndACutLine)
{
    constexpr int JUNK = 5'000'000;
    std::string junk;
    junk.reserve(JUNK * 3);
    for (int i = 0; i < JUNK; ++i)
        junk += "x\r\n";
    ScratchDir dir, logs;
    dir.write("NODELIST.081", OLD);
    dir.write("NODEDIFF.088", diff_with(NEW_HEADER, "C3\r\nD1\r\n" + junk + "A1\r\n" + NEW4 + "C1\r\n"));
    const std::string log = logs.path() + "/splicer.log";
    logs.write("splicer.log", "- 01 Jan 00:00:00 [1] cut sh");
    RunResult r = run_splicer(dir.path(), {"-qL", log});
    EXPECT_EQ(r.status, 0);
    // Quiet, the invalid lines are the log's alone: the verdict says
    // whether the merge went wrong.
    EXPECT_EQ(r.out, "");
    std::vector<LogLine> lines = read_log(log);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0].text, "cut sh");
    std::vector<LogLine> expected = log_of({{'-', "NODELIST.081 + NODEDIFF.088 -> NODELIST.088"}});
    for (int i = 0; i < 10; ++i)
        expected.push_back(log_of({{'-', "invalid line " + std::to_string(7 + i) + " of NODEDIFF.088"}})[0]);
    for (const LogLine& l : log_of({{'-', std::to_string(JUNK) + " invalid lines in all"},
                                    {'+', "NODELIST.088 created, CRC " + crc_text(NEW_BODY)},
                                    {'-', "deleted NODELIST.081"},
                                    {'-', "deleted NODEDIFF.088"},
                                    {'-', "end, status 0"}}))
        expected.push_back(l);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 2, lines.end()), expected);
}

// L as the last argument has no log to name: the usage, and nothing
// touched. The name after L is taken whatever it starts with.
TEST(Log, NameAfterTheOption)
{
    ScratchDir dir;
    for (const auto& [name, bytes] : TYPICAL)
        dir.write(name, bytes);
    RunResult r = run_splicer(dir.path(), {"-k", "-L"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_EQ(dir.files(), TYPICAL);
    r = run_splicer(dir.path(), {"-LK", "-dashed.log", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE) << "a --help after the log's name is the option";
    r = run_splicer(dir.path(), {"-LK", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + DEFAULT_NAMES + DONE);
    std::vector<LogLine> lines = read_log(dir.path() + "/--version");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].text, "NODELIST.081 + NODEDIFF.088 -> NODELIST.088");
    EXPECT_EQ(dir.files_but_lock().count("-dashed.log"), 0u);
}

// Two runs appending to one log at once: one stops (through the shim,
// at the write of its second line) while the other runs to its end. Every
// line is whole, and each run's lines stand in their order.
TEST(Log, TwoRunsAppendWholeLines)
{
    ScratchDir first, second, logs;
    for (const auto& [name, bytes] : TYPICAL) {
        first.write(name, bytes);
        second.write(name, bytes);
    }
    const std::string log = logs.path() + "/splicer.log";
    RunOptions stopping;
    stopping.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                            "SPLICER_FAULT_STOP=write:2"};
    Started a = start_splicer(first.path(), {"-qL", log}, "", stopping);
    RunResult ended;
    ASSERT_TRUE(wait_until_stopped(a, &ended)) << ended.out;
    RunResult b = run_splicer(second.path(), {"-qL", log});
    EXPECT_EQ(b.status, 0);
    kill(a.pid, SIGCONT);
    RunResult ra = finish_splicer(a);
    EXPECT_EQ(ra.status, 0);
    const std::vector<LogLine> lines = read_log(log);
    ASSERT_EQ(lines.size(), 12u) << testing::PrintToString(lines);
    const std::vector<LogLine> one_run = log_of({{'-', "NODELIST.081 + NODEDIFF.088 -> NODELIST.088"},
                                                 {'+', "NODELIST.088 created, CRC " + crc_text(NEW_BODY)},
                                                 {'-', "deleted NODELIST.081"},
                                                 {'-', "deleted NODEDIFF.088"},
                                                 {'-', "end, status 0"}});
    // The first run's begin, the whole second run, then the rest of the first.
    EXPECT_EQ(lines[0].pid, lines[7].pid);
    EXPECT_NE(lines[0].pid, lines[1].pid);
    EXPECT_EQ(lines[1].pid, lines[6].pid);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 2, lines.begin() + 7), one_run);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 7, lines.end()), one_run);
    EXPECT_EQ(lines[1].text, "begin, splicer 1.30 in " + std::filesystem::canonical(second.path()).string());
}

// ---- The wiring the README shows ----

// The text of the README between `from` (a line that starts with it) and
// the line `to`, exclusive; empty when it is not there.
std::string readme_part(const std::string& from, const std::string& to)
{
    const std::string readme = read_file(SPLICER_SOURCE_DIR "/README.md");
    std::size_t at = readme.find("\n" + from);
    if (at == std::string::npos)
        return "";
    ++at;
    std::size_t end = readme.find("\n" + to + "\n", at);
    return end == std::string::npos ? "" : readme.substr(at, end - at + 1);
}

// Every occurrence of `what` in `text` replaced.
std::string replaced(std::string text, const std::string& what, const std::string& by)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// A shell as cron starts one: no terminal, nothing in the environment but
// a PATH that finds the built program; standard input from /dev/null.
RunResult run_as_cron(const std::string& command)
{
    const std::string bin = std::filesystem::path(SPLICER_BINARY).parent_path().string();
    ScratchDir io;
    const std::string script = io.path() + "/job";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fputs(command.c_str(), f);
        std::fclose(f);
    }
    const std::string line = "env -i PATH=" + bin + ":/usr/bin:/bin sh " + script + " </dev/null >" + io.path() +
                             "/out 2>&1";
    RunResult r;
    int status = std::system(line.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(io.path() + "/out");
    return r;
}

// A file of the wiring the package ships.
std::string shipped(const std::string& name)
{
    return read_file(SPLICER_SOURCE_DIR "/examples/wiring/" + name);
}

// The shipped wiring with a test's directory, log and program in place of
// a node's.
std::string for_test(const std::string& text, const std::string& dir, const std::string& log)
{
    return replaced(replaced(replaced(text, "/var/spool/ftn/nodelist", dir), "/var/log/binkd/splicer.log", log),
                    "/usr/bin/splicer", SPLICER_BINARY);
}

// The README shows the wiring as the package ships it, each file whole.
TEST(Readme, ShowsTheShippedWiring)
{
    const std::string readme = read_file(SPLICER_SOURCE_DIR "/README.md");
    for (const char* name : {"nodelist-hook", "splicer.cron", "splicer.logrotate", "splicer.service", "splicer.timer",
                             "binkd.exec"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readme.find("```\n" + shipped(name) + "```\n") != std::string::npos ||
                    readme.find("```sh\n" + shipped(name) + "```\n") != std::string::npos)
            << "not shown as shipped";
        EXPECT_EQ(shipped(name).find("sudo"), std::string::npos);
    }
    EXPECT_EQ(readme.find("sudo "), std::string::npos) << "the README's commands are for root, who needs no sudo";
}

// The cron line the package ships, as written, over a node's two networks:
// both lists made, nothing printed, and a log that reads as the README's.
TEST(Readme, CronLineForSeveralNetworks)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the program runs under an emulator here, not from a shell";
#endif
    const std::string cron = shipped("splicer.cron");
    // The command is what follows the five fields of the time and the user.
    const std::size_t at = cron.find("  ftn  cd ");
    ASSERT_NE(at, std::string::npos) << "no cron line run as the mailer's user";
    const std::string command = cron.substr(at + 7);
    ScratchDir dir, logs;
    for (const auto& [name, bytes] : two_networks_files())
        dir.write(name, bytes);
    const std::string log = logs.path() + "/splicer.log";
    for (int night = 1; night <= 2; ++night) {
        SCOPED_TRACE("night " + std::to_string(night));
        RunResult r = run_as_cron(for_test(command, dir.path(), log));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.files(), (Files{{"NODELIST.003", Weeks::list(1, 3)}, {"FSXNET.036", make_nodelist(36, Weeks::body(1))},
                                  {LOCK_FILE, ""}, {".FSXNET.lock", ""}}));
    const std::vector<LogLine> lines = read_log(log);
    ASSERT_EQ(lines.size(), 14u) << testing::PrintToString(lines);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 1, lines.begin() + 10), two_networks_first_night());
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 11, lines.end()), two_networks_second_night());
    // The README's sample is this log, its checksums those of these lists.
    const std::string sample = readme_part("- 03 Jan 04:30:01 [1234] begin", "```");
    std::vector<LogLine> shown;
    for (std::size_t p = 0; p < sample.size();) {
        std::size_t end = sample.find('\n', p);
        const std::string line = sample.substr(p, end - p);
        p = end + 1;
        shown.push_back({line[0], 0, line.substr(line.find("] ") + 2)});
    }
    std::vector<LogLine> expected = lines;
    const std::string real_dir = std::filesystem::canonical(dir.path()).string();
    for (LogLine& l : expected)
        l.text = replaced(l.text, real_dir, "/var/spool/ftn/nodelist");
    EXPECT_EQ(shown, expected);
}

// The shipped hook, run as the README says with each delivered file's
// path: a file of no family is left alone; the nodediff and the full list
// are moved out of the inbound (both at the first call) and the lists made
// at once; the calls after it find nothing more to do.
TEST(Readme, HookForAFileProcessor)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the program runs under an emulator here, not from a shell";
#endif
    ScratchDir dir, inbound, logs;
    Files networks = two_networks_files();
    dir.write("nodelist.362", networks["nodelist.362"]);
    dir.write("FSXNET.029", networks["FSXNET.029"]);
    for (const char* delivered : {"NODEDIFF.Z03", "FSXNET.Z36"})
        inbound.write(delivered, networks[delivered]);
    inbound.write("README.TXT", "not a list");
    const std::string log = logs.path() + "/splicer.log";
    const std::string script = for_test(shipped("nodelist-hook"), dir.path(), log);
    for (const char* delivered : {"FSXNET.Z36", "README.TXT", "NODEDIFF.Z03"}) {
        SCOPED_TRACE(delivered);
        RunResult r = run_as_cron("set -- " + inbound.path() + "/" + delivered + "\n" + script);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.files(), (Files{{"NODELIST.003", Weeks::list(1, 3)},
                                      {"FSXNET.036", make_nodelist(36, Weeks::body(1))},
                                      {LOCK_FILE, ""},
                                      {".FSXNET.lock", ""}}));
        EXPECT_EQ(inbound.files(), (Files{{"README.TXT", "not a list"}}));
    }
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("] NODELIST.003 created, CRC "), std::string::npos) << logged;
    EXPECT_NE(logged.find("] FSXNET.036 is up to date\n"), std::string::npos) << logged;
}

// A node's night with three networks: the shipped cron line's run holds
// the first family's lock (stopped by the shim at its first write of the
// new list) when the mailer's hook runs for a delivery; the hook's run
// waits, and once the night's run goes on both end with status 0 and
// every list is made.
TEST(Readme, NightRunAndHookAtOnce)
{
#ifdef SPLICER_EMULATOR
    GTEST_SKIP() << "the program runs under an emulator here, not from a shell";
#endif
    const std::string two = "NODELIST NODEDIFF FSXNET FSXNET";
    const std::string three = two + " AMINET AMIDIFF";
    ScratchDir dir, inbound, logs;
    for (const auto& [name, bytes] : two_networks_files())
        dir.write(name, bytes);
    dir.write("AMINET.081", OLD);
    dir.write("AMIDIFF.088", DIFF);
    const std::string log = logs.path() + "/splicer.log";
    // The night's run, as the cron line's command runs it.
    const std::string cron = shipped("splicer.cron");
    const std::string args = cron.substr(cron.find(" -CQ ") + 1);
    std::vector<std::string> night;
    for (std::size_t at = 0; at < args.size();) {
        std::size_t end = args.find_first_of(" \n", at);
        if (end > at)
            night.push_back(args.substr(at, end - at));
        at = end == std::string::npos ? args.size() : end + 1;
    }
    ASSERT_EQ(night.size(), 7u) << args;
    night[2] = log;
    night.insert(night.end(), {"AMINET", "AMIDIFF"});
    RunOptions options;
    options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"};
    // Its second write is the log's line of the first merge, under the first family's lock.
    options.environment.push_back("SPLICER_FAULT_STOP=write:2");
    Started first = start_splicer(dir.path(), night, "", options);
    RunResult r;
    ASSERT_TRUE(wait_until_stopped(first, &r)) << r.out;
    // The hook, for a delivery of the third network's next nodediff.
    inbound.write("AMIDIFF.095", make_nodediff(NEW_HEADER, header_line(95, reference_crc(NEW_BODY + L4)),
                                               "C5\r\nA1\r\n" + L4));
    const std::string hook = replaced(for_test(shipped("nodelist-hook"), dir.path(), log), two, three);
    pid_t hook_run = fork();
    if (hook_run == 0) {
        RunResult h = run_as_cron("set -- " + inbound.path() + "/AMIDIFF.095\n" + hook);
        _exit(h.status == 0 && h.out.empty() ? 0 : 1);
    }
    // The hook's run says in the log that it waits; a bound, not a pace.
    for (int i = 0; i < 6000 && read_file(log).find("is being updated by another run; waiting") == std::string::npos; ++i)
        usleep(10'000);
    EXPECT_NE(read_file(log).find("] NODELIST.* is being updated by another run; waiting\n"), std::string::npos)
        << read_file(log);
    kill(first.pid, SIGCONT);
    r = finish_splicer(first);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    int status = -1;
    ASSERT_EQ(waitpid(hook_run, &status, 0), hook_run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);
    Files lists = dir.files();
    for (const char* lock : {LOCK_FILE, ".FSXNET.lock", ".AMINET.lock"})
        EXPECT_EQ(lists.erase(lock), 1u) << lock;
    EXPECT_EQ(lists, (Files{{"NODELIST.003", Weeks::list(1, 3)}, {"FSXNET.036", make_nodelist(36, Weeks::body(1))},
                            {"AMINET.095", make_nodelist(95, NEW_BODY + L4)}}));
    EXPECT_TRUE(inbound.files().empty());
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

// A run that holds the lock removes what earlier runs left under the
// family's hidden names as soon as it has the lock, whether it then makes a
// list or is refused: the fixed ".NODELIST.new" of older versions, the file
// of a run of this host whose process is gone, and any ".NODELIST.*.new"
// whose flock no writer holds (another host's, a living process's of an
// older version). A file whose flock is held, a directory and another
// family's stay: they may still be written.
TEST(Run, RemovesWhatKilledRunsLeft)
{
    char host[65] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const pid_t dead = fork();  // reaped at once: surely no process now
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    auto hidden = [](const std::string& base, const std::string& on, pid_t pid, const std::string& random) {
        return "." + base + "." + on + "." + std::to_string(pid) + random + ".new";
    };
    const std::string held = hidden("NODELIST", "elsewhere", getpid(), ".0000abcd");
    const std::string directory = hidden("NODELIST", host, getpid(), ".00001234");
    const Files left = {{".NODELIST.new", "a locked run's"},
                        {hidden("NODELIST", host, dead, ""), "a gone run's"},
                        {hidden("NODELIST", host, dead, ".89abcdef"), "a gone run's"},
                        {hidden("NODELIST", host, getpid(), ""), "an unheld living run's"},
                        {hidden("NODELIST", "elsewhere", dead, ".01234567"), "another host's, unheld"}};
    const Files others = {{held, "a writer's"}, {hidden("NODEDIFF", host, dead, ".01234567"), "another family's"}};
    ScratchDir dir;
    for (const auto& [name, bytes] : TYPICAL)
        dir.write(name, bytes);
    dir.make_directory(directory);
    // Made with -K, then the same again: " already exists."
    for (int status : {0, 1}) {
        SCOPED_TRACE(status == 0 ? "making the list" : "refused");
        for (const Files* planted : {&left, &others})
            for (const auto& [name, bytes] : *planted)
                dir.write(name, bytes);
        const int writer = open((dir.path() + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(flock(writer, LOCK_EX), 0);
        RunResult r = run_splicer(dir.path(), {"-k"});
        close(writer);
        EXPECT_EQ(r.status, status) << r.out;
        Files after = TYPICAL;
        after.insert(others.begin(), others.end());
        after["NODELIST.088"] = NEW;
        EXPECT_EQ(dir.files_but_lock(), after);
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/" + directory));
    }
}

// The environment that takes unnamed files away, through the fault shim.
const std::vector<std::string> NO_UNNAMED = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                             "SPLICER_FAULT_NO_TMPFILE=1"};

// What stands under a name, not followed: its kind, owner, identity, and
// its bytes or where it points.
std::string entry_of(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                       std::to_string(st.st_ino) + " ";
    if (S_ISLNK(st.st_mode))
        return what + std::filesystem::read_symlink(path).string();
    return S_ISREG(st.st_mode) ? what + read_file(path) : what;
}

// In a sticky spool that every user may write, another user has left a
// file, a directory or a link under every fixed hidden name an older
// version wrote under (the locked run's, and unlocked runs' of this host,
// of a gone process and of a living one). A run of this user works as
// without them, with unnamed files and without, and touches none of them.
TEST(Run, AnotherUsersFilesUnderTheOldHiddenNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant files as one user and run as another";
    char host[65] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const pid_t dead = fork();  // reaped at once: surely no process now
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string of_host = ".NODELIST." + std::string(host) + ".";
    const std::vector<std::string> names = {".NODELIST.new", of_host + std::to_string(dead) + ".new",
                                            of_host + std::to_string(getpid()) + ".new"};
    for (const char* kind : {"file", "directory", "link"})
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (unnamed ? ", unnamed" : ", without unnamed files"));
            ScratchDir outside;
            outside.write("target", "not the run's");
            ScratchDir dir;
            for (const auto& [name, bytes] : TYPICAL)
                dir.write(name, bytes);
            ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
            std::map<std::string, std::string> planted;
            for (const std::string& name : names) {
                const std::string path = dir.path() + "/" + name;
                if (std::strcmp(kind, "file") == 0)
                    dir.write(name, "another user's");
                else if (std::strcmp(kind, "directory") == 0)
                    dir.make_directory(name);
                else
                    ASSERT_EQ(symlink((outside.path() + "/target").c_str(), path.c_str()), 0);
                planted[name] = entry_of(path);
            }
            RunOptions options;
            options.unprivileged = true;
            if (!unnamed)
                options.environment = NO_UNNAMED;
            RunResult r = run_splicer(dir.path(), {"-k"}, "", options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, BANNER + DEFAULT_NAMES + DONE);
            for (const auto& [name, was] : planted)
                EXPECT_EQ(entry_of(dir.path() + "/" + name), was) << name;
            Files after = TYPICAL;
            after["NODELIST.088"] = NEW;
            for (const std::string& name : names)
                if (std::strcmp(kind, "directory") != 0)  // a link is listed as the file it names
                    after[name] = std::strcmp(kind, "file") == 0 ? "another user's" : "not the run's";
            EXPECT_EQ(dir.files_but_lock(), after) << "a hidden file of the run's stayed";
            EXPECT_EQ(outside.files(), (Files{{"target", "not the run's"}}));
        }
}

// Two runs of different users one after the other in a sticky spool: the
// first is killed at its first write, leaving its hidden file, which the
// second may not remove when it is another user's. The second works all
// the same; root's run, which may remove anything, removes nobody's.
TEST(Run, KilledRunOfAnotherUserLeavesItsHiddenFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as two users";
    for (bool root_first : {true, false}) {
        SCOPED_TRACE(root_first ? "root, then nobody" : "nobody, then root");
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        RunOptions killed;
        killed.unprivileged = !root_first;
        killed.environment = NO_UNNAMED;
        killed.environment.push_back("SPLICER_FAULT_KILL=write:1");
        RunResult first = run_splicer(dir.path(), {"-k"}, "", killed);
        EXPECT_EQ(first.status, 128 + SIGKILL);
        Files left = dir.files_but_lock();
        for (const auto& [name, bytes] : TYPICAL)
            left.erase(name);
        ASSERT_EQ(left.size(), 1u) << "no hidden file left by the kill";
        const std::string hidden = left.begin()->first;
        EXPECT_EQ(hidden.rfind(".NODELIST.", 0), 0u) << hidden;
        RunOptions second;
        second.unprivileged = root_first;
        RunResult r = run_splicer(dir.path(), {"-k"}, "", second);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + DEFAULT_NAMES + DONE);
        Files after = TYPICAL;
        after["NODELIST.088"] = NEW;
        if (root_first)
            after[hidden] = "";
        EXPECT_EQ(dir.files_but_lock(), after);
    }
}

// Where every hidden name drawn is taken (the shim says so for each), the
// run gives up after its tries and names the hidden file, not the list.
TEST(Run, EveryHiddenNameTaken)
{
    char host[65] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "without unnamed files");
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        RunOptions options;
        options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                               "SPLICER_FAULT_TAKEN=.NODELIST."};
        if (!unnamed)
            options.environment.push_back("SPLICER_FAULT_NO_TMPFILE=1");
        RunResult r = run_splicer(dir.path(), {}, "", options);
        EXPECT_EQ(r.status, 1);
        std::string host_pattern;
        for (char ch : std::string(host))
            host_pattern += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? std::string(1, ch) : "\\" + std::string(1, ch);
        const std::regex message("Could not create \\.NODELIST\\." + host_pattern +
                                 "\\.[0-9]+\\.[0-9a-f]{8}\\.new\\.\\n\\(File exists\\)\\n");
        const std::string banner = BANNER;
        EXPECT_TRUE(r.out.rfind(banner, 0) == 0 && std::regex_match(r.out.substr(banner.size()), message)) << r.out;
        EXPECT_EQ(dir.files_but_lock(), TYPICAL);
    }
}

// Where the archive does not say the member's size, the percentage follows
// the packed bytes the reading has used, against the packed file's size:
// Esc half-way through the member shows about half, in a merge from a
// packed previous nodelist and in the unpacking alike. (The bytes written
// against the packed file's size would show 99 long before.)
TEST(Run, PercentageOfAMemberOfUnknownSize)
{
    constexpr int LINES = 60000;  // some 3 MB, which the reader takes in many pieces
    std::string body, copy_each;
    for (int i = 1; i <= LINES; ++i) {
        body += "," + std::to_string(i) + ",Node_" + std::to_string(i * 7919 % 100003) + ",Town,Sysop,1-555-" +
                std::to_string(1000 + i * 37 % 9000) + ",9600\r\n";
        copy_each += "C1\r\n";
    }
    const std::string list = make_nodelist(81, body);
    const std::string diff =
        make_nodediff(header_line(81, reference_crc(body)), header_line(88, reference_crc(body)), copy_each);
    const std::string packed = streamed_zip_of("NODELIST.081", list);
    struct Case {
        const char* what;
        Files files;
        std::vector<std::string> args;
        std::size_t keys_before_esc;  // a key is taken after each command, or each 4096 bytes unpacked
        std::string rows;
    };
    const Case cases[] = {
        {"merge", {{"NODELIST.Z81", packed}, {"NODEDIFF.088", diff}}, {}, 2 + LINES / 2,
         announce("NODELIST.Z81", "NODEDIFF.088", "NODELIST.088")},
        {"unpacking", {{"NODELIST.Z81", packed}}, {"-c"}, list.size() / 4096 / 2,
         unpacked("NODELIST.Z81", "NODELIST.081")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files)
            dir.write(name, bytes);
        RunResult r = run_splicer(dir.path(), c.args, std::string(c.keys_before_esc, 'a') + "\x1b");
        EXPECT_EQ(r.status, 1);
        const std::string start = BANNER + c.rows + "Progress... ";
        const std::string end = "%\n\nProgram terminated by user.\n";
        ASSERT_TRUE(r.out.size() == start.size() + 2 + end.size() && r.out.compare(0, start.size(), start) == 0 &&
                    r.out.compare(start.size() + 2, end.size(), end) == 0)
            << r.out;
        const int shown = std::stoi(r.out.substr(start.size(), 2));
        EXPECT_TRUE(shown >= 40 && shown <= 75) << shown << "% shown half-way";
        EXPECT_EQ(dir.files_but_lock(), c.files);
    }
}

// The uid of the second user the cross-user cases plant files as.
constexpr uid_t OTHER_USER = 65534;

// Another user who may write the directory plants a link under a name the
// run opens or creates. A lock that is a link is never followed (nothing is
// created through it) and cannot be taken, so the run goes on without it; a
// stale hidden name that is a link is removed as a link, and the new list
// never goes through it. With unnamed files and without.
TEST(Run, PlantedLinksUnderTheHiddenNames)
{
    for (const char* planted : {LOCK_FILE, ".NODELIST.new"})
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(planted) + (unnamed ? ", unnamed" : ", without unnamed files"));
            ScratchDir outside;
            ScratchDir dir;
            outside.write("target", "not the run's");
            for (const auto& [name, bytes] : TYPICAL)
                dir.write(name, bytes);
            const bool is_lock = std::strcmp(planted, LOCK_FILE) == 0;
            const std::string link = dir.path() + "/" + planted;
            const std::string target = outside.path() + (is_lock ? "/nologin" : "/target");
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
            if (geteuid() == 0) {
                ASSERT_EQ(lchown(link.c_str(), OTHER_USER, OTHER_USER), 0);
            }
            RunOptions options;
            if (!unnamed)
                options.environment = {"LD_PRELOAD=" FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                                       "SPLICER_FAULT_NO_TMPFILE=1"};
            RunResult r = run_splicer(dir.path(), {}, "", options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, BANNER + DEFAULT_NAMES + DONE);
            EXPECT_EQ(outside.files(), (Files{{"target", "not the run's"}}));
            struct stat st;
            if (is_lock) {
                ASSERT_EQ(lstat(link.c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                EXPECT_EQ(dir.files(), (Files{{"NODELIST.088", NEW}}));
            } else {
                EXPECT_NE(lstat(link.c_str(), &st), 0);
                EXPECT_EQ(dir.files(), (Files{{LOCK_FILE, ""}, {"NODELIST.088", NEW}}));
            }
        }
}

// The running user's own links to the files, kept elsewhere: they are read
// as the files, and after the success the links go (the files they name
// stay), with no word of a change. The next run finds nothing to do.
TEST(Run, OwnLinksToThePair)
{
    ScratchDir elsewhere;
    ScratchDir dir;
    elsewhere.write("nodelist.362", Weeks::list(0, 362));
    elsewhere.write("nodediff.003", Weeks::diff(0, 362, 3));
    ASSERT_EQ(symlink((elsewhere.path() + "/nodelist.362").c_str(), (dir.path() + "/NODELIST.362").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere.path() + "/nodediff.003").c_str(), (dir.path() + "/NODEDIFF.003").c_str()), 0);
    RunResult r = run_splicer(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + announce("NODELIST.362", "NODEDIFF.003", "NODELIST.003") + done("NODELIST.003"));
    EXPECT_EQ(dir.files_but_lock(), (Files{{"NODELIST.003", Weeks::list(1, 3)}}));
    struct stat st;
    EXPECT_NE(lstat((dir.path() + "/NODELIST.362").c_str(), &st), 0);
    EXPECT_NE(lstat((dir.path() + "/NODEDIFF.003").c_str(), &st), 0);
    EXPECT_EQ(elsewhere.files(), (Files{{"nodelist.362", Weeks::list(0, 362)}, {"nodediff.003", Weeks::diff(0, 362, 3)}}));
    RunResult again = run_splicer(dir.path(), {});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, BANNER + std::string("No files exist to update.\n(nothing matches NODEDIFF.*)\n"));
}

// Another user who may write the directory links family names to a file
// only root may read: a run as root never opens the link, so no file it
// leaves holds a byte of the secret. As the previous nodelist (the nodediff
// names its day), as a waiting nodediff of a catching-up run, and as a
// packed name, which then cannot be looked into either.
TEST(Run, AnotherUsersLinksAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant links as another user";
    const std::string secret = "root's secret: " + Weeks::body(0);
    const std::string bad_diff = Weeks::diff(0, 362, 3, 4242);  // its improper verdict would keep a copy
    struct Case {
        const char* link;
        Files others;
        std::vector<std::string> args;
        std::string shown;
    };
    const Case cases[] = {
        {"NODELIST.362", {{"NODEDIFF.003", bad_diff}}, {}, "Could not open NODELIST.362.\n"},
        {"nodediff.003", {{"nodelist.362", Weeks::list(0, 362)}}, {"-c"}, "Could not open nodediff.003.\n"},
        {"NODEDIFF.Z03", {{"nodelist.362", Weeks::list(0, 362)}}, {}, "Could not open NODEDIFF.Z03.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        ScratchDir elsewhere;
        ScratchDir dir;
        elsewhere.write("secret", secret);
        ASSERT_EQ(chmod((elsewhere.path() + "/secret").c_str(), 0600), 0);
        for (const auto& [name, bytes] : c.others)
            dir.write(name, bytes);
        const std::string link = dir.path() + "/" + c.link;
        ASSERT_EQ(symlink((elsewhere.path() + "/secret").c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), OTHER_USER, OTHER_USER), 0);
        ASSERT_EQ(chown(dir.path().c_str(), OTHER_USER, OTHER_USER), 0);
        RunResult r = run_splicer(dir.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + c.shown);
        Files after = c.others;
        after[c.link] = secret;  // the link stays, as it was
        after[LOCK_FILE] = "";
        EXPECT_EQ(dir.files(), after);
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(elsewhere.files(), (Files{{"secret", secret}}));
    }
}

// Every link on the way from a family's entry to its file must be the
// running user's or root's: root's own link to another user's link to a
// file only root may read is refused, whether the foreign link comes first,
// in the middle or last; a chain of root's own links is followed, and a
// loop of them cannot be opened.
TEST(Run, LinkChainsHopByHop)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant links as another user";
    const std::string secret = Weeks::list(0, 362);  // a list only root may read
    struct Case {
        const char* name;
        std::vector<uid_t> owners;  // of the hops from the entry on; 0 is root, the run's user
        bool loop;
        bool followed;
    };
    const Case cases[] = {
        {"ForeignLast", {0, OTHER_USER}, false, false},
        {"ForeignFirst", {OTHER_USER, 0, 0}, false, false},
        {"ForeignInTheMiddle", {0, OTHER_USER, 0}, false, false},
        {"OwnThreeHops", {0, 0, 0}, false, true},
        {"Loop", {0, 0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir elsewhere;
        ScratchDir dir;
        elsewhere.write("secret", secret);
        ASSERT_EQ(chmod((elsewhere.path() + "/secret").c_str(), 0600), 0);
        dir.write("NODEDIFF.003", Weeks::diff(0, 362, 3, 4242));  // its improper verdict keeps a copy as .bad
        // Hop i is the entry for i 0, else elsewhere/hopI; the last names the secret.
        auto hop = [&](std::size_t i) { return i == 0 ? dir.path() + "/NODELIST.362" : elsewhere.path() + "/hop" + std::to_string(i); };
        for (std::size_t i = 0; i < c.owners.size(); ++i) {
            const std::string to = i + 1 < c.owners.size() ? hop(i + 1) : c.loop ? hop(0) : elsewhere.path() + "/secret";
            ASSERT_EQ(symlink(to.c_str(), hop(i).c_str()), 0);
            ASSERT_EQ(lchown(hop(i).c_str(), c.owners[i], c.owners[i]), 0);
        }
        RunResult r = run_splicer(dir.path(), {});
        EXPECT_EQ(r.status, 1);
        if (c.followed)
            EXPECT_NE(r.out.find("improper CRC"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, BANNER + std::string("Could not open NODELIST.362.\n") +
                                 (c.loop ? "(Too many levels of symbolic links)\n" : ""));
        // Only a followed chain's bytes can stand in a new list.
        EXPECT_EQ(access((dir.path() + "/NODELIST.003.bad").c_str(), F_OK) == 0, c.followed);
        EXPECT_EQ(read_file(elsewhere.path() + "/secret"), secret);
    }
}

// The log's name in a directory another user may write: that user's link
// is never followed, so the run appends to no file elsewhere; the run's own
// link is; and a FIFO there cannot stop the run. The merge is done in each
// case, and the log's failure is said once.
TEST(Log, PlantedUnderItsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant a link as another user";
    struct Case {
        const char* name;
        uid_t owner;     // of the link; 0: a FIFO in its place
        bool followed;
        std::string shown;
    };
    const Case cases[] = {
        {"AnotherUsersLink", OTHER_USER, false, "Could not write splicer.log.\n"},
        {"OwnLink", 0, true, ""},
        {"Fifo", 0, false, "Could not write splicer.log.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir elsewhere;
        ScratchDir dir;
        elsewhere.write("root.log", "root's own\n");
        ASSERT_EQ(chmod((elsewhere.path() + "/root.log").c_str(), 0600), 0);
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        const std::string log = dir.path() + "/splicer.log";
        if (std::strcmp(c.name, "Fifo") == 0) {
            ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
        } else {
            ASSERT_EQ(symlink((elsewhere.path() + "/root.log").c_str(), log.c_str()), 0);
            ASSERT_EQ(lchown(log.c_str(), c.owner, c.owner), 0);
        }
        ASSERT_EQ(chown(dir.path().c_str(), OTHER_USER, OTHER_USER), 0);
        RunResult r = run_splicer(dir.path(), {"-kqL", "splicer.log"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.shown);
        EXPECT_EQ(read_file(dir.path() + "/NODELIST.088"), NEW);
        const std::string root_log = read_file(elsewhere.path() + "/root.log");
        if (c.followed) {
            EXPECT_EQ(root_log.rfind("root's own\n", 0), 0U);
            EXPECT_NE(root_log.find("NODELIST.088 created"), std::string::npos);
        } else {
            EXPECT_EQ(root_log, "root's own\n");
        }
    }
}

// Only a user who may write the directory may open the lock, so no one who
// may only read the spool can take it and hold up the runs: it is read and
// write for each class that may write the directory, with its group, and an
// older, wider lock is set so by its owner or root.
TEST(Run, OnlyAWriterHoldsTheLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the directory another group and run as another user";
    struct Case {
        const char* name;
        mode_t directory;
        bool group_of_other_user;  // the directory's group is the other user's
        bool unprivileged;         // run as the other user
        mode_t old_lock;           // 0: none yet
        mode_t expected;
        gid_t group;
    };
    const Case cases[] = {
        {"OwnerAlone", 0755, false, false, 0, 0600, 0},
        {"GroupMayWrite", 0775, true, false, 0, 0660, OTHER_USER},
        {"OlderLockAnyoneMayRead", 0755, false, false, 0644, 0600, 0},
        // The other user cannot give the lock root's group: no group bits.
        {"StickySpool", 01777, false, true, 0, 0606, OTHER_USER},
    };
    const mode_t umask_was = umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        const std::string lock = dir.path() + "/" + LOCK_FILE;
        if (c.old_lock != 0) {
            dir.write(LOCK_FILE, "");
            ASSERT_EQ(chmod(lock.c_str(), c.old_lock), 0);
        }
        ASSERT_EQ(chmod(dir.path().c_str(), c.directory), 0);
        if (c.group_of_other_user) {
            ASSERT_EQ(chown(dir.path().c_str(), 0, OTHER_USER), 0);
        }
        RunOptions o;
        o.unprivileged = c.unprivileged;
        RunResult r = run_splicer(dir.path(), {"-k"}, "", o);
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(st.st_gid, c.group);
    }
    umask(umask_was);
}

// The new list takes its predecessor's permission bits and group, whatever
// the umask: a list only its owner may read never becomes one anyone may
// read. No wider than the entry F replaces; from the packed file when it is
// unpacked.
TEST(Run, NewListKeepsItsPredecessorsPermissions)
{
    struct Case {
        const char* name;
        Files files;
        std::vector<std::string> args;
        const char* from;      // the predecessor
        mode_t mode;
        const char* replaced;  // F's entry, of mode 0600, or none
        const char* made;
        mode_t expected;
    };
    const Files packed = {{"NODELIST.Z81", zip_of("NODELIST.081", OLD)}};
    const Case cases[] = {
        {"OwnerOnly", TYPICAL, {}, "NODELIST.081", 0600, nullptr, "NODELIST.088", 0600},
        {"GroupMayRead", TYPICAL, {}, "NODELIST.081", 0640, nullptr, "NODELIST.088", 0640},
        {"AnyoneMayRead", TYPICAL, {}, "NODELIST.081", 0644, nullptr, "NODELIST.088", 0644},
        {"NoWiderThanTheReplaced", TYPICAL, {"-f"}, "NODELIST.081", 0664, "NODELIST.088", "NODELIST.088", 0600},
        {"Unpacked", packed, {"-c"}, "NODELIST.Z81", 0600, nullptr, "NODELIST.081", 0600},
    };
    const bool root = geteuid() == 0;
    const mode_t umask_was = umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files)
            dir.write(name, bytes);
        if (c.replaced != nullptr) {
            dir.write(c.replaced, "an older edition");
            ASSERT_EQ(chmod((dir.path() + "/" + c.replaced).c_str(), 0600), 0);
        }
        const std::string from = dir.path() + "/" + c.from;
        ASSERT_EQ(chmod(from.c_str(), c.mode), 0);
        // As root, of another group too: the new list is of that group.
        if (root) {
            ASSERT_EQ(chown(from.c_str(), OTHER_USER, OTHER_USER), 0);
        }
        RunResult r = run_splicer(dir.path(), c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(stat((dir.path() + "/" + c.made).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        if (root) {
            EXPECT_EQ(st.st_gid, OTHER_USER);
            EXPECT_EQ(st.st_uid, OTHER_USER) << "a run as root gives the list its predecessor's owner";
        }
    }
    umask(umask_was);
}

// A base name with a slash would put the family, its lock or its new list
// in another directory: the usage, and nothing touched there or here.
TEST(Run, BaseWithASlashShowsTheUsage)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"./../x", "nodediff"}, std::vector<std::string>{"nodelist", "../d"},
          std::vector<std::string>{"-c", "sub/list", "nodediff"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ScratchDir outside;
        ScratchDir dir(outside.path());
        dir.make_directory("sub");
        for (const auto& [name, bytes] : TYPICAL)
            dir.write(name, bytes);
        RunResult r = run_splicer(dir.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + USAGE);
        EXPECT_EQ(outside.files(), Files{});
        EXPECT_EQ(dir.files(), TYPICAL);
        EXPECT_NE(access((dir.path() + "/sub/LIST.lock").c_str(), F_OK), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunTest, testing::ValuesIn(all_scenarios()),
                         [](const testing::TestParamInfo<Scenario>& p) { return p.param.name; });

} // namespace
