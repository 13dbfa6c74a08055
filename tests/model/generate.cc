// Cases are mostly realistic (a nodediff made for the nodelist beside it, so
// that the merge runs to its verdict), with a minority of hostile ones.
#include "model/generate.h"

#include "archives.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The standard distributions differ between libraries; these do not.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() { return engine_(); }
    // A number from lo to hi, both included.
    int between(int lo, int hi)
    {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool percent(int p) { return between(0, 99) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937_64 engine_;
};

std::string format(const char* pattern, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// ---- Names ----

std::string spelled(Random& r, const std::string& name)
{
    int style = r.between(0, 9);
    std::string s = name;
    for (char& c : s) {
        bool lower = style < 7 ? false : style < 9 ? true : r.percent(50);
        if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string day_extension(Random& r, int day)
{
    return r.percent(88) ? format("%03d", day) : std::to_string(day);
}

// Days near the turn of the year, where the year-turn rule matters, and anywhere.
int pick_day(Random& r)
{
    switch (r.between(0, 3)) {
    case 0:
        return r.between(1, 20);
    case 1:
        return r.between(340, 366);
    default:
        return r.between(1, 366);
    }
}

int later_day(int day, int by)
{
    int d = day + by;
    return d > 365 ? d - 365 : d;
}

int earlier_day(int day, int by)
{
    int d = day - by;
    return d < 1 ? d + 365 : d;
}

// ---- Nodelist text ----

const std::vector<std::string> TOWNS = {"Town", "Springfield", "Bergen", "Lyon", "Ogden"};

// A body line of a nodelist, with the forms of line end and the odd bytes
// that real lists carry now and then.
std::string node_line(Random& r, int node, bool realistic)
{
    std::string text = (r.percent(10) ? "Hub," : ",") + std::to_string(node) + ",Node_" + std::to_string(node) + "," +
                       r.pick(TOWNS) + ",Sysop_" + std::to_string(node) + ",1-555-" + format("%04d", node) +
                       ",9600,CM";
    if (r.percent(realistic ? 4 : 15))
        text.insert(static_cast<std::size_t>(r.between(1, static_cast<int>(text.size()) - 1)), 1,
                    r.pick(std::vector<std::string>{"\x8e", "\xe9", "\xff", "\x80"})[0]);
    if (r.percent(realistic ? 1 : 6))
        text.insert(static_cast<std::size_t>(r.between(1, static_cast<int>(text.size()) - 1)), 1, '\0');
    if (r.percent(realistic ? 2 : 8))
        text += ",U" + std::string(static_cast<std::size_t>(r.between(200, 560)), 'x');
    int ending = r.between(0, 99);
    if (ending < 78)
        return text + "\r\n";
    if (ending < 86)
        return text + "\n";
    if (ending < 90)
        return text + "\r\r\n";
    if (ending < 95)
        return text + std::string(static_cast<std::size_t>(r.between(1, 3)), ' ') + "\r\n";
    if (ending < 98)
        return text + "\t\r\n";
    return r.percent(50) ? "\r\n" : "   \n";
}

// The pieces the program's line reader makes of a line: 255 bytes at most.
std::vector<std::string> pieces_of(const std::string& line)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < line.size(); at += 255)
        pieces.push_back(line.substr(at, 255));
    return pieces;
}

int piece_count(const std::vector<std::string>& lines)
{
    int n = 0;
    for (const std::string& l : lines)
        n += static_cast<int>(pieces_of(l).size());
    return n;
}

// A nodelist's first line in one of the forms seen in the wild; every form
// puts the day in the five characters before the last colon.
std::string list_header(Random& r, int day, std::uint16_t crc)
{
    const unsigned c = crc;
    char line[200];
    switch (r.between(0, 6)) {
    case 0:
        std::snprintf(line, sizeof line, ";A Nodelist of 10:30 -- Day number %03d : %u\r\n", day, c);
        break;
    case 6:
        // All five characters before the colon count: two blanks and the day.
        std::snprintf(line, sizeof line, ";A Othernet Nodelist for day %3d  : %u\r\n", day, c);
        break;
    case 1:
        std::snprintf(line, sizeof line, ";A Test Net Nodelist -- Day number %03d :%u\r\n", day, c);
        break;
    case 2:
        std::snprintf(line, sizeof line, ";A FidoNet Nodelist for Friday -- Day number %03d : %05u  \n", day, c);
        break;
    default:
        std::snprintf(line, sizeof line, ";A FidoNet Nodelist for Friday, March 29, 1991 -- Day number %03d : %u\r\n",
                      day, c);
    }
    return line;
}

const std::vector<std::string> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// A first line that names its date with the year, as networks write it.
std::string dated_header(int day, int year, std::uint16_t crc)
{
    int month = 0, left = day;
    const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (month < 11 && left > lengths[month])
        left -= lengths[month++];
    char line[200];
    std::snprintf(line, sizeof line, ";A fsxNet Nodelist for Friday, %s %d, %d -- Day number %03d : %u\r\n",
                  MONTHS[static_cast<std::size_t>(month)].c_str(), left, year, day, static_cast<unsigned>(crc));
    return line;
}

// A first line whose pairing fields are unusual: the day too short, no
// colon, the colon past 80 characters, a sign, several colons.
std::string odd_header(Random& r, int day, std::uint16_t crc)
{
    const unsigned c = crc;
    char line[400];
    switch (r.between(0, 8)) {
    case 0:
        std::snprintf(line, sizeof line, ";A Nodelist -- Day number %d : %u\r\n", day, c);
        break;
    case 1:
        std::snprintf(line, sizeof line, ";A Nodelist -- Day number %03d, CRC %u\r\n", day, c);
        break;
    case 2:
        std::snprintf(line, sizeof line, ";A %s -- Day number %03d : %u\r\n", std::string(70, '-').c_str(), day, c);
        break;
    case 3:
        std::snprintf(line, sizeof line, "%03d:%u\r\n", day, c);
        break;
    case 4:
        std::snprintf(line, sizeof line, ";A 12:00 Day %+d :   -%u\r\n", day, c);
        break;
    case 5:
        std::snprintf(line, sizeof line, ";A a:b:c %03d : %u : 7\r\n", day, c);
        break;
    case 6:
        std::snprintf(line, sizeof line, ";A Day number %03d : 00000000000000%u\r\n", day, c);
        break;
    case 7:
        // Longer than a piece: its end comes as the next line.
        std::snprintf(line, sizeof line, ";A Day number %03d : %u %s\r\n", day, c, std::string(260, '=').c_str());
        break;
    default:
        return r.percent(50) ? "" : "\r\n";
    }
    return line;
}

struct NodeList {
    int day = 0;
    std::string header;              // the first line with its line end
    std::vector<std::string> body;   // each line with its line end
    bool eof_mark = true;
    std::string bytes() const
    {
        std::string b = header;
        for (const std::string& l : body)
            b += l;
        return eof_mark ? b + "\x1a" : b;
    }
};

// Lists with 8-bit text come with either checksum: of the bytes as written,
// or, as older list makers give it, with each byte from 0x80 up as "?".
// Chosen by the day, so that a seed's cases stay as they were.
std::string checksummed_form(const std::string& written, int day)
{
    return day % 2 == 1 ? model_question_marks(written) : written;
}

// The checksum of a body as the merge would copy it.
std::uint16_t body_crc(const std::vector<std::string>& body, int day)
{
    std::uint16_t crc = 0;
    for (const std::string& line : body)
        for (const std::string& piece : pieces_of(line))
            crc = model_crc(checksummed_form(model_normalize(piece), day), crc);
    return crc;
}

// A list of `day`; its first line names `year` when one is given.
NodeList make_list(Random& r, int day, int lines, bool realistic, int year = 0)
{
    NodeList l;
    l.day = day;
    for (int i = 0; i < lines; ++i)
        l.body.push_back(node_line(r, 100 + i * 3, realistic));
    l.header = year != 0 ? dated_header(day, year, body_crc(l.body, day)) : list_header(r, day, body_crc(l.body, day));
    l.eof_mark = !r.percent(5);
    return l;
}

// A count in the forms the conversion allows: blanks, a sign, leading
// zeros past 19 digits, words after it.
std::string count_text(Random& r, int count)
{
    const std::string n = std::to_string(count);
    switch (r.between(0, 19)) {
    case 0:
        return " " + n;
    case 1:
        return "\t" + n;
    case 2:
        return "+" + n;
    case 3:
        return "0000000000000000000" + n;
    case 4:
        return n + " lines";
    case 5:
        return "0" + n;
    default:
        return n;
    }
}

std::string line_end(Random& r)
{
    int e = r.between(0, 19);
    return e == 0 ? "\n" : e == 1 ? "\r\r\n" : "\r\n";
}

std::string command(Random& r, char letter, int count)
{
    return std::string(1, letter) + count_text(r, count) + line_end(r);
}

// The nodediff that makes a new nodelist of `new_day` from `old`, and that
// list as the program writes it. `bad_crc`: the new header announces
// another checksum.
struct Made {
    std::string diff;
    NodeList list;
};

Made make_diff(Random& r, const NodeList& old, int new_day, bool bad_crc, bool realistic, int year = 0)
{
    std::string commands;
    std::vector<std::string> new_body;
    std::size_t i = 0;
    int node = 900 + r.between(0, 50);
    auto add_lines = [&](int n) {
        std::vector<std::string> added;
        for (int k = 0; k < n; ++k)
            added.push_back(node_line(r, node++, realistic));
        commands += command(r, 'A', piece_count(added));
        for (const std::string& l : added) {
            commands += l;
            new_body.push_back(l);
        }
    };
    while (i < old.body.size()) {
        std::size_t run = static_cast<std::size_t>(r.between(1, 6));
        run = std::min(run, old.body.size() - i);
        std::vector<std::string> lines(old.body.begin() + static_cast<std::ptrdiff_t>(i),
                                       old.body.begin() + static_cast<std::ptrdiff_t>(i + run));
        if (r.percent(70)) {
            commands += command(r, 'C', piece_count(lines));
            new_body.insert(new_body.end(), lines.begin(), lines.end());
        } else {
            commands += command(r, 'D', piece_count(lines));
        }
        i += run;
        if (r.percent(25))
            add_lines(r.between(1, 3));
        if (r.percent(6))
            commands += ";S comment line" + line_end(r);
        if (r.percent(realistic ? 2 : 8))
            commands += r.pick(std::vector<std::string>{"x\r\n", "c1\r\n", " C1\r\n", "\r\n"});
    }
    if (r.percent(30))
        add_lines(r.between(1, 2));

    // What the merge writes below the header: every piece normalized.
    Made m;
    m.list.day = new_day;
    for (const std::string& line : new_body)
        for (const std::string& piece : pieces_of(line))
            m.list.body.push_back(model_normalize(piece));
    std::uint16_t crc = 0;
    for (const std::string& written : m.list.body)
        crc = model_crc(checksummed_form(written, new_day), crc);
    if (bad_crc)
        crc = static_cast<std::uint16_t>(crc + 1 + r.between(0, 1000));
    m.list.header = year != 0 ? dated_header(new_day, year, crc) : list_header(r, new_day, crc);
    m.diff = old.header + command(r, 'D', 1) + command(r, 'A', 1) + m.list.header + commands;
    if (r.percent(40))
        m.diff += "\x1a";
    return m;
}

// A nodediff of random commands for `old`: counts of every form, past the
// end of their source, comments, invalid lines, long lines.
std::string hostile_diff(Random& r, const NodeList& old)
{
    std::string d = r.percent(75) ? old.header : odd_header(r, r.percent(50) ? old.day : pick_day(r), 12345);
    int commands = r.between(1, 25);
    for (int i = 0; i < commands; ++i) {
        int kind = r.between(0, 99);
        char letter = "ACD"[r.between(0, 2)];
        if (kind < 45) {
            int n = r.between(0, 8);
            d += command(r, letter, n);
            if (letter == 'A')
                for (int k = 0; k < n; ++k)
                    d += r.percent(20) ? list_header(r, pick_day(r), static_cast<std::uint16_t>(r.next()))
                                       : node_line(r, 500 + k, false);
        } else if (kind < 55) {
            d += std::string(1, letter) +
                 r.pick(std::vector<std::string>{"-3", "99999", "99999999999999999999999", "x5", "", "- 2", "+-1",
                                                 " \t 2", "65537", "4294967297"}) +
                 line_end(r);
        } else if (kind < 65) {
            d += ";" + r.pick(std::vector<std::string>{"", "C9 not a command", "A1", "\x8e"}) + line_end(r);
        } else if (kind < 75) {
            // Now and then a run of them, past the ten a file is told of.
            for (int n = r.percent(15) ? r.between(8, 24) : 1; n > 0; --n)
                d += r.pick(std::vector<std::string>{"x", "c2", "a1", "d1", " A1", "", "\x1a", "\x8e", "Z"}) +
                     line_end(r);
        } else if (kind < 82) {
            d += std::string(1, letter) + "1" + std::string(static_cast<std::size_t>(r.between(250, 600)), ' ') +
                 "\r\n";
        } else if (kind < 88) {
            d += std::string(1, letter) + std::string(1, '\0') + "3\r\n";
        } else if (kind < 94) {
            d += node_line(r, 700 + i, false);
        } else {
            d += "A1\r\n" + std::string(static_cast<std::size_t>(r.between(1, 300)), ':') + "12\r\n";
        }
    }
    if (r.percent(40))
        d += "\x1a";
    if (r.percent(10))
        d.resize(static_cast<std::size_t>(r.between(0, static_cast<int>(d.size()))));
    return d;
}

// ---- The directory ----

class Directory {
public:
    // Adds an entry unless one of the same name, letters folded, is there.
    void add(const std::string& name, const std::string& bytes, bool directory = false)
    {
        for (const ModelEntry& e : entries_)
            if (folded(e.name) == folded(name))
                return;
        entries_.push_back({name, directory, bytes});
    }
    // Adds an entry beside one of the same name in another case.
    void add_twin(const std::string& name, const std::string& bytes, bool directory = false)
    {
        for (const ModelEntry& e : entries_)
            if (e.name == name)
                return;
        entries_.push_back({name, directory, bytes});
    }
    bool empty() const { return entries_.empty(); }
    std::vector<ModelEntry> shuffled(Random& r)
    {
        std::vector<ModelEntry> e = entries_;
        for (std::size_t i = e.size(); i > 1; --i)
            std::swap(e[i - 1], e[static_cast<std::size_t>(r.between(0, static_cast<int>(i) - 1))]);
        return e;
    }

private:
    static std::string folded(std::string s)
    {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    std::vector<ModelEntry> entries_;
};

// The bases of the two families, and the names given for them (none for
// the defaults).
struct Bases {
    std::string list = "NODELIST", diff = "NODEDIFF";
    std::vector<std::string> names;
};

Bases pick_bases(Random& r)
{
    Bases b;
    int k = r.between(0, 99);
    if (k < 82)
        return b;
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"mylistfile", "mydiff"}, {"FSXNET", "fsxdiff"}, {"nodelist", "nodediff"},
        {"Othernet", "ODIFF"},    {"mynodelist", "mynodelistdiff"}, {"ab", "ab2"},
    };
    const auto& [l, d] = r.pick(pairs);
    b.names = {l, d};
    auto base = [](std::string s) {
        s = s.substr(0, 8);
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    b.list = base(l);
    b.diff = base(d);
    return b;
}

// The command line: the options in any spelling, split or combined, the
// names among them.
std::vector<std::string> make_args(Random& r, std::string letters, const std::vector<std::string>& names)
{
    if (r.percent(25))
        letters += 'B';
    if (r.percent(20))
        letters += 'Q';
    for (std::size_t i = letters.size(); i > 1; --i)
        std::swap(letters[i - 1], letters[static_cast<std::size_t>(r.between(0, static_cast<int>(i) - 1))]);
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < letters.size()) {
        std::size_t n = static_cast<std::size_t>(r.between(1, static_cast<int>(letters.size() - at)));
        std::string arg(1, r.percent(70) ? '-' : '/');
        for (std::size_t k = 0; k < n; ++k) {
            char c = letters[at + k];
            arg += r.percent(50) ? static_cast<char>(c - 'A' + 'a') : c;
        }
        args.push_back(arg);
        at += n;
    }
    if (r.percent(3))
        args.push_back(r.percent(50) ? "-" : "/");
    for (const std::string& name : names)
        args.insert(args.begin() + r.between(0, static_cast<int>(args.size())), name);
    return args;
}

// Keys: mostly none, else other keys, arrow keys and Esc anywhere.
std::string make_keys(Random& r)
{
    if (r.percent(72))
        return "";
    std::string keys;
    int n = r.between(1, 14);
    for (int i = 0; i < n; ++i)
        keys += r.pick(std::vector<std::string>{"a", " ", "\r", "\n", "q", std::string(1, '\0'), "\x1b[A", "x"});
    if (r.percent(50))
        keys.insert(static_cast<std::size_t>(r.between(0, static_cast<int>(keys.size()))), "\x1b");
    return keys;
}

std::string letters_for(Random& r, bool c, bool f, bool k)
{
    std::string s;
    if (c)
        s += 'C';
    if (f)
        s += 'F';
    if (k)
        s += 'K';
    (void)r;
    return s;
}

// Other entries a nodelist directory holds: older issues, archives and
// indexes, directories, names that are no short names, other files.
void add_neighbours(Random& r, Directory& dir, const Bases& b, int day)
{
    if (r.percent(20)) {
        int old_day = earlier_day(day, 7);
        dir.add(spelled(r, b.list + "." + day_extension(r, old_day)), make_list(r, old_day, 3, true).bytes());
    }
    if (r.percent(15)) {
        NodeList older = make_list(r, earlier_day(day, 7), 3, true);
        dir.add(spelled(r, b.diff + "." + day_extension(r, day)),
                make_diff(r, older, day, false, true).diff);
    }
    if (r.percent(15))
        dir.add(spelled(r, r.pick(std::vector<std::string>{b.list + ".ZIP", b.list, b.list + ".IDX", b.diff + ".Z" +
                                                           format("%02d", day % 100), b.diff + ".A12", b.list + ".",
                                                           b.diff, b.diff + "."})),
                "not a nodelist\r\n");
    if (r.percent(8))
        dir.add(spelled(r, r.pick(std::vector<std::string>{b.list + ".OLD", b.diff + ".BAK", b.list + ".000"})), "",
                true);
    // Archives that stand for no member of the family: damaged, or holding other files.
    if (r.percent(6))
        dir.add(spelled(r, r.pick(std::vector<std::string>{b.list + ".ZIP", b.diff + ".Z" + format("%02d", day % 100)})),
                r.percent(50) ? std::string("PK\x03\x04", 4) : zip_of("FILES.BBS", "a file list\r\n"));
    if (r.percent(10))
        dir.add(r.pick(std::vector<std::string>{b.list + ".0811", b.list + ".081.BAK", b.diff + ".TEXT", "README.TXT",
                                                b.list + "X.081", "FILES.BBS"}),
                "other\r\n");
}

// ---- Packed files ----

struct PackedFile {
    std::string extension;  // the packer's letter and the day's last two digits
    std::string bytes;
};

// A packed file holding `bytes` as the member `member`: mostly a ZIP file
// (deflated or stored), else LHA or 7z, now and then ARC or ARJ, which are
// placed by their member's day but cannot be read.
PackedFile pack(Random& r, const std::string& member, const std::string& bytes, int day)
{
    const std::string dd = format("%02d", day % 100);
    const std::string inside = r.percent(10) ? "net/" + member : member;
    int k = r.between(0, 99);
    if (k < 50)
        return {"Z" + dd, zip_of(inside, bytes)};
    if (k < 65)
        return {"Z" + dd, zip_of(inside, bytes, true)};
    if (k < 77)
        return {"L" + dd, lha_of(member, bytes)};
    if (k < 91)
        return {"S" + dd, seven_zip_of(inside, bytes)};
    if (k < 96)
        return {"A" + dd, arc_of(member, bytes)};
    if (k < 98)
        return {"J" + dd, arj_of(member, bytes)};
    return {"Z" + dd, encrypted_zip_of(inside, r.percent(50) ? "" : bytes)};
}

// The member name for a day of a family, spelled as packers store it.
std::string member_for(Random& r, const std::string& base, int day)
{
    return r.percent(4) ? "README.TXT" : spelled(r, base + "." + format("%03d", day));
}

const std::string IMPROPER_LINE = ";A This nodelist file has an improper CRC!\r\n";

// ---- The kinds of case ----

// One nodelist and the nodediff made for it, with neighbours, options and keys.
ModelCase single_update(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    int d0 = pick_day(r), d1 = later_day(d0, r.percent(85) ? 7 : r.between(1, 14));
    NodeList old = make_list(r, d0, r.between(2, 30), true);
    Made made = make_diff(r, old, d1, r.percent(12), true);
    // Now and then a nodediff that leaves no nodes, its header announcing
    // the checksum of nothing.
    if (r.percent(4))
        made.diff = old.header + "D4000000000\r\nA1\r\n" + list_header(r, d1, 0);
    const std::string ext1 = day_extension(r, d1);
    // The previous nodelist or the nodediff came packed now and then, and
    // the plain one of the same day may be there too.
    bool packed_list = r.percent(10);
    if (packed_list) {
        PackedFile p = pack(r, member_for(r, b.list, d0), old.bytes(), d0);
        dir.add(spelled(r, b.list + "." + p.extension), p.bytes);
    }
    if (!packed_list || r.percent(20))
        dir.add(spelled(r, b.list + "." + day_extension(r, d0)), old.bytes());
    if (r.percent(16)) {
        PackedFile p = pack(r, member_for(r, b.diff, d1), made.diff, d1);
        dir.add(spelled(r, b.diff + "." + p.extension), p.bytes);
        if (r.percent(20))
            dir.add(spelled(r, b.diff + "." + ext1), made.diff);
    } else {
        dir.add(spelled(r, b.diff + "." + ext1), made.diff);
    }
    bool force = false;
    if (r.percent(18)) {
        const std::string out = b.list + "." + ext1;
        int what = r.between(0, 11);
        if (what < 4)
            dir.add(out, "stale\r\n");
        else if (what < 6)
            dir.add(out, made.list.bytes());
        else if (what < 8)
            dir.add(spelled(r, out), "stale\r\n");
        else if (what < 10)
            dir.add(spelled(r, out), "", true);
        else {
            // The new name in two cases, one of them perhaps a directory.
            dir.add(out, "stale\r\n", r.percent(30));
            std::string other = out;
            for (char& ch : other)
                if (ch >= 'A' && ch <= 'Z')
                    ch = static_cast<char>(ch - 'A' + 'a');
            dir.add_twin(other, "other stale\r\n", r.percent(30));
        }
        force = r.percent(75);
    }
    if (r.percent(4))
        dir.add(spelled(r, b.diff + "." + day_extension(r, later_day(d1, 7))), "", true);
    if (r.percent(4))
        dir.add(spelled(r, b.list + "." + day_extension(r, later_day(d1, 7))), make_list(r, d1, 2, true).bytes());
    add_neighbours(r, dir, b, d0);
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters_for(r, r.percent(20), force || r.percent(5), r.percent(30)), b.names);
    c.keys = make_keys(r);
    return c;
}

// Missed weeks: a nodelist and the nodediffs of several weeks after it,
// with a gap or a bad checksum now and then.
ModelCase missed_weeks(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    int weeks = r.between(2, 4);
    int day = r.percent(60) ? r.between(330, 366) : pick_day(r);
    const int first_day = day;
    NodeList list = make_list(r, day, r.between(2, 20), true);
    dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
    // Mostly a gap after the first week, so that the chain has begun.
    int gap = r.percent(15) ? r.between(weeks > 2 && r.percent(80) ? 2 : 1, weeks - 1) : 0;
    bool made_exists = false;
    int bad = r.percent(20) ? r.between(1, weeks) : 0;
    for (int w = 1; w <= weeks; ++w) {
        int next = later_day(day, 7);
        Made made = make_diff(r, list, next, w == bad, true);
        if (w != gap)
            dir.add(spelled(r, b.diff + "." + day_extension(r, next)), made.diff);
        if (w < weeks && r.percent(5)) {
            dir.add(b.list + "." + format("%03d", next), r.percent(50) ? made.list.bytes() : "stale\r\n");
            made_exists = true;
        }
        list = made.list;
        day = next;
    }
    add_neighbours(r, dir, b, first_day);
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters_for(r, r.percent(85), r.percent(made_exists ? 70 : 12), r.percent(25)), b.names);
    c.keys = make_keys(r);
    return c;
}

// A nodelist and a nodediff of random commands.
ModelCase hostile_merge(Random& r)
{
    Directory dir;
    int d0 = pick_day(r), d1 = later_day(d0, 7);
    NodeList old = make_list(r, d0, r.between(0, 12), false);
    std::string old_bytes = old.bytes();
    if (r.percent(8))
        old_bytes = "";
    if (r.percent(5)) {
        old_bytes = old.header;
        for (int i = r.between(0, 400); i > 0; --i)
            old_bytes += static_cast<char>(r.next());
    }
    dir.add("NODELIST." + format("%03d", d0), old_bytes);
    dir.add("NODEDIFF." + format("%03d", d1), hostile_diff(r, old));
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters_for(r, r.percent(10), false, r.percent(30)), {});
    c.keys = make_keys(r);
    return c;
}

// A network that sends full lists: a packed newest list, perhaps the list
// before it and nodediffs of its day or older, perhaps nodediffs made for
// the new list; with C mostly.
ModelCase full_lists(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    int d0 = pick_day(r), d1 = later_day(d0, 7);
    NodeList newest = make_list(r, d1, r.between(0, 30), true);
    std::string bytes = newest.bytes();
    if (r.percent(12))
        bytes = list_header(r, d1, static_cast<std::uint16_t>(body_crc(newest.body, d1) + 1)) +
                bytes.substr(newest.header.size());
    if (r.percent(6))
        dir.add(b.list + "." + format("%03d", d1), bytes);  // unpacked already: the plain one wins
    PackedFile p = pack(r, member_for(r, b.list, d1), bytes, d1);
    dir.add(spelled(r, b.list + "." + p.extension), p.bytes);
    NodeList before = make_list(r, d0, r.between(1, 8), true);
    if (r.percent(60))
        dir.add(spelled(r, b.list + "." + day_extension(r, d0)), before.bytes());
    // Deliveries a node missed, packed as they came.
    for (int missed = r.percent(30) ? r.between(1, 2) : 0, day = d0; missed > 0; --missed) {
        day = earlier_day(day, 7);
        PackedFile q = pack(r, member_for(r, b.list, day), make_list(r, day, r.between(1, 4), true).bytes(), day);
        dir.add(spelled(r, b.list + "." + q.extension), q.bytes);
    }
    if (r.percent(40))
        dir.add(spelled(r, b.diff + "." + day_extension(r, d0)),
                make_diff(r, make_list(r, earlier_day(d0, 7), 3, true), d0, false, true).diff);
    if (r.percent(25))
        dir.add(spelled(r, b.diff + "." + day_extension(r, d1)), make_diff(r, before, d1, false, true).diff);
    NodeList list = newest;
    int day = d1;
    for (int w = r.between(0, 2); w > 0; --w) {
        int next = later_day(day, 7);
        Made m = make_diff(r, list, next, r.percent(8), true);
        if (r.percent(20)) {
            PackedFile q = pack(r, member_for(r, b.diff, next), m.diff, next);
            dir.add(spelled(r, b.diff + "." + q.extension), q.bytes);
        } else {
            dir.add(spelled(r, b.diff + "." + day_extension(r, next)), m.diff);
        }
        list = m.list;
        day = next;
    }
    add_neighbours(r, dir, b, d0);
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters_for(r, r.percent(85), r.percent(15), r.percent(25)), b.names);
    c.keys = make_keys(r);
    return c;
}

// The newest list on disk sound (and perhaps up to date), left by Esc, or
// marked improper, with the list before it and the nodediffs around it.
ModelCase damaged_or_current(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    int d0 = pick_day(r), d1 = later_day(d0, 7), d2 = later_day(d1, 7);
    NodeList l0 = make_list(r, d0, r.between(1, 12), true);
    Made m1 = make_diff(r, l0, d1, false, true);
    std::string l1 = m1.list.bytes();
    int shape = r.between(0, 2);
    if (shape == 1) {
        l1 = m1.list.header;
        for (std::size_t i = 0; i < m1.list.body.size() / 2; ++i)
            l1 += m1.list.body[i];
        l1 += "\x1a";
    } else if (shape == 2) {
        Made bad = make_diff(r, l0, d1, true, true);
        l1 = bad.list.header;
        for (const std::string& line : bad.list.body)
            l1 += line;
        l1 += IMPROPER_LINE + "\x1a";
    }
    dir.add(spelled(r, b.list + "." + day_extension(r, d1)), l1);
    if (r.percent(60))
        dir.add(spelled(r, b.list + "." + day_extension(r, d0)), l0.bytes());
    if (r.percent(60))
        dir.add(spelled(r, b.diff + "." + day_extension(r, d1)), m1.diff);
    if (r.percent(40))
        dir.add(spelled(r, b.diff + "." + day_extension(r, d2)), make_diff(r, m1.list, d2, r.percent(10), true).diff);
    if (r.percent(20))
        dir.add(spelled(r, b.diff + "." + day_extension(r, d0)),
                make_diff(r, make_list(r, earlier_day(d0, 7), 3, true), d0, false, true).diff);
    add_neighbours(r, dir, b, d0);
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters_for(r, r.percent(90), r.percent(40), r.percent(25)), b.names);
    c.keys = make_keys(r);
    return c;
}

// Families of many members, days anywhere in the year, and command lines
// of every shape.
ModelCase discovery(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    std::vector<NodeList> lists;
    int n_lists = r.between(0, 5);
    for (int i = 0; i < n_lists; ++i) {
        int day = r.percent(80) ? pick_day(r) : r.between(0, 999);
        NodeList l = make_list(r, day, r.between(1, 4), true);
        std::string ext = r.percent(85) ? day_extension(r, day) : format("%d", day) + "A";
        if (ext.size() > 3)
            ext = format("%03d", day);
        if (r.percent(8))
            dir.add(spelled(r, b.list + "." + ext), "", true);
        else
            dir.add(spelled(r, b.list + "." + ext), l.bytes());
        lists.push_back(l);
    }
    int n_diffs = r.between(0, 4);
    for (int i = 0; i < n_diffs; ++i) {
        int day = r.percent(80) ? pick_day(r) : r.between(0, 999);
        std::string bytes;
        if (!lists.empty() && r.percent(70))
            bytes = make_diff(r, r.pick(lists), day, r.percent(10), true).diff;
        else
            bytes = odd_header(r, pick_day(r), 1) + "C1\r\n";
        if (r.percent(8))
            dir.add(spelled(r, b.diff + "." + day_extension(r, day)), "", true);
        else
            dir.add(spelled(r, b.diff + "." + day_extension(r, day)), bytes);
    }
    add_neighbours(r, dir, b, pick_day(r));
    add_neighbours(r, dir, b, pick_day(r));
    std::vector<std::string> names = b.names;
    int shape = r.between(0, 99);
    if (shape < 4)
        names = {"?"};
    else if (shape < 7)
        names = {"?help", "x"};
    else if (shape < 10)
        names = {"mylist"};
    else if (shape < 13)
        names = {"a", "b", "c"};
    else if (shape < 22) {
        // Several families, or one base for both, in any order.
        const std::vector<std::string> own = b.names.empty() ? std::vector<std::string>{"nodelist", "nodediff"} : b.names;
        names = r.pick(std::vector<std::vector<std::string>>{{own[0], own[1], "FSXNET", "FSXNET"},
                                                             {"fsxnet", "fsxnet", own[0], own[1]},
                                                             {own[0], own[1], own[0], own[1]},
                                                             {own[0]},
                                                             {"odd", own[0], own[1], "x", "y"},
                                                             {"Fsxnet", "FSXNET", own[0], own[1], "fsxnet", "Fsxnet"}, {"nodelist", "nodediff", "NodeList1", "nodediff99"}});
    } else if (shape < 25)
        names = r.pick(std::vector<std::vector<std::string>>{{"./../x", b.names.empty() ? "nodediff" : b.names[1]},
                                                             {b.names.empty() ? "nodelist" : b.names[0], "sub/d"},
                                                             {"x/", "y"},
                                                             {"", "y"},
                                                             {"no*", b.names.empty() ? "nodediff" : b.names[1]},
                                                             {"x", "d?"},
                                                             {"l[1]", "d"}});
    ModelCase c;
    c.entries = dir.shuffled(r);
    std::string letters = letters_for(r, r.percent(30), r.percent(30), r.percent(30));
    c.args = make_args(r, letters, names);
    if (r.percent(6))
        c.args.insert(c.args.begin() + r.between(0, static_cast<int>(c.args.size())),
                      r.pick(std::vector<std::string>{"-z", "/?", "-k?", "-Z", "/1", "-bq", "--help", "--version",
                                                      "--helpme", "-h"}));
    c.keys = make_keys(r);
    return c;
}

// Files known by their first lines: weekly lists dated with their year and
// kept through a year's turn, a stale full list of last year, lists
// re-issued under one day and nodediffs made for either edition, a damaged
// nodediff beside a good one of its day, headers cut short, improper lists
// kept before and stray nodediffs.
ModelCase calendar(Random& r)
{
    Bases b = pick_bases(r);
    Directory dir;
    int year = r.between(2018, 2026);
    int day = r.percent(60) ? r.between(300, 366) : pick_day(r);
    // A year a file names, now and then none at all.
    auto year_of = [&](int y) { return r.percent(10) ? 0 : y; };
    // Adds a nodediff plain, or now and then packed.
    auto add_diff = [&](int d, const std::string& bytes) {
        if (r.percent(20)) {
            PackedFile p = pack(r, member_for(r, b.diff, d), bytes, d);
            dir.add_twin(spelled(r, b.diff + "." + p.extension), p.bytes);
        } else {
            dir.add_twin(spelled(r, b.diff + "." + day_extension(r, d)), bytes);
        }
    };
    NodeList list = make_list(r, day, r.between(1, 10), true, year_of(year));
    const int shape = r.between(0, 5);
    std::string letters;
    if (shape == 0) {
        // Weekly lists and nodediffs kept with K through a year's turn.
        int weeks = r.between(2, 9);
        for (int w = 0; w < weeks; ++w) {
            int next = later_day(day, 7);
            int next_year = next < day ? year + 1 : year;
            Made m = make_diff(r, list, next, r.percent(5), true, year_of(next_year));
            if (r.percent(70))
                dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
            if (r.percent(80))
                add_diff(next, m.diff);
            list = m.list;
            day = next;
            year = next_year;
        }
        if (r.percent(50))
            dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        letters = letters_for(r, r.percent(70), r.percent(20), r.percent(50));
    } else if (shape == 1) {
        // This year's list, and a stale full list of last autumn, packed.
        dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        int stale = r.between(250, 340);
        NodeList old = make_list(r, stale, r.between(1, 6), true, year_of(year - 1));
        PackedFile p = pack(r, member_for(r, b.list, stale), old.bytes(), stale);
        dir.add(spelled(r, b.list + "." + p.extension), p.bytes);
        if (r.percent(50))
            add_diff(later_day(day, 7), make_diff(r, list, later_day(day, 7), false, true, year_of(year)).diff);
        if (r.percent(30))
            add_diff(later_day(stale, 7), make_diff(r, old, later_day(stale, 7), false, true, year_of(year - 1)).diff);
        letters = letters_for(r, r.percent(80), r.percent(20), r.percent(20));
    } else if (shape == 2) {
        // A list re-issued under its day: nodediffs made for either edition.
        NodeList other = make_list(r, day, r.between(1, 10), true, year_of(year));
        dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        if (r.percent(30)) {
            PackedFile p = pack(r, member_for(r, b.list, day), other.bytes(), day);
            dir.add(spelled(r, b.list + "." + p.extension), p.bytes);
        }
        int next = later_day(day, 7);
        const std::string for_other = make_diff(r, other, next, false, true, year_of(year)).diff;
        const std::string for_list = make_diff(r, list, next, false, true, year_of(year)).diff;
        if (r.percent(50)) {
            add_diff(next, for_other);
            if (r.percent(70))
                add_diff(next, for_list);
        } else {
            add_diff(next, for_list);
            add_diff(next, for_other);
        }
        letters = letters_for(r, r.percent(50), r.percent(20), r.percent(30));
    } else if (shape == 3) {
        // A damaged nodediff beside a good one of the same day.
        dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        int next = later_day(day, 7);
        Made good = make_diff(r, list, next, false, true, year_of(year));
        Made bad = make_diff(r, list, next, true, true, year_of(year));
        std::string damaged = r.percent(50) ? bad.diff : good.diff.substr(0, good.diff.size() / 2);
        dir.add(spelled(r, b.diff + "." + day_extension(r, next)), damaged);
        if (r.percent(85)) {
            PackedFile p = pack(r, member_for(r, b.diff, next), good.diff, next);
            dir.add(spelled(r, b.diff + "." + p.extension), p.bytes);
        }
        if (r.percent(20))
            dir.add(b.list + "." + format("%03d", next) + ".bad", "an earlier improper list\r\n", r.percent(20));
        letters = letters_for(r, r.percent(50), r.percent(20), r.percent(30));
    } else if (shape == 4) {
        // A new header without its line end: a NUL in it, or longer than a piece.
        dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        int next = later_day(day, 7);
        Made m = make_diff(r, list, next, false, true, year_of(year));
        const std::size_t at = m.diff.find(m.list.header);
        std::string header = m.list.header;
        int cut = r.between(0, 2);
        if (cut == 0)
            header.insert(header.size() / 2, 1, '\0');
        else
            header.insert(3, std::string(cut == 1 ? 255 - header.size() + 2 : 300, '='));
        m.diff.replace(at, m.list.header.size(), header);
        dir.add(spelled(r, b.diff + "." + day_extension(r, next)), m.diff);
        letters = letters_for(r, r.percent(40), r.percent(20), r.percent(30));
    } else {
        // Stray nodediffs older than the list, and one that waits.
        dir.add(spelled(r, b.list + "." + day_extension(r, day)), list.bytes());
        for (int n = r.between(1, 3); n > 0; --n) {
            int old_day = earlier_day(day, r.between(0, 40));
            add_diff(old_day, make_diff(r, make_list(r, earlier_day(old_day, 7), 2, true, year_of(year)), old_day,
                                        false, true, year_of(year))
                                  .diff);
        }
        if (r.percent(50)) {
            int next = later_day(day, 7);
            add_diff(next, make_diff(r, list, next, r.percent(20), true, year_of(next < day ? year + 1 : year)).diff);
        }
        letters = letters_for(r, r.percent(60), r.percent(10), r.percent(30));
    }
    ModelCase c;
    c.entries = dir.shuffled(r);
    c.args = make_args(r, letters, b.names);
    c.keys = make_keys(r);
    return c;
}

} // namespace

namespace {

ModelCase case_of_kind(Random& r)
{
    int kind = r.between(0, 99);
    if (kind < 32)
        return single_update(r);
    if (kind < 54)
        return missed_weeks(r);
    if (kind < 68)
        return hostile_merge(r);
    if (kind < 84)
        return discovery(r);
    if (kind < 93)
        return full_lists(r);
    return damaged_or_current(r);
}

// Now and then files kept elsewhere and linked into the directory: by the
// run's own user, or by another who may write the directory.
void link_some(Random& r, ModelCase& c)
{
    if (c.entries.empty() || !r.percent(14))
        return;
    for (int n = r.between(1, 2); n > 0; --n) {
        ModelEntry& e = c.entries[static_cast<std::size_t>(r.between(0, static_cast<int>(c.entries.size()) - 1))];
        if (e.directory)
            continue;
        e.link = true;
        e.foreign = r.percent(45);
    }
}

// Now and then hidden files that killed runs left, of the nodelist family:
// under the fixed name older versions' locked runs used, and under names
// of runs of this host (whose name is the one part of a case that depends
// on the machine) or another, of a process that is gone (a number above any
// process id) or of one that lives (init), as older versions and this one
// name them; and a directory under such a name.
void leave_hidden_files(Random& r, ModelCase& c)
{
    if (!r.percent(8))
        return;
    std::string base = "NODELIST";
    std::vector<std::string> names;
    for (const std::string& arg : c.args)
        if (!arg.empty() && arg[0] != '-' && arg[0] != '/')
            names.push_back(arg);
    if (names.size() == 2) {
        base.clear();
        for (char ch : names[0].substr(0, 8))
            base += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    char host[65] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    for (int n = r.between(1, 3); n > 0; --n) {
        std::string name = r.pick(std::vector<std::string>{
            "." + base + ".new", "." + base + "." + host + ".999999999.new", "." + base + "." + host + ".1.new",
            "." + base + ".elsewhere.999999999.new", "." + base + "." + host + ".999999999.0badf00d.new",
            "." + base + "." + host + ".1.c0ffee42.new", "." + base + ".elsewhere.7.12345678.new"});
        bool directory = r.percent(15);
        bool there = std::any_of(c.entries.begin(), c.entries.end(), [&](const ModelEntry& e) { return e.name == name; });
        if (!there)
            c.entries.insert(c.entries.begin() + r.between(0, static_cast<int>(c.entries.size())),
                             ModelEntry{name, directory, directory ? "" : "a hidden file\r\n"});
    }
}

} // namespace

ModelCase generate_case(std::uint64_t seed, std::uint64_t number)
{
    Random r(seed * 0x9E3779B97F4A7C15ULL ^ (number + 0x632BE59BD9B4E019ULL));
    // Every eighth case is dated; the others are as they were.
    ModelCase c = number % 8 == 7 ? calendar(r) : case_of_kind(r);
    link_some(r, c);
    leave_hidden_files(r, c);
    // Now and then a log outside the directory, alone or in a cluster, or
    // an L with no name after it.
    int log = r.between(0, 99);
    auto at = [&] { return c.args.begin() + r.between(0, static_cast<int>(c.args.size())); };
    if (log < 6) {
        auto where = at();
        where = c.args.insert(where, "/dev/null");
        c.args.insert(where, r.pick(std::vector<std::string>{"-L", "/l", "-qL", "-Lk"}));
    } else if (log < 8) {
        c.args.push_back(r.pick(std::vector<std::string>{"-L", "-cl"}));
    }
    // Now and then a command after each new list, of those whose effect the
    // model knows, alone or in a cluster, or an X with no command after it.
    int command = r.between(0, 99);
    if (command < 8) {
        // First, so that it comes between no L and its name.
        auto where = c.args.insert(c.args.begin(), r.pick(std::vector<std::string>{"echo \"$1\"", "echo \"$SPLICER_NODELIST\"",
                                                                     "exit 0", "exit 4", "kill -9 $$"}));
        c.args.insert(where, r.pick(std::vector<std::string>{"-X", "/x", "-qX", "-Xc"}));
    } else if (command < 9) {
        c.args.push_back(r.pick(std::vector<std::string>{"-X", "-kx"}));
    }
    return c;
}
