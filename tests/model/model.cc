// The model: every step written the plain way, over strings and vectors.
#include "model/model.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "platform/status.h"

namespace {

// Appended to a merged list whose checksum does not match, just before the closing 0x1A byte. It
// goes in after the comparison, so it takes no part in the checksum that is reported.
const std::string IMPROPER_LINE = ";A This nodelist file has an improper CRC!\r\n";
const std::string COPYRIGHT = "Copyright (c) 2026 the Splicer authors";
constexpr int ROW_WIDTH = 80;
// Counted from 1: "Progress... " fills columns 1 to 12, so the percentage, and later "*DONE*",
// starts in column 13 and overwrites what stood there.
constexpr int PERCENT_COLUMN = 13;
constexpr char ESC = 27;
// A longer line is read as several pieces, and each piece counts as one line for the A, C and D
// counts and is normalized by itself.
constexpr std::size_t PIECE = 255;
constexpr std::size_t COLON_WINDOW = 80;
constexpr std::size_t CRC_WINDOW = 10;
constexpr std::size_t DAY_WINDOW = 5;
// A gap in day numbers above this is taken as the turn of the year, so the smaller number is then
// the later day.
constexpr int YEAR_TURN = 300;

// ---- Text ----

bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char to_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_cased(std::string s)
{
    for (char& c : s)
        c = to_upper(c);
    return s;
}

bool same_folded(const std::string& a, const std::string& b)
{
    return upper_cased(a) == upper_cased(b);
}

// The text of a piece as the program's string functions see it: up to a NUL.
std::string text_of(const std::string& piece)
{
    return piece.substr(0, piece.find('\0'));
}

// ---- Decimal conversion: white space, one sign, digits ----

struct Digits {
    // The sign is kept apart from the digits because the two conversions below treat overflow
    // differently and apply the sign last.
    bool negative = false;
    std::string digits;
};

// Cannot fail: text without a number gives no digits, which both conversions turn into 0. " -12x"
// gives negative with "12", while "x12" gives nothing, since the scan stops at the first character
// that does not fit.
Digits scan_decimal(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && is_white(text[i]))
        ++i;
    Digits d;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && is_digit(text[i]))
        d.digits += text[i++];
    return d;
}

// Day numbers and checksums: the value cut to 16 bits.
std::int16_t decimal16(const std::string& text)
{
    Digits d = scan_decimal(text);
    // Cutting to 16 bits after each digit leaves the same remainder as cutting once at the end,
    // and keeps a long run of digits from overflowing the unsigned value. "65537" gives 1.
    unsigned value = 0;
    for (char c : d.digits)
        value = (value * 10 + static_cast<unsigned>(c - '0')) % 65536;
    // The second modulo matters for "-0", where 65536 - 0 has to come back to 0. "-1" becomes
    // 65535 here and -1 in the return below.
    if (d.negative)
        value = (65536 - value) % 65536;
    // Values from 32768 up are moved into the negative half before the cast: "40000" gives -25536.
    // Callers that want a checksum cast the result to uint16_t and get 40000 back.
    return static_cast<std::int16_t>(value >= 32768 ? static_cast<int>(value) - 65536 : static_cast<int>(value));
}

// Counts: 64 bits, a longer run of digits gives the largest value.
std::int64_t decimal64(const std::string& text)
{
    Digits d = scan_decimal(text);
    std::int64_t value = 0;
    for (char c : d.digits) {
        int digit = c - '0';
        // Tested before multiplying, so the product cannot overflow. 922337203685477580 followed
        // by a 7 still fits and is exactly INT64_MAX; followed by an 8 it is held at INT64_MAX and
        // the remaining digits are dropped.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    // The magnitude is at most INT64_MAX, so negating it is defined. A negative count makes the
    // loop in apply_commands run zero times.
    return d.negative ? -value : value;
}

// ---- Lines ----

// Reads a string the way the program's line reader reads a file: pieces of
// at most 255 bytes, each ending after a LF or where the bytes end.
class LineReader {
public:
    // Takes its own copy of the bytes, so the reader does not depend on how long the caller's
    // string lives.
    explicit LineReader(const std::string& bytes) : bytes_(bytes) {}
    // Returns false at the end of the bytes and then leaves `piece` as it was. A piece keeps its
    // LF. A line of 300 bytes, LF included, comes back as pieces of 255 and 45 bytes.
    bool read(std::string& piece)
    {
        if (at_ >= bytes_.size())
            return false;
        std::size_t end = at_;
        while (end < bytes_.size() && end - at_ < PIECE) {
            ++end;
            if (bytes_[end - 1] == '\n')
                break;
        }
        piece = bytes_.substr(at_, end - at_);
        at_ = end;
        return true;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// Empty bytes give an empty string, which read_diff_header then sees as a line without a colon.
std::string first_line_of(const std::string& bytes)
{
    LineReader reader(bytes);
    std::string piece;
    reader.read(piece);
    return text_of(piece);
}

// ---- The nodediff's first line ----

struct DiffHeader {
    // When this is false, the day and the checksum are just zeros and mean nothing, so callers
    // test it first.
    bool has_colon = false;
    std::int16_t day = 0;
    std::uint16_t crc = 0;
};

// Works outward from the last colon within the first 80 bytes: the checksum follows it and the day
// stands in the five characters before it. In "Day number 187 : 04660" those five are " 187 ",
// giving day 187 and checksum 4660. If the five characters begin with a letter, as in "r 187:",
// the scan stops at once and the day is 0.
DiffHeader read_diff_header(const std::string& text)
{
    DiffHeader h;
    std::size_t colon = text.substr(0, COLON_WINDOW).rfind(':');
    if (colon == std::string::npos)
        return h;
    h.has_colon = true;
    h.crc = static_cast<std::uint16_t>(decimal16(text.substr(colon + 1, CRC_WINDOW)));
    // Keeps the unsigned subtraction from wrapping when the colon stands near the start: a colon
    // at index 3 leaves three characters for the day.
    std::size_t from = colon >= DAY_WINDOW ? colon - DAY_WINDOW : 0;
    h.day = decimal16(text.substr(from, colon - from));
    return h;
}

// ---- Names and days ----

std::string extension_of(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

struct Day {
    bool numbered = false;
    std::int16_t value = 0;
    bool packed = false;  // the day of a packed file's member
    int year = 0;         // of its date, from the first line it stands for; 0 for none
};

// "NODELIST.187" gives day 187. One leading digit is enough for a numbered day, so "NODELIST.1AB"
// gives 1, while "NODELIST.ZIP" and a name without a dot stay unnumbered.
Day day_of(const std::string& name)
{
    Day d;
    if (name.find('.') == std::string::npos)
        return d;
    std::string ext = extension_of(name);
    if (ext.empty() || !is_digit(ext[0]))
        return d;
    d.numbered = true;
    d.value = decimal16(ext);
    return d;
}

// Day 5 is later than day 360, because 360 - 5 = 355 exceeds 300; day 194 is later than 187 in the
// plain way. At a distance of exactly 300 neither is later. The relation is not a total order: 320
// is later than 150 and 150 later than 1, yet 1 is later than 320. A search for the newest can
// therefore depend on the order of the directory.
bool is_later_day(int a, int b)
{
    return (a > b && a - b < YEAR_TURN) || (a < b && b - a > YEAR_TURN);
}

// One date: one day, and no two years.
bool same_date(Day a, Day b)
{
    return a.value == b.value && (a.year == 0 || b.year == 0 || a.year == b.year);
}

// Later by the years where both have one and they differ, else by the days.
bool is_later(Day a, Day b)
{
    if (a.year != 0 && b.year != 0 && a.year != b.year)
        return a.year > b.year;
    return is_later_day(a.value, b.value);
}

// Whether a name of day d replaces a choice of day best; of a plain and a
// packed file for one date, the plain one.
bool is_newer(Day d, Day best)
{
    if (d.numbered != best.numbered)
        return d.numbered;
    if (same_date(d, best))
        return !d.packed && best.packed;
    return is_later(d, best);
}

// A first line as the pairing compares it: no line end, no trailing blanks.
std::string compared_form(const std::string& text)
{
    std::string t = text;
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    if (!t.empty() && t.back() == '\r')
        t.pop_back();
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// The year a first line names after its last ", " before the issue day's
// digits: four digits and then another character, from 1980 to next year.
int year_named(const std::string& text)
{
    const std::size_t colon = text.substr(0, COLON_WINDOW).rfind(':');
    if (colon == std::string::npos)
        return 0;
    std::size_t at = colon >= DAY_WINDOW ? colon - DAY_WINDOW : 0;
    while (at < colon && is_white(text[at]))
        ++at;
    if (at < colon && (text[at] == '+' || text[at] == '-'))
        ++at;
    if (at >= colon || !is_digit(text[at]))
        return 0;
    const std::size_t comma = text.substr(0, at).rfind(", ");
    if (comma == std::string::npos || comma + 6 >= text.size())
        return 0;
    const std::string digits = text.substr(comma + 2, 4);
    if (!std::all_of(digits.begin(), digits.end(), is_digit) || is_digit(text[comma + 6]))
        return 0;
    const int year = std::stoi(digits);
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return year >= 1980 && year <= t.tm_year + 1900 + 1 ? year : 0;
}

// A short name BASE or BASE.EXT (EXT of up to three characters and no
// dot), letters folded.
bool is_family_member(const std::string& name, const std::string& base)
{
    if (name == "." || name == ".." || name.size() > 12)
        return false;
    std::string folded = upper_cased(name);
    if (folded == base)
        return true;
    if (folded.size() < base.size() + 1 || folded.compare(0, base.size(), base) != 0 || folded[base.size()] != '.')
        return false;
    std::string ext = folded.substr(base.size() + 1);
    return ext.size() <= 3 && ext.find('.') == std::string::npos;
}

// ---- Packed files ----

// What a file of a family stands for: itself, or the member a packed file
// holds for its family.
struct Inside {
    enum Kind { PLAIN, MEMBER, NO_MEMBER } kind = PLAIN;
    std::string member;    // the member's name, its folders dropped
    std::string bytes;     // its bytes, when it unpacks
    bool unpacks = false;  // its bytes can be read
    std::string why;       // why it cannot be unpacked
};

// LIBRARY formats are unpacked through libarchive. For ARC and ARJ just the name in the first
// header is read, so they can be dated but not unpacked.
enum class Packer { NONE, LIBRARY, ARC, ARJ };

// Past the end the result is 0x100, which equals no real byte, so comparisons with a signature
// fail there without a separate length test.
unsigned byte_at(const std::string& b, std::size_t i)
{
    return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100;
}

// Low byte first: 0x60 0x01 reads as 0x0160. Near the end of the string the out-of-range marker
// gets into the result, so callers check the length as well.
unsigned word_at(const std::string& b, std::size_t i)
{
    return byte_at(b, i) | byte_at(b, i + 1) << 8;
}

// Judges by the leading bytes and not by the name. A string shorter than a signature compares
// unequal, so short and empty files fall through to NONE.
Packer packer_of(const std::string& b)
{
    auto starts = [&](const std::string& sig) { return b.compare(0, sig.size(), sig) == 0; };
    if (starts(std::string("PK\x03\x04", 4)) || starts(std::string("PK\x05\x06", 4)) || starts("Rar!\x1a\x07") ||
        starts("7z\xbc\xaf\x27\x1c"))
        return Packer::LIBRARY;
    // The method mark of an LHA header, such as "-lh5-", stands at offset 2, after two bytes that
    // can hold anything. The fourth character of the mark varies and is not tested.
    if (b.size() >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-')
        return Packer::LIBRARY;
    // The two-byte mark alone is weak evidence, so the header size after it must also lie between
    // 1 and 2600.
    if (b.size() >= 4 && byte_at(b, 0) == 0x60 && byte_at(b, 1) == 0xEA && word_at(b, 2) >= 1 && word_at(b, 2) <= 2600)
        return Packer::ARJ;
    if (b.size() >= 2 && byte_at(b, 0) == 0x1A && byte_at(b, 1) >= 1 && byte_at(b, 1) <= 11)
        return Packer::ARC;
    return Packer::NONE;
}

// Both kinds of slash separate folders, since a stored path can use either. A path that ends in a
// slash gives an empty leaf, which is too short to match a member name.
std::string leaf_of(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// STEM.ddd for the stem of the packed file's own name.
bool is_member_for(const std::string& leaf, const std::string& file)
{
    // The stem ends at the first dot: for "NODELIST.ZIP" the member must be "NODELIST" plus a dot
    // and three digits, in either case, such as "nodelist.187".
    const std::string stem = upper_cased(file.substr(0, file.find('.')));
    // The length test comes first and keeps the indexes that follow, up to stem.size() + 3, inside
    // the leaf.
    return leaf.size() == stem.size() + 4 && upper_cased(leaf.substr(0, stem.size())) == stem &&
           leaf[stem.size()] == '.' && is_digit(leaf[stem.size() + 1]) && is_digit(leaf[stem.size() + 2]) &&
           is_digit(leaf[stem.size() + 3]);
}

// What is said of a packed file without a member for its family.
std::string no_member(const std::string& file)
{
    return "no member " + upper_cased(file.substr(0, file.find('.'))) + ".ddd inside";
}

// The first member named for the family, read with libarchive from memory.
Inside read_archive(const std::string& bytes, const std::string& file)
{
    Inside in;
    in.kind = Inside::NO_MEMBER;
    in.why = "damaged data";
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_7zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* e;
        int r;
        while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
            const char* path = archive_entry_pathname(e);
            if (path == nullptr || !is_member_for(leaf_of(path), file))
                continue;
            in.why = archive_entry_is_encrypted(e) ? "encrypted member" : "damaged data";
            in.kind = Inside::MEMBER;
            in.member = leaf_of(path);
            char block[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, block, sizeof block)) > 0)
                in.bytes.append(block, static_cast<std::size_t>(n));
            // An encrypted member cannot be read, even one without data.
            in.unpacks = n == 0 && archive_entry_is_encrypted(e) == 0;
            break;
        }
        if (r == ARCHIVE_EOF)
            in.why = no_member(file);
    }
    archive_read_free(a);
    return in;
}

// The name in the first header of an ARC or ARJ file, which is all that is
// read of them; empty when there is none.
std::string first_header_name(const std::string& b, Packer packer)
{
    // A NUL-terminated name within `room` bytes from `at`.
    auto name_at = [&](std::size_t at, std::size_t room) -> std::string {
        // The NUL has to lie inside the room given, otherwise there is no name. With room for 13
        // bytes the name has at most 12 characters.
        std::size_t end = b.find('\0', at);
        return end == std::string::npos || end >= at + room ? "" : b.substr(at, end - at);
    };
    if (packer == Packer::ARC)
        return b.size() < 15 || byte_at(b, 1) == 0 ? "" : name_at(2, 13);
    // Skips the two mark bytes, the two size bytes, the header itself and its checksum. With a
    // main header of 30 bytes, `next` becomes 4 + 30 + 4 = 38, where the first extended header's
    // size stands.
    std::size_t next = 4 + word_at(b, 2) + 4;  // the main header and its CRC-32
    for (;;) {
        if (next + 2 > b.size())
            return "";
        // Extended headers form a chain: a size word, that many bytes and a four-byte checksum,
        // closed by a size of 0. Each turn moves `next` forward, so the bounds check above ends
        // the walk even when the closing 0 is absent.
        std::size_t extended = word_at(b, next);
        next += 2;
        if (extended == 0)
            break;
        next += extended + 4;
    }
    if (next + 4 > b.size() || byte_at(b, next) != 0x60 || byte_at(b, next + 1) != 0xEA)
        return "";
    // From here the first file's header is checked as a whole: its size in range, all of it within
    // the file, and its fixed part shorter than the header so that room for a name remains.
    std::size_t size = word_at(b, next + 2);
    if (size == 0 || size > 2600 || next + 4 + size > b.size() || byte_at(b, next + 4) >= size)
        return "";
    // The first byte of the header gives the length of its fixed part, and the name follows
    // directly. The room passed on is what remains of the header, so a NUL beyond it does not
    // count.
    std::size_t first = byte_at(b, next + 4);
    return name_at(next + 4 + first, size - first);
}

Inside inside_of(const ModelEntry& e)
{
    Inside in;
    std::string ext = e.name.find('.') == std::string::npos ? "" : e.name.substr(e.name.rfind('.') + 1);
    // Another user's link is never opened, so never looked into.
    if (e.directory || e.foreign || (!ext.empty() && is_digit(ext[0])))
        return in;
    Packer packer = packer_of(e.bytes);
    if (packer == Packer::NONE)
        return in;
    if (packer == Packer::LIBRARY)
        return read_archive(e.bytes, e.name);
    in.kind = Inside::NO_MEMBER;
    in.why = no_member(e.name);
    std::string leaf = leaf_of(first_header_name(e.bytes, packer));
    if (is_member_for(leaf, e.name)) {
        in.kind = Inside::MEMBER;
        in.member = leaf;
        in.why = std::string(packer == Packer::ARC ? "ARC" : "ARJ") + " files cannot be read here; unpack it first";
    }
    return in;
}

// ---- A list's own check: the body's checksum against its first line's ----

struct OwnVerdict {
    bool passes = false;
    std::uint16_t official = 0, actual = 0;
    bool empty = false;  // nothing below the first line but perhaps a final 0x1A
};

OwnVerdict own_check(const std::string& bytes)
{
    OwnVerdict v;
    LineReader reader(bytes);
    std::string first;
    reader.read(first);
    std::string body = bytes.substr(first.size());
    if (!body.empty() && body.back() == '\x1a')
        body.pop_back();
    v.actual = model_crc(body);
    v.empty = body.empty();
    std::uint16_t normalized = 0;
    std::uint16_t question = 0;
    LineReader lines(body);
    for (std::string piece; lines.read(piece);) {
        normalized = model_crc(model_normalize(piece), normalized);
        question = model_crc(model_question_marks(model_normalize(piece)), question);
    }
    const std::string text = text_of(first);
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return v;
    v.official = static_cast<std::uint16_t>(decimal16(text.substr(colon + 1)));
    v.passes = !body.empty() && (v.official == v.actual || v.official == normalized || v.official == question);
    return v;
}

// ---- The screen, as rows of 80 cells written out when they end ----

std::string utf8_of(unsigned char glyph)
{
    if (glyph == 0xF9)
        return "\u2219";
    if (glyph >= 0x20 && glyph < 0x7F)
        return std::string(1, static_cast<char>(glyph));
    return "<glyph " + std::to_string(glyph) + " not in the model>";
}

// Keeps one row and a cursor column from 1 to 80. Text written over earlier cells replaces them,
// so a percentage that changes many times leaves just its last state in the output.
class PlainScreen {
public:
    void write(const std::string& text)
    {
        for (char ch : text) {
            auto b = static_cast<unsigned char>(ch);
            // Moves the cursor and erases nothing: what stood in the row stays until it is
            // overwritten. Backspace below works the same way and stops at column 1.
            if (b == '\r') {
                column_ = 1;
            } else if (b == '\b') {
                if (column_ > 1)
                    --column_;
            } else if (b == '\n') {
                // A bare LF ends the row but keeps the column, so text that is to start at the
                // left margin needs a CR as well.
                end_row();
            } else if (b == 7) {
                // no bell in a log
            } else {
                row_[static_cast<std::size_t>(column_ - 1)] = b;
                // Filling the last cell ends the row at once. A text of exactly 80 characters
                // followed by CR LF therefore leaves an empty row after it.
                if (column_ == ROW_WIDTH) {
                    end_row();
                    column_ = 1;
                } else {
                    ++column_;
                }
            }
        }
    }
    // The column must lie between 1 and 80; it is not checked, and write uses it as an index.
    void move_to_column(int column) { column_ = column; }
    // What the rows add up to once the program ends.
    std::string finish()
    {
        // A last row without a LF is still written out, with a line end added. A blank one adds
        // nothing.
        if (row_has_content())
            end_row();
        return out_;
    }

private:
    bool row_has_content() const
    {
        return std::any_of(row_.begin(), row_.end(), [](unsigned char c) { return c != ' '; });
    }
    void end_row()
    {
        // Trailing blanks are dropped, so an empty row comes out as a lone LF. The row is cleared
        // for the next text, and the column is left to the caller.
        std::size_t used = row_.size();
        while (used > 0 && row_[used - 1] == ' ')
            --used;
        for (std::size_t i = 0; i < used; ++i)
            out_ += utf8_of(row_[i]);
        out_ += '\n';
        row_.assign(ROW_WIDTH, ' ');
    }

    std::vector<unsigned char> row_ = std::vector<unsigned char>(ROW_WIDTH, ' ');
    int column_ = 1;
    std::string out_;
};

class Keys {
public:
    explicit Keys(std::string bytes) : bytes_(std::move(bytes)) {}
    bool waiting() const { return at_ < bytes_.size(); }
    // Call this only after waiting() has returned true; the index is not checked here.
    char take() { return bytes_[at_++]; }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// ---- The merge ----

enum class MergeEnd { MATCH, IMPROPER, STOPPED, EMPTY };

struct MergeResult {
    std::string made;
    std::uint16_t actual_crc = 0;
    std::uint16_t question_crc = 0;  // with the bytes from 0x80 up as "?"
    std::uint16_t official_crc = 0;
    MergeEnd end = MergeEnd::MATCH;
};

std::string two_digit_percent(std::int64_t value)
{
    char text[16];
    // Values of 0 to 99 give three characters each, 5 becoming "05%", so a new percentage fully
    // covers the one before.
    std::snprintf(text, sizeof text, "%02d%%", static_cast<int>(value));
    return text;
}

// Applies the commands that follow the first line. Screen and keys may be
// absent (the merge alone).
MergeResult apply_commands(const std::string& old_bytes, LineReader& diff, std::uint16_t official_crc,
                           PlainScreen* screen, Keys* keys, bool quiet = false, const std::string& rows_first = "")
{
    auto show = [&](const std::string& text) {
        if (screen != nullptr)
            screen->write(text);
    };
    // Quiet, the progress row is not drawn at all.
    PlainScreen* const progress = quiet ? nullptr : screen;
    auto chatter = [&](const std::string& text) {
        if (progress != nullptr)
            progress->write(text);
    };
    MergeResult r;
    r.official_crc = official_crc;
    LineReader old_list(old_bytes);
    const auto total = static_cast<std::int64_t>(old_bytes.size());
    std::int64_t written = 0;
    std::int64_t last_shown = -1;
    bool first_added = true;
    int lines = 0;  // lines written, the header among them; the body is below the first
    bool header_open = false, glued = false;
    std::int64_t invalid = 0;  // lines that were no command

    chatter("Progress... ");
    std::string piece;
    while (diff.read(piece)) {
        const std::string command = text_of(piece);
        const char letter = command.empty() ? '\0' : command[0];
        if (letter == ';')
            continue;
        if (letter == 'A' || letter == 'C' || letter == 'D') {
            const std::int64_t count = decimal64(command.substr(1));
            for (std::int64_t i = 0; i < count; ++i) {
                std::string line;
                if (!(letter == 'A' ? diff.read(line) : old_list.read(line)))
                    break;
                if (letter == 'D')
                    continue;
                std::string text = text_of(line);
                if (letter == 'A' && first_added) {
                    first_added = false;
                    std::size_t colon = text.rfind(':');
                    if (colon != std::string::npos)
                        r.official_crc = static_cast<std::uint16_t>(decimal16(text.substr(colon + 1)));
                    // Without its line end the header runs into the body.
                    header_open = text.empty() || text.back() != '\n';
                    glued = header_open && r.made.empty();
                } else {
                    text = model_normalize(text);
                    r.actual_crc = model_crc(text, r.actual_crc);
                    r.question_crc = model_crc(model_question_marks(text), r.question_crc);
                }
                lines += lines < 2 ? 1 : 0;
                r.made += text;
                written += static_cast<std::int64_t>(text.size());
            }
        } else if (++invalid <= 10) {
            // Rows to a file or a pipe tell only the first ten; quiet, the
            // verdict says whether the merge went wrong.
            chatter("   Invalid line encountered!\r\n");
            chatter("Progress... ");
        }
        std::int64_t percent = total == 0 ? 0 : std::min<std::int64_t>(99, written * 100 / total);
        if (percent != last_shown) {
            if (progress != nullptr)
                progress->move_to_column(PERCENT_COLUMN);
            chatter(two_digit_percent(percent));
            last_shown = percent;
        }
        if (keys != nullptr && keys->waiting() && keys->take() == ESC) {
            show(quiet ? rows_first + "Program terminated by user.\r\n" : "\r\n\nProgram terminated by user.\r\n");
            r.end = MergeEnd::STOPPED;
            return r;
        }
    }
    if (progress != nullptr)
        progress->move_to_column(PERCENT_COLUMN);
    chatter("*DONE*\r\n\n");
    if (invalid > 10 && !quiet)
        show(std::to_string(invalid) + " invalid lines in all.\r\n");
    if (lines < 2) {
        r.end = MergeEnd::EMPTY;
        return r;
    }
    // A reader's body starts after the file's first line, which a header
    // without its end runs on into.
    if (glued) {
        LineReader reader(r.made);
        std::string first_piece;
        reader.read(first_piece);
        const std::string body = r.made.substr(first_piece.size());
        r.actual_crc = model_crc(body);
        r.question_crc = model_crc(model_question_marks(body));
    }
    if (header_open || (r.actual_crc != r.official_crc && r.question_crc != r.official_crc)) {
        r.made += IMPROPER_LINE;
        r.end = MergeEnd::IMPROPER;
    }
    r.made += '\x1a';
    return r;
}

// ---- The whole run ----

enum class Placement { FIRST, LAST };

class Run {
public:
    // Copies the case, so a run that adds and removes files leaves the caller's case untouched and
    // can be repeated with the other placement.
    Run(const ModelCase& c, Placement placement) : dir_(c.entries), args_(c.args), keys_(c.keys), placement_(placement)
    {
    }

    // For one call per Run: the directory, the keys and the screen are used up or changed by it.
    // The files are collected afterwards, so they show what the run left behind.
    ModelOutcome execute()
    {
        ModelOutcome o;
        o.status = run_program();
        o.out = screen_.finish();
        o.err = err_;
        o.notes = notes_;
        for (const ModelEntry& e : dir_)
            if (e.directory)
                o.directories.insert(e.name);
            else
                o.files[e.name] = e.bytes;
        return o;
    }

private:
    using Found = std::optional<std::size_t>;  // an index into dir_

    int run_program()
    {
        // The two whole words are looked for before anything else is read;
        // the argument after an option L is the log's name.
        for (std::size_t i = 0; i < args_.size(); ++i) {
            const std::string& arg = args_[i];
            if (!arg.empty() && (arg[0] == '-' || arg[0] == '/') && arg != "--help" && arg != "--version") {
                const std::string letters = upper_cased(arg.substr(1));
                i += static_cast<std::size_t>(std::count(letters.begin(), letters.end(), 'L') +
                                              std::count(letters.begin(), letters.end(), 'X'));
                continue;
            }
            if (arg == "--version") {
                screen_.write("splicer 1.30\r\n");
                return SUCCESS;
            }
            if (arg == "--help") {
                write_banner();
                show_usage();
                return SUCCESS;
            }
        }
        std::vector<std::string> names;
        bool log_named = true;  // every L has a name after it
        std::string log;        // the last L's
        for (std::size_t a = 0; a < args_.size(); ++a) {
            const std::string& arg = args_[a];
            if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
                for (std::size_t i = 1; i < arg.size(); ++i) {
                    char letter = to_upper(arg[i]);
                    if (letter == 'B')
                        continue;
                    // The log is outside the directory in every case: it
                    // changes nothing here.
                    if (letter == 'L') {
                        log_named = a + 1 < args_.size() && !args_[a + 1].empty();
                        if (a + 1 < args_.size())
                            log = args_[++a];
                        continue;
                    }
                    // The command after each family's new list; a later X replaces it.
                    if (letter == 'X') {
                        command_seen_ = true;
                        command_named_ = a + 1 < args_.size() && !args_[a + 1].empty();
                        command_ = a + 1 < args_.size() ? args_[++a] : "";
                        continue;
                    }
                    if (letter == 'C')
                        catch_up_ = true;
                    else if (letter == 'F')
                        force_ = true;
                    else if (letter == 'K')
                        keep_ = true;
                    else if (letter == 'Q')
                        quiet_ = true;
                    else {
                        // The letters before it are read: Q among them leaves the banner out.
                        write_banner();
                        err_ += std::string("Parameter '") + arg[i] + "' invalid\n";
                        return FAILURE;
                    }
                }
            } else {
                names.push_back(arg);
            }
        }
        write_banner();
        if (!log_named || (command_seen_ && !command_named_)) {
            show_usage();
            return FAILURE;
        }
        // A base with a slash would name another directory; an empty one,
        // or one with a pattern's character, names no family.
        const bool slashed = std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.empty() || n.find_first_of("/*?[]") != std::string::npos;
        });
        if ((!names.empty() && !names[0].empty() && names[0][0] == '?') || (names.size() > 1 && names.size() % 2 != 0) ||
            slashed) {
            show_usage();
            return FAILURE;
        }
        // The model's logs are devices (/dev/null): only a regular file
        // with one name is appended to, and the run goes on without it.
        if (!log.empty())
            screen_.write("Could not write " + log + ".\r\n");
        // The families: the default pair, one name as both bases, or pairs.
        std::vector<std::pair<std::string, std::string>> families;
        if (names.empty())
            families.push_back({"NODELIST", "NODEDIFF"});
        else if (names.size() == 1)
            families.push_back({names[0], names[0]});
        else
            for (std::size_t i = 0; i < names.size(); i += 2)
                families.push_back({names[i], names[i + 1]});
        // A family named twice, as its bases are read, is run once.
        std::vector<std::pair<std::string, std::string>> once;
        for (const auto& [list, diff] : families) {
            std::pair<std::string, std::string> bases{upper_cased(list.substr(0, 8)), upper_cased(diff.substr(0, 8))};
            if (std::find(once.begin(), once.end(), bases) == once.end())
                once.push_back(bases);
        }
        families = once;
        int status = SUCCESS;
        for (std::size_t f = 0; f < families.size(); ++f) {
            if (f > 0)
                chatter("\r\n");
            list_base_ = upper_cased(families[f].first.substr(0, 8));
            diff_base_ = upper_cased(families[f].second.substr(0, 8));
            made_.clear();
            family_list_.clear();
            last_made_.clear();
            kept_rows_.clear();
            travelled_ = 0;
            // One run at a time: the family's lock file, empty, is left in place.
            const std::string lock = "." + list_base_ + ".lock";
            if (!find_exact(lock))
                dir_.push_back({lock, false, ""});
            remove_what_killed_runs_left();
            const std::vector<std::pair<std::string, Day>> seen = nodediffs_seen();
            if ((catch_up_ ? catch_up() : ordinary_run(true)) != SUCCESS)
                status = FAILURE;
            sweep(seen);
            kept_rows_.clear();
            if (command_named_ && !last_made_.empty() && !stopped_ && run_command(last_made_) != SUCCESS)
                status = FAILURE;
            // Esc ends the whole run.
            if (stopped_)
                break;
        }
        return status;
    }

    // The numbered nodediffs that are files, as the run sees them at its
    // start; none when the two families have one base.
    std::vector<std::pair<std::string, Day>> nodediffs_seen() const
    {
        std::vector<std::pair<std::string, Day>> seen;
        for (std::size_t i = 0; list_base_ != diff_base_ && i < dir_.size(); ++i)
            if (is_family_member(name(i), diff_base_) && regular(i) && day_at(i).numbered)
                seen.push_back({name(i), day_at(i)});
        return seen;
    }

    // After the newest list the family made or found up to date: the
    // nodediffs seen of its date or older go, unless K.
    void sweep(const std::vector<std::pair<std::string, Day>>& seen)
    {
        if (family_list_.empty() || keep_ || stopped_)
            return;
        const Day list = day_at(find_named(family_list_));
        for (const auto& [file, d] : seen)
            if (find_named(file) < dir_.size() && (same_date(d, list) || is_later(list, d)))
                remove_entry(file);
    }

    void write_banner()
    {
        if (quiet_)
            return;
        screen_.write("\r\nSplicer v1.30");
        screen_.write(" \xF9 Mar 30 1991 \xF9 ");
        screen_.write("FTSC Nodelist/Nodediff Merge Utility\r\n");
        screen_.write(COPYRIGHT + "\r\n\n");
    }

    // Under the lock, whatever the run does next: what earlier runs left
    // under the family's hidden names. The fixed ".BASE.new" of older
    // versions; a file of this host named for a process that is gone; and
    // any ".BASE.*.new" that is a regular file, since no writer holds its
    // flock here. A directory stays, as does a link of a living process.
    void remove_what_killed_runs_left()
    {
        char host[65] = "";
        if (gethostname(host, sizeof host - 1) != 0)
            host[0] = '\0';
        const std::string family = "." + list_base_ + ".";
        const std::string of_host = family + host + ".";
        auto gone = [&](const std::string& n) {
            if (n.compare(0, of_host.size(), of_host) != 0 || n.size() < of_host.size() + 5)
                return false;
            std::string rest = n.substr(of_host.size(), n.size() - of_host.size() - 4);
            std::size_t dot = rest.find('.');
            std::string pid = rest.substr(0, dot);
            if (dot != std::string::npos) {
                std::string random = rest.substr(dot + 1);
                if (random.size() != 8 || !std::all_of(random.begin(), random.end(), [](char ch) {
                        return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
                    }))
                    return false;
            }
            if (pid.empty() || pid.size() > 9 || !std::all_of(pid.begin(), pid.end(), is_digit))
                return false;
            return kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
        };
        auto left = [&](const ModelEntry& e) {
            const std::string& n = e.name;
            if (e.directory)
                return false;
            if (n == "." + list_base_ + ".new")
                return true;
            if (n.size() <= family.size() + 4 || n.compare(0, family.size(), family) != 0 ||
                n.compare(n.size() - 4, 4, ".new") != 0)
                return false;
            return !e.link || gone(n);
        };
        dir_.erase(std::remove_if(dir_.begin(), dir_.end(), left), dir_.end());
    }

    void show_usage()
    {
        screen_.write("Syntax:  SPLICER [options] [nodelist [nodediff]]...\r\n\n"
                      "-B   Use BIOS for video output.\r\n"
                      "-C   Catch up through every waiting nodediff.\r\n"
                      "-F   Force merge even if new nodelist file exists.\r\n"
                      "-K   Keep old nodelist and nodediff files.\r\n"
                      "-Q   Show only what goes wrong.\r\n"
                      "-L   Append a log of the run to the next argument.\r\n"
                      "-X   Run the next argument after each new nodelist.\r\n"
                      "-M   Make a nodediff from the two nodelists named next.\r\n\n"
                      "nodelist   Specifies an alternate nodelist file (default=NODELIST).\r\n"
                      "nodediff   Specifies an alternate nodediff file (default=NODEDIFF).\r\n\n"
                      "Refer to the documentation for more complete information.\r\n");
    }

    // What a quiet run leaves out: the rows that name the files, the
    // progress, the verdicts of a success and the empty lines between runs.
    void chatter(const std::string& text)
    {
        if (!quiet_)
            screen_.write(text);
        // The empty line between steps or families: the rows kept are another step's.
        if (text == "\r\n")
            kept_rows_.clear();
    }

    // The rows that name a step's files: quiet, kept for a message of that
    // step, which shows them first (without the empty row).
    void name_files(const std::string& rows)
    {
        chatter(rows + "\r\n");
        if (quiet_)
            kept_rows_ = rows;
    }

    // A message: under Q after the kept rows of its step, once.
    void say(const std::string& text)
    {
        screen_.write(kept_rows_ + text);
        kept_rows_.clear();
    }

    // Option X: the commands the model knows, by what they do with the new
    // list's name: print it, end with a status, or be killed.
    int run_command(const std::string& list)
    {
        if (command_ == "echo \"$1\"" || command_ == "echo \"$SPLICER_NODELIST\"") {
            screen_.write(list + "\n");
            return SUCCESS;
        }
        if (command_.rfind("exit ", 0) == 0) {
            const int code = std::stoi(command_.substr(5)) & 0xFF;
            if (code == 0)
                return SUCCESS;
            say("Command for " + list + " failed with status " + std::to_string(code) + ".\r\n");
            return FAILURE;
        }
        if (command_ == "kill -9 $$") {
            say("Command for " + list + " ended by signal 9.\r\n");
            return FAILURE;
        }
        throw std::logic_error("a command the model does not know: " + command_);
    }

    // A reference into dir_, which is invalid once an entry is added or removed. Code that changes
    // the directory copies the names it needs first.
    const std::string& name(std::size_t i) const { return dir_[i].name; }

    Inside inside(std::size_t i) const { return inside_of(dir_[i]); }
    // A directory cannot be opened as a file, nor another user's link.
    bool opens(std::size_t i) const { return !dir_[i].directory && !dir_[i].foreign; }
    bool is_packed(std::size_t i) const { return inside(i).kind == Inside::MEMBER; }

    // A packed file has its member's day; a numbered file the year its
    // first line names: a nodediff's is that of the list it was made for,
    // moved on to its own day.
    Day day_at(std::size_t i) const
    {
        Inside in = inside(i);
        Day d = day_of(in.kind == Inside::MEMBER ? in.member : name(i));
        d.packed = in.kind == Inside::MEMBER;
        if (!d.numbered)
            return d;
        const std::optional<std::string> line = first_line_at(i);
        if (!line)
            return d;
        d.year = year_named(*line);
        if (d.year != 0 && list_base_ != diff_base_ && is_family_member(name(i), diff_base_) &&
            d.value < read_diff_header(*line).day)
            ++d.year;
        return d;
    }

    // A file, or a link of the run's user: what opens as a regular file.
    bool regular(std::size_t i) const { return opens(i); }

    // The first line a file stands for, as the pairing compares it; none
    // when it cannot be read or is empty.
    std::optional<std::string> first_line_at(std::size_t i) const
    {
        if (!opens(i) || !unpacks(i) || content(i).empty())
            return std::nullopt;
        return compared_form(first_line_of(content(i)));
    }

    // Whether the nodediff's first line names the list: its day, and the
    // list's first line itself.
    bool names(std::size_t diff, std::size_t list) const
    {
        const std::optional<std::string> d = first_line_at(diff), l = first_line_at(list);
        if (!d || !l)
            return false;
        const DiffHeader h = read_diff_header(*d);
        return h.has_colon && h.day == day_at(list).value && *d == *l;
    }

    // Whether the file can be read as what it stands for, and its bytes so.
    bool unpacks(std::size_t i) const
    {
        Inside in = inside(i);
        return in.kind == Inside::PLAIN || (in.kind == Inside::MEMBER && in.unpacks);
    }
    std::string content(std::size_t i) const
    {
        // For a packed file without a readable member this gives the wrong bytes or partial ones,
        // so callers ask unpacks() first.
        Inside in = inside(i);
        return in.kind == Inside::MEMBER ? in.bytes : dir_[i].bytes;
    }

    // The newest member of a family in directory order, passing over the
    // entries spelled like `skip` when it is given, and packed files of its day.
    Found find_newest(const std::string& base, const std::string& skip = "", bool files_only = false) const
    {
        Found best;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            if (!is_family_member(name(i), base) || (files_only && !regular(i)))
                continue;
            if (!skip.empty() && (same_folded(name(i), skip) ||
                                  (day_at(i).packed && day_at(i).value == day_of(skip).value)))
                continue;
            if (!best || is_newer(day_at(i), day_at(*best)))
                best = i;
        }
        return best;
    }

    // Compares names exactly as spelled and returns dir_.size() when nothing matches. Callers
    // either test for that or know that the entry is there.
    std::size_t find_named(const std::string& wanted) const
    {
        return static_cast<std::size_t>(
            std::find_if(dir_.begin(), dir_.end(), [&](const ModelEntry& e) { return e.name == wanted; }) -
            dir_.begin());
    }

    // The first entry whose name is `wanted`, letters folded.
    Found find_exact(const std::string& wanted) const
    {
        for (std::size_t i = 0; i < dir_.size(); ++i)
            if (same_folded(name(i), wanted))
                return i;
        return std::nullopt;
    }

    // The nodediff a catching-up run applies to the nodelist named `list`:
    // the newest of those whose first line names it and that are newer.
    // One that cannot be opened or unpacked might be it: when it is newer
    // than every one that names the list, the search stops there, `stop`
    // names it and `verb` says which.
    Found find_waiting(const std::string& list, std::string* stop = nullptr, std::string* verb = nullptr) const
    {
        const std::size_t at = find_named(list);
        const Day base = at < dir_.size() ? day_at(at) : day_of(list);
        Found best, unread;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            if (!is_family_member(name(i), diff_base_) || dir_[i].directory)
                continue;
            const Day d = day_at(i);
            if (!is_newer(d, base))
                continue;
            if (!opens(i) || !unpacks(i)) {
                if (!unread || is_newer(d, day_at(*unread)))
                    unread = i;
                continue;
            }
            if (at < dir_.size() && names(i, at) && (!best || is_newer(d, day_at(*best))))
                best = i;
        }
        if (unread && (!best || is_later(day_at(*unread), day_at(*best)))) {
            if (stop != nullptr) {
                *stop = name(*unread);
                *verb = opens(*unread) ? "unpack" : "open";
            }
            return std::nullopt;
        }
        return best;
    }

    // The other nodediffs of the date of `diff` that may stand in for it
    // with the list: those that name it, and those that cannot be read;
    // plain ones first, then packed ones, each in the directory's order.
    std::vector<std::string> candidates_for(std::size_t diff, std::size_t list) const
    {
        std::vector<std::string> plain, packed;
        for (std::size_t i = 0; i < dir_.size(); ++i) {
            if (i == diff || !is_family_member(name(i), diff_base_) || dir_[i].directory)
                continue;
            const Day d = day_at(i);
            if (!d.numbered || !same_date(d, day_at(diff)))
                continue;
            if (!opens(i) || !unpacks(i) || names(i, list))
                (d.packed ? packed : plain).push_back(name(i));
        }
        plain.insert(plain.end(), packed.begin(), packed.end());
        return plain;
    }

    // The refusals the model knows of (a directory, another user's link, no
    // file at all) have no reason; a packed file that cannot be unpacked says why.
    void report_could_not(const std::string& verb, const std::string& what)
    {
        if (what == hushed_)
            return;
        say("Could not " + verb + " " + what + ".\r\n");
        const std::size_t at = find_named(what);
        if (verb == "unpack" && at < dir_.size())
            screen_.write("(" + inside(at).why + ")\r\n");
    }

    // With why: the days, the years or the editions, when the nodediff can
    // be read.
    void report_mismatch(const std::string& diff, const std::string& list)
    {
        say(diff + " doesn't match " + list + ".\r\n");
        const std::size_t d = find_named(diff), l = find_named(list);
        // A nodediff that names the list after all has nothing to say why.
        if (d >= dir_.size() || l >= dir_.size() || !opens(d) || !unpacks(d) || names(d, l))
            return;
        const std::string line = compared_form(first_line_of(content(d)));
        const DiffHeader h = read_diff_header(line);
        const int list_day = day_at(l).value;
        const std::optional<std::string> list_line = first_line_at(l);
        char text[160];
        if (!h.has_colon)
            std::snprintf(text, sizeof text, "%s names no day in its first line", diff.c_str());
        else if (h.day != list_day)
            std::snprintf(text, sizeof text, "%s is for day %03d; %s is day %03d", diff.c_str(), h.day, list.c_str(),
                          list_day);
        else if (!list_line)
            std::snprintf(text, sizeof text, "%s has no first line", list.c_str());
        else if (year_named(line) != 0 && year_named(*list_line) != 0 && year_named(line) != year_named(*list_line))
            std::snprintf(text, sizeof text, "%s is for day %03d of %d; %s is of %d", diff.c_str(), h.day,
                          year_named(line), list.c_str(), year_named(*list_line));
        else
            std::snprintf(text, sizeof text, "%s is for another edition of day %03d", diff.c_str(), h.day);
        screen_.write("(" + std::string(text) + ")\r\n");
    }

    // The new nodelist's name: from a packed nodediff's member.
    std::string output_for(std::size_t diff) const
    {
        Inside in = inside(diff);
        // The packed file's own extension is no day number, so the member's is used: both
        // NODEDIFF.194 and an archive holding it give NODELIST.194. A nodediff without a dot gives
        // a name that ends in a dot.
        const std::string dated = in.kind == Inside::MEMBER ? in.member : name(diff);
        std::string out = list_base_ + ".";
        if (dated.find('.') != std::string::npos)
            out += extension_of(dated);
        return out;
    }

    // Without C: the newest nodediff with the newest nodelist, or with the
    // newest one F leaves when it passes over an existing new nodelist.
    int ordinary_run(bool may_hint)
    {
        const Found newest_list = find_newest(list_base_);
        const Found diff = find_newest(diff_base_);
        if (!diff) {
            say("No files exist to update.\r\n(nothing matches " + diff_base_ + ".*)\r\n");
            return FAILURE;
        }
        const std::string output = output_for(*diff);
        const Found existing = find_exact(output);
        Found previous = newest_list;
        if (existing) {
            if (!force_)
                return report_existing(output);
            previous = find_newest(list_base_, output);
        }
        bool hint = may_hint && newest_list && (is_packed(*newest_list) || find_waiting(name(*newest_list)));
        return update_step(previous, *diff, existing, hint, true);
    }

    // One step with its nodediff and, when that nodediff fails it, each of
    // the others of its date that name the same list, in turn. `pairing`:
    // of the newest of one date, the first that names the list is taken.
    int update_step(Found previous, std::size_t diff, Found existing, bool hint, bool pairing)
    {
        std::vector<std::string> left;
        if (previous) {
            if (pairing && !names(diff, *previous))
                for (const std::string& other : candidates_for(diff, *previous))
                    if (names(find_named(other), *previous)) {
                        diff = find_named(other);
                        break;
                    }
            left = candidates_for(diff, *previous);
        }
        const std::string list = previous ? name(*previous) : "";
        retry_ = false;
        int status = update(previous, diff, output_for(diff), existing, hint, left.empty());
        for (std::size_t i = 0; status != SUCCESS && retry_ && !stopped_ && i < left.size(); ++i) {
            chatter("\r\n");
            retry_ = false;
            const std::size_t next = find_named(left[i]);
            const std::string output = output_for(next);
            const Found there = find_exact(output);
            if (there && !force_) {
                status = report_existing(output);
                break;
            }
            status = update(find_named(list), next, output, there, false, i + 1 == left.size());
        }
        return status;
    }

    void report_no_body()
    {
        if (!hushed_.empty())
            return;
        say("This nodelist file has no lines below its header.\r\n"
                      "Please check out the problem and correct it.\r\n");
    }

    void report_improper(std::uint16_t official, std::uint16_t actual)
    {
        if (!hushed_.empty())
            return;
        char text[160];
        std::snprintf(text, sizeof text,
                      "This nodelist file has an improper CRC.\r\nPlease check out the problem and correct "
                      "it.\r\n(Official CRC = %u / Actual CRC = %u)\r\n",
                      static_cast<unsigned>(official), static_cast<unsigned>(actual));
        say(text);
    }

    int report_existing(const std::string& output)
    {
        say(output + " already exists.\r\n\n");
        screen_.write("Use the \"-F\" option to force an update.\r\n");
        return FAILURE;
    }

    // One update from opening to clean-up. `hint`: a mismatch is followed by
    // the advice to catch up. `last`: no other nodediff is left to try, so an
    // improper list is kept as NAME.bad.
    int update(Found previous, std::size_t diff, const std::string& output, Found existing, bool hint, bool last)
    {
        // Under Q only the last nodediff tried shows why it failed.
        hushed_ = quiet_ && !last && previous ? name(diff) : "";
        int status = update_once(previous, diff, output, existing, hint, last);
        hushed_.clear();
        return status;
    }

    int update_once(Found previous, std::size_t diff, const std::string& output, Found existing, bool hint, bool last)
    {
        if (!previous) {
            report_could_not("open", list_base_ + ".*");
            return FAILURE;
        }
        const std::string list_name = name(*previous), diff_name = name(diff);
        for (std::size_t input : {*previous, diff}) {
            if (!opens(input)) {
                report_could_not("open", name(input));
                retry_ = input == diff;
                return FAILURE;
            }
            if (!unpacks(input)) {
                report_could_not("unpack", name(input));
                retry_ = input == diff;
                return FAILURE;
            }
        }
        const std::string old_bytes = content(*previous), diff_bytes = content(diff);
        LineReader diff_reader(diff_bytes);
        std::string first;
        diff_reader.read(first);
        DiffHeader h = read_diff_header(text_of(first));
        if (!names(diff, *previous)) {
            report_mismatch(diff_name, list_name);
            if (hint)
                screen_.write("\nUse the \"-C\" option to catch up through the waiting nodediffs.\r\n");
            return FAILURE;
        }
        if (existing && !can_replace(*existing, diff, output)) {
            report_could_not("create", output);
            return FAILURE;
        }
        name_files("Previous nodelist file... " + list_name + "\r\n Current nodediff file... " + diff_name +
                   "\r\nCreating nodelist file... " + output + "\r\n");

        MergeResult m = apply_commands(old_bytes, diff_reader, h.crc, &screen_, &keys_, quiet_, kept_rows_);
        if (m.end == MergeEnd::STOPPED)
            kept_rows_.clear();
        // After Esc the partial list is dropped; a list without nodes is
        // never made, nor one that has not the checksum it announces.
        if (m.end == MergeEnd::STOPPED) {
            stopped_ = true;
            return FAILURE;
        }
        retry_ = m.end != MergeEnd::MATCH;
        if (m.end == MergeEnd::EMPTY) {
            report_no_body();
            return FAILURE;
        }
        if (m.end == MergeEnd::IMPROPER) {
            report_improper(m.official_crc, m.actual_crc);
            if (last)
                keep_as_bad(output, m.made);
            return FAILURE;
        }
        if (existing)
            remove_entry(dir_[*existing].name);
        add_file(output, m.made);
        chatter(output + " created.\r\n");
        remove_bad(output);
        kept_rows_.clear();
        if (!keep_) {
            remove_entry(list_name);
            remove_entry(diff_name);
        }
        made_ = output;
        family_list_ = output;
        last_made_ = output;
        return SUCCESS;
    }

    // An improper list stands as NAME.bad, over an earlier one.
    void keep_as_bad(const std::string& output, const std::string& made)
    {
        const std::string bad = output + ".bad";
        if (find_named(bad) < dir_.size()) {
            if (dir_[find_named(bad)].directory) {
                screen_.write("Could not create " + bad + ".\r\n");
                return;
            }
            remove_entry(bad);
        }
        add_file(bad, made);
        screen_.write("(kept as " + bad + ")\r\n");
    }

    // A sound list of the name makes its improper one go.
    void remove_bad(const std::string& output)
    {
        const std::size_t bad = find_named(output + ".bad");
        if (bad < dir_.size() && !dir_[bad].directory)
            remove_entry(output + ".bad");
    }

    // With F, the new nodelist takes the place of the entry found under its
    // name: never of a directory or a link, nor of the nodediff itself, and never
    // when that entry is spelled otherwise and the new name, as spelled,
    // is taken as well.
    bool can_replace(std::size_t existing, std::size_t diff, const std::string& output) const
    {
        if (dir_[existing].directory || dir_[existing].link || existing == diff)
            return false;
        if (name(existing) == output)
            return true;
        return find_named(output) == dir_.size();
    }

    // With C: a packed newest nodelist is unpacked first; a plain one must
    // pass its own check (with F a failing one is passed over); with nothing
    // newer to apply, a sound one is up to date.
    int catch_up()
    {
        const Found newest = find_newest(list_base_);
        if (!newest)
            return ordinary_run(false);
        if (is_packed(*newest)) {
            int status = unpack(*newest);
            return status == SUCCESS ? chain() : status;
        }
        OwnVerdict verdict;
        if (!check(*newest, &verdict))
            return FAILURE;
        std::string base = name(*newest);
        if (!verdict.passes && (!force_ || !find_sound(&base))) {
            say(name(*newest) + " fails its own CRC check.\r\n");
            return FAILURE;
        }
        std::string stop, verb;
        const Found first = find_waiting(base, &stop, &verb);
        if (!stop.empty()) {
            report_could_not(verb, stop);
            return FAILURE;
        }
        if (first) {
            travelled_ = days_between(day_at(find_named(base)), day_at(*first));
            int status = catch_up_step(find_named(base), *first);
            return status == SUCCESS ? chain() : status;
        }
        // Another edition of the list's date that a waiting nodediff names
        // is the base then, unpacked first when packed.
        std::vector<std::size_t> editions;
        for (int packed = 0; packed < 2; ++packed)
            for (std::size_t i = 0; i < dir_.size(); ++i)
                if (is_family_member(name(i), list_base_) && name(i) != base && day_at(i).numbered &&
                    day_at(i).packed == (packed == 1) && same_date(day_at(i), day_at(find_named(base))))
                    editions.push_back(i);
        for (std::size_t e : editions) {
            const Found waiting = find_waiting(name(e), &stop, &verb);
            if (!stop.empty()) {
                report_could_not(verb, stop);
                return FAILURE;
            }
            if (!waiting)
                continue;
            if (is_packed(e)) {
                int status = unpack(e);
                return status == SUCCESS ? chain() : status;
            }
            travelled_ = days_between(day_at(e), day_at(*waiting));
            int status = catch_up_step(e, *waiting);
            return status == SUCCESS ? chain() : status;
        }
        if (verdict.passes) {
            const Found diff = find_newest(diff_base_);
            if (!diff || !is_newer(day_at(*diff), day_at(*newest))) {
                chatter(base + " is up to date.\r\n");
                family_list_ = base;
                return SUCCESS;
            }
        }
        return ordinary_run(false);
    }

    // The own check of a list on disk; false after the message when it
    // cannot be read as a list.
    bool check(std::size_t list, OwnVerdict* verdict)
    {
        if (!opens(list)) {
            report_could_not("open", name(list));
            return false;
        }
        if (!unpacks(list)) {
            report_could_not("unpack", name(list));
            return false;
        }
        *verdict = own_check(content(list));
        return true;
    }

    // The newest list older than `base` that passes its own check, in turn.
    bool find_sound(std::string* base)
    {
        // Bounds the walk, because "older" can lead round the year and back to a list already
        // tried.
        for (int turn = 0; turn < 64; ++turn) {
            const Day than = day_at(find_named(*base));
            Found older;
            for (std::size_t i = 0; i < dir_.size(); ++i) {
                if (!is_family_member(name(i), list_base_))
                    continue;
                const Day d = day_at(i);
                // Keeps entries that `than` is newer than, and of those the newest, so each turn
                // steps back by one list. `base` is changed even if the search fails in the end.
                if (!is_newer(than, d) || (older && !is_newer(d, day_at(*older))))
                    continue;
                older = i;
            }
            if (!older)
                return false;
            *base = name(*older);
            OwnVerdict v;
            if (!check(*older, &v))
                return false;
            if (v.passes)
                return true;
        }
        return false;
    }

    // Days forward from one day to a newer one, round the year's end.
    static int days_between(const Day& from, const Day& to)
    {
        // A plain % can be negative, hence the second round: from day 360 to day 5, -355 becomes
        // -355 + 366 = 11.
        return ((to.value - from.value) % 366 + 366) % 366;
    }

    // The steps after the first: each from the list the one before made,
    // until the chain would have come round a whole year.
    int chain()
    {
        for (;;) {
            const std::string base_name = made_;
            std::string stop, verb;
            Found next = find_waiting(base_name, &stop, &verb);
            if (!stop.empty()) {
                report_could_not(verb, stop);
                return FAILURE;
            }
            if (next) {
                travelled_ += days_between(day_at(find_named(base_name)), day_at(*next));
                if (travelled_ >= 366)
                    next.reset();
            }
            if (!next) {
                // Only a file is waiting: a directory or the like is passed over.
                const Found newest_diff = find_newest(diff_base_, "", true);
                const Found newest_list = find_newest(list_base_);
                if (newest_diff && is_newer(day_at(*newest_diff), day_at(*newest_list))) {
                    chatter("\r\n");
                    report_mismatch(name(*newest_diff), name(*newest_list));
                    return FAILURE;
                }
                return SUCCESS;
            }
            chatter("\r\n");
            int status = catch_up_step(find_named(base_name), *next);
            if (status != SUCCESS)
                return status;
        }
    }

    // The unpacking of a packed newest nodelist: its member byte for byte,
    // kept when it passes its own check; then the packed file, every older
    // numbered list and the numbered nodediffs of its day or older go.
    int unpack(std::size_t packed)
    {
        const std::string packed_name = name(packed);
        const Inside in = inside(packed);
        const std::string output = list_base_ + "." + extension_of(in.member);
        const Day day = day_at(packed);
        std::vector<std::string> old_files;
        for (std::size_t i = 0; i < dir_.size(); ++i)
            if (i != packed && is_family_member(name(i), list_base_) && !dir_[i].directory && day_at(i).numbered &&
                is_later(day, day_at(i)))
                old_files.push_back(name(i));
        if (list_base_ != diff_base_)
            for (std::size_t i = 0; i < dir_.size(); ++i) {
                const Day d = day_at(i);
                if (is_family_member(name(i), diff_base_) && !dir_[i].directory && d.numbered &&
                    (same_date(d, day) || is_later(day, d)))
                    old_files.push_back(name(i));
            }
        // A list under the new name stays, unless F lets the new one replace it.
        const Found existing = find_exact(output);
        if (existing && !force_)
            return report_existing(output);
        if (!in.unpacks) {
            report_could_not("unpack", packed_name);
            return FAILURE;
        }
        if (existing && !can_replace(*existing, dir_.size(), output)) {
            report_could_not("create", output);
            return FAILURE;
        }
        name_files("  Packed nodelist file... " + packed_name + "\r\nCreating nodelist file... " + output + "\r\n");
        chatter("Progress... ");
        const auto total = static_cast<std::int64_t>(in.bytes.size());
        std::int64_t written = 0, last_shown = -1;
        for (std::size_t at = 0; at < in.bytes.size(); at += 4096) {
            written += static_cast<std::int64_t>(std::min<std::size_t>(4096, in.bytes.size() - at));
            std::int64_t percent = std::min<std::int64_t>(99, written * 100 / total);
            if (percent != last_shown && !quiet_) {
                screen_.move_to_column(PERCENT_COLUMN);
                screen_.write(two_digit_percent(percent));
                last_shown = percent;
            }
            if (keys_.waiting() && keys_.take() == ESC) {
                if (quiet_)
                    say("Program terminated by user.\r\n");
                else
                    screen_.write("\r\n\nProgram terminated by user.\r\n");
                stopped_ = true;
                return FAILURE;
            }
        }
        if (!quiet_) {
            screen_.move_to_column(PERCENT_COLUMN);
            screen_.write("*DONE*\r\n\n");
        }
        const OwnVerdict v = own_check(in.bytes);
        if (!v.passes) {
            if (v.empty)
                report_no_body();
            else
                report_improper(v.official, v.actual);
            return FAILURE;
        }
        if (existing)
            remove_entry(dir_[*existing].name);
        add_file(output, in.bytes);
        chatter(output + " created.\r\n");
        remove_bad(output);
        family_list_ = output;
        kept_rows_.clear();
        last_made_ = output;
        if (!keep_) {
            remove_entry(packed_name);
            for (const std::string& old : old_files)
                if (find_named(old) < dir_.size())
                    remove_entry(old);
        }
        made_ = output;
        return SUCCESS;
    }

    int catch_up_step(std::size_t base, std::size_t diff)
    {
        const std::string output = output_for(diff);
        const Found existing = find_exact(output);
        if (existing && !force_)
            return report_existing(output);
        return update_step(base, diff, existing, false, false);
    }

    void remove_entry(const std::string& gone)
    {
        // The entry must exist. Indexes behind it move down by one, so those held by callers are
        // no longer valid.
        dir_.erase(dir_.begin() + static_cast<std::ptrdiff_t>(find_named(gone)));
    }

    // A new file's place in the directory is unknown: first or last.
    void add_file(const std::string& file, const std::string& bytes)
    {
        ModelEntry e{file, false, bytes};
        // Inserting at the front moves every existing index up by one. Where two days tie or the
        // day order goes in a circle, the place decides which file is found.
        if (placement_ == Placement::FIRST)
            dir_.insert(dir_.begin(), e);
        else
            dir_.push_back(e);
    }

    std::vector<ModelEntry> dir_;
    int travelled_ = 0;  // days a catching-up chain has moved on
    std::vector<std::string> args_;
    Keys keys_;
    Placement placement_;
    PlainScreen screen_;
    std::string err_;
    std::string list_base_ = "NODELIST";
    std::string diff_base_ = "NODEDIFF";
    bool catch_up_ = false, force_ = false, keep_ = false, quiet_ = false;
    bool stopped_ = false;  // Esc was taken
    std::string made_;  // the new nodelist of the last successful update
    std::string family_list_;  // the newest list the family made or found up to date
    bool retry_ = false;  // the update failed for its nodediff: another of its date may be tried
    std::string hushed_;  // the nodediff whose failure a quiet run does not show
    std::string last_made_;  // the family's last new list, for option X
    std::string kept_rows_;  // quiet: the rows naming the present step's files
    std::string command_;    // option X
    bool command_seen_ = false, command_named_ = false;
    std::set<std::string> notes_;
};

bool same_outcome(const ModelOutcome& a, const ModelOutcome& b)
{
    // Leaves out the notes, so a difference in them alone does not make a case order dependent.
    return a.status == b.status && a.out == b.out && a.err == b.err && a.files == b.files &&
           a.directories == b.directories;
}

} // namespace

// Bit by bit, highest bit first, with the polynomial 0x1021. From 0, the single byte 0x01 gives
// 0x1021. Passing in an earlier result continues it: the checksum of two parts in turn equals that
// of the parts joined.
std::uint16_t model_crc(const std::string& bytes, std::uint16_t crc)
{
    for (char ch : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            // The cast keeps bytes from 0x80 up from being sign-extended before the shift.
            bool in = ((static_cast<unsigned char>(ch) >> bit) & 1) != 0;
            bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (in != top)
                crc ^= 0x1021;
        }
    }
    return crc;
}

std::string model_normalize(const std::string& line)
{
    std::string text = text_of(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    text += "\r\n";
    return text;
}

std::string model_question_marks(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return text;
}

ModelOutcome model_run(const ModelCase& c)
{
    // Runs the case with new files put first and then last in the directory, as the real place is
    // unknown. The first outcome is returned, and it is marked when the second differs.
    ModelOutcome first = Run(c, Placement::FIRST).execute();
    ModelOutcome last = Run(c, Placement::LAST).execute();
    first.order_dependent = !same_outcome(first, last);
    first.notes.insert(last.notes.begin(), last.notes.end());
    return first;
}

ModelMerge model_merge(const std::string& old_list, const std::string& diff, int nodelist_day)
{
    ModelMerge m;
    LineReader reader(diff);
    std::string first;
    reader.read(first);
    DiffHeader h = read_diff_header(text_of(first));
    // The nodediff's first line is the list's own, edition and all.
    if (!h.has_colon || h.day != static_cast<std::int16_t>(nodelist_day) || old_list.empty() ||
        compared_form(text_of(first)) != compared_form(first_line_of(old_list)))
        return m;
    m.paired = true;
    MergeResult r = apply_commands(old_list, reader, h.crc, nullptr, nullptr);
    m.made = r.made;
    m.actual_crc = r.actual_crc;
    m.question_crc = r.question_crc;
    return m;
}

namespace {

// The body of a list as its own check takes it: after the first line, less
// a final 0x1A.
std::string body_of(const std::string& list, std::string* first)
{
    LineReader reader(list);
    reader.read(*first);
    std::string body = list.substr(first->size());
    if (!body.empty() && body.back() == '\x1a')
        body.pop_back();
    return body;
}

bool names_day(const std::string& first, int day)
{
    DiffHeader h = read_diff_header(text_of(first));
    return h.has_colon && h.day == static_cast<std::int16_t>(day);
}

} // namespace

std::string model_merged_form(const std::string& list)
{
    std::string first;
    LineReader lines(body_of(list, &first));
    std::string out = first;
    for (std::string piece; lines.read(piece);)
        out += model_normalize(piece);
    return out + '\x1a';
}

ModelMake model_make(const std::string& old_list, int old_day, const std::string& new_list, int new_day)
{
    std::string old_first, new_first;
    body_of(old_list, &old_first);
    if (!names_day(old_first, old_day))
        return ModelMake::OLD_NO_DAY;
    if (!own_check(old_list).passes)
        return ModelMake::OLD_FAILS;
    std::string body = body_of(new_list, &new_first);
    if (!names_day(new_first, new_day))
        return ModelMake::NEW_NO_DAY;
    if (!own_check(new_list).passes)
        return ModelMake::NEW_FAILS;
    // A piece of PIECE bytes without its LF, with more after it, is a line
    // the merge cuts.
    std::vector<std::string> pieces{new_first};
    LineReader lines(body);
    for (std::string piece; lines.read(piece);)
        pieces.push_back(piece);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].size() == PIECE && pieces[i].back() != '\n')
            return ModelMake::NEW_LONG_LINE;
    std::string merged_body;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        merged_body += model_normalize(pieces[i]);
    const std::string text = text_of(new_first);
    std::size_t colon = text.rfind(':');
    auto official = static_cast<std::uint16_t>(colon == std::string::npos ? 0 : decimal16(text.substr(colon + 1)));
    if (official != model_crc(merged_body) && official != model_crc(model_question_marks(merged_body)))
        return ModelMake::NOT_PROVEN;
    return ModelMake::MADE;
}
