// make_pair: writes a realistic nodelist and the nodediff that turns it into
// the next issue, for the bundled example and for benchmarks.
//
//   make_pair DIR [--nodes N] [--day D] [--next D2] [--seed S] [--expect FILE]
//                 [--changes P]
//
// DIR receives NODELIST.DDD and NODEDIFF.EEE (DDD = D, EEE = D2, three
// digits). The nodediff deletes, changes and adds a few percent of the
// lines, and its new header carries the right checksum. With --expect, the
// new nodelist as it must come out is written to FILE as well. --changes P
// changes P node entries in a thousand (30 by default), and drops and adds a
// third as many.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodelist/crc16.h"

namespace {

struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(1000) < percent * 10; }
    bool chance_per_mille(int per_mille) { return below(1000) < per_mille; }
};

const char* const PLACES[] = {"Ann_Arbor_MI", "Boston_MA", "Denver_CO", "Austin_TX", "Portland_OR",
                              "Toronto_ON", "Halifax_NS", "Seattle_WA", "Chicago_IL", "Tucson_AZ",
                              "Helsinki", "Uppsala", "Leiden", "Graz", "Bergen", "Turku"};
const char* const WORDS[] = {"Cyber", "Night", "Owl", "Harbor", "Maple", "Byte", "Falcon", "River",
                             "Echo", "Prairie", "Stone", "North", "Pixel", "Lantern", "Orbit", "Cedar"};
const char* const KINDS[] = {"BBS", "Board", "Net", "Point", "Link", "Exchange"};
const char* const FIRST[] = {"Ann", "Bob", "Carla", "Dmitri", "Erik", "Fiona", "Gus", "Hanna", "Ivo", "Jun"};
const char* const LAST[] = {"Berg", "Novak", "Okafor", "Lind", "Moreau", "Sato", "Kowalski", "Reyes"};
const char* const SPEEDS[] = {"2400", "9600", "14400", "19200", "28800", "33600"};
const char* const FLAGS[] = {"CM,XA,V32B,V42B", "XA,V32", "CM,XW,HST,V32B", "MO,XA", "CM,XA,V34,IBN",
                             "XX,V32B,V42B,ZYX", "CM,XA,HST,H16,V32B,V42B,MNP", "XA,V22"};

template <typename T, std::size_t N>
const char* pick(Random& r, const T (&list)[N])
{
    // N comes from the array itself, so a list can grow without a change here.
    return list[r.below(static_cast<int>(N))];
}

std::string node_line(Random& r, const char* keyword, int number)
{
    char line[256];
    // An empty keyword leaves the line starting with a comma, which is how an ordinary node is
    // written.
    std::snprintf(line, sizeof line, "%s,%d,%s_%s_%s,%s,%s_%s,%d-%03d-555-%04d,%s,%s\r\n", keyword,
                  number, pick(r, WORDS), pick(r, WORDS), pick(r, KINDS), pick(r, PLACES),
                  pick(r, FIRST), pick(r, LAST), 1 + r.below(99), r.below(1000), r.below(10000),
                  pick(r, SPEEDS), pick(r, FLAGS));
    return line;
}

// The body of a nodelist: zones, regions, nets with hubs and nodes.
std::vector<std::string> make_body(Random& r, int nodes)
{
    std::vector<std::string> body = {";S\r\n", ";S This example nodelist was made by make_pair.\r\n", ";S\r\n"};
    int zone = 1, region = 10, net = 100, node = 1;
    // The limit counts lines of every kind, not just nodes. It is tested once a round, and a round
    // can add five lines, so the body may end up to four lines over.
    while (static_cast<int>(body.size()) < nodes) {
        // node is 1 only at the start of a net, so headings are written once per net. Counting
        // from net 100, the first Region line comes at net 104 and the first Zone line at 120,
        // followed by a Region line of its own.
        if (node == 1 && net % 40 == 0) {
            body.push_back(node_line(r, "Zone", zone++));
            body.push_back(";\r\n");
        }
        if (node == 1 && net % 8 == 0)
            body.push_back(node_line(r, "Region", region++));
        if (node == 1)
            body.push_back(node_line(r, "Host", net));
        // The first match wins: number 25 is a Hub whatever the draws would say, and Hold is drawn
        // only when Pvt was not.
        const char* keyword = node % 25 == 0 ? "Hub" : r.chance(3) ? "Pvt" : r.chance(2) ? "Hold" : "";
        body.push_back(node_line(r, keyword, node));
        // The limit, 60 to 179, is drawn anew after each node, so a net has at least 60 nodes and
        // at most 179.
        if (++node > 60 + r.below(120)) {
            node = 1;
            ++net;
        }
    }
    return body;
}

std::uint16_t body_crc(const std::vector<std::string>& body)
{
    std::uint16_t crc = 0;
    // The running value passes from line to line. The header and the final 0x1A stay out, as the
    // header itself has to carry the result.
    for (const std::string& line : body)
        crc = crc_update(crc, line.data(), line.size());
    return crc;
}

const char* const WEEKDAYS[] = {"Thursday", "Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday"};
const char* const MONTHS[] = {"January", "February", "March", "April", "May", "June", "July",
                              "August", "September", "October", "November", "December"};

// The header of the issue of day `day` of 2026 (which began on a Thursday).
std::string header(int day, std::uint16_t crc)
{
    static const int LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0, date = day;
    // Day 79 less 31 and 28 leaves 20, so March 20; (79 - 1) % 7 is 1, a Friday. The month stops
    // at December to stay inside the table. day must be at least 1, as it also indexes the
    // weekdays.
    while (month < 11 && date > LENGTHS[month])
        date -= LENGTHS[month++];
    char line[128];
    std::snprintf(line, sizeof line, ";A ExampleNet Nodelist for %s, %s %d, 2026 -- Day number %03d : %u\r\n",
                  WEEKDAYS[(day - 1) % 7], MONTHS[month], date, day, static_cast<unsigned>(crc));
    return line;
}

void write_file(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may be written only then and a full disk may
    // show up no sooner.
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void append_lines(std::string& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        out += line;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: make_pair DIR [--nodes N] [--day D] [--next D2] [--seed S] [--expect FILE] [--changes P]\n",
                   stderr);
        return 2;
    }
    std::string dir = argv[1];
    int nodes = 300, day = 79, next = 86, changes = 30;
    std::uint64_t seed = 1991;
    std::string expect;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--nodes")
            nodes = std::atoi(argv[i + 1]);
        else if (opt == "--day")
            day = std::atoi(argv[i + 1]);
        else if (opt == "--next")
            next = std::atoi(argv[i + 1]);
        else if (opt == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--expect")
            expect = argv[i + 1];
        else if (opt == "--changes")
            changes = std::atoi(argv[i + 1]);
    }
    Random r{seed | 1};
    std::vector<std::string> old_body = make_body(r, nodes);

    // Walk the old body: keep runs, delete, change and insert a few lines.
    std::vector<std::string> new_body;
    std::string diff_body;
    int keep = 0;
    auto flush_keep = [&] {
        if (keep > 0)
            diff_body.append("C").append(std::to_string(keep)).append("\r\n");
        keep = 0;
    };
    for (const std::string& line : old_body) {
        bool is_node = line[0] != ';';
        if (is_node && r.chance_per_mille(changes / 3)) {  // a node leaves the network
            flush_keep();
            diff_body += "D1\r\n";
        } else if (is_node && r.chance_per_mille(changes)) {  // a node's entry changes
            flush_keep();
            std::string changed = node_line(r, "", 1 + r.below(500));
            new_body.push_back(changed);
            diff_body.append("D1\r\nA1\r\n").append(changed);
        } else {
            new_body.push_back(line);
            if (++keep == 32767)  // counts are 16-bit
                flush_keep();
        }
        if (is_node && r.chance_per_mille(changes / 3)) {  // a new node joins
            flush_keep();
            std::string added = node_line(r, "", 500 + r.below(500));
            new_body.push_back(added);
            diff_body.append("A1\r\n").append(added);
        }
    }
    flush_keep();

    std::string old_header = header(day, body_crc(old_body));
    std::string new_header = header(next, body_crc(new_body));
    std::string old_text = old_header;
    append_lines(old_text, old_body);
    old_text += '\x1A';
    std::string diff_text = old_header;
    diff_text.append("D1\r\nA1\r\n").append(new_header).append(diff_body);

    char old_name[32], diff_name[32];
    std::snprintf(old_name, sizeof old_name, "/NODELIST.%03d", day % 1000);
    std::snprintf(diff_name, sizeof diff_name, "/NODEDIFF.%03d", next % 1000);
    write_file(dir + old_name, old_text);
    write_file(dir + diff_name, diff_text);
    if (!expect.empty()) {
        std::string new_text = new_header;
        append_lines(new_text, new_body);
        write_file(expect, new_text + '\x1A');
    }
    return 0;
}
