// Day numbers, the look into a family's files, and their first lines.
#include "driver/family.h"

#include <cstring>
#include <ctime>
#include <unistd.h>

#include "driver/report.h"
#include "nodelist/line.h"
#include "platform/ascii.h"
#include "platform/eintr.h"
#include "platform/decimal.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

// Day numbers this far apart or more are not compared as one year's.
constexpr int YEAR_TURN = 300;

// Where a nodediff's first line has its colon looked for, and the widths of
// the fields around it.
constexpr std::size_t HEADER_COLON_SPAN = 80;
constexpr std::size_t HEADER_DAY_WIDTH = 5;
constexpr std::size_t HEADER_CRC_WIDTH = 10;

// Years a first line may name: none before the first nodelists, none past
// next year by the clock.
constexpr int FIRST_YEAR = 1980;

char first_line_buffer[STREAM_READ_BUFFER_SIZE];  // a packed file's member, for its first line

// The last year a first line may name: next year by the clock.
int last_year()
{
    static int year = 0;
    if (year == 0) {
        std::time_t now = std::time(nullptr);
        std::tm t{};
        year = localtime_r(&now, &t) != nullptr ? t.tm_year + 1900 + 1 : 0;
    }
    return year;
}

// Reads the first line of the plain file open as fd into line: at most
// LINE_READ_MAX bytes, through its LF. Its length, or -1 when a read fails.
ssize_t read_first_piece(int fd, char* line)
{
    std::size_t n = 0;
    while (n < LINE_READ_MAX && std::memchr(line, '\n', n) == nullptr) {
        ssize_t got = retry_on_eintr([&] { return read(fd, line + n, LINE_READ_MAX - n); });
        if (got < 0) {
            reason_note_error(errno);
            return -1;
        }
        if (got == 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    const void* lf = std::memchr(line, '\n', n);
    if (lf != nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(lf) - line) + 1;
    line[n] = '\0';
    return static_cast<ssize_t>(n);
}

// True when `name` belongs to the family of `base`: BASE, or BASE and an
// extension.
bool of_family(const char* name, const char* base)
{
    std::size_t n = std::strlen(base);
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_upper(name[i]) != base[i])
            return false;
    return name[n] == '\0' || name[n] == '.';
}

// Reads the first line a numbered file stands for, and the year of its
// date: a nodelist's is its first line's; a nodediff's first line is that
// of the list it was made for, and its own date is the first from there on
// with its day number.
void read_date(Looks* looks, const char* name, FamilyFile* f)
{
    f->first_line[0] = '\0';
    reason_clear();
    if (f->packed) {
        Stream s;
        f->regular = true;
        Opened opened = open_family_file(&s, name, first_line_buffer);
        if (opened == Opened::OPENED) {
            f->has_first_line = stream_read_line(&s, f->first_line) > 0;
            // Damaged data are for the merge to find; a failed read is not.
            if (s.failed && !s.damaged)
                f->first_line_read = Opened::NOT_READ;
            if (s.failed)
                f->has_first_line = false;
            stream_close(&s);
        } else if (opened == Opened::NOT_READ || opened == Opened::NOT_OPENED) {
            f->first_line_read = opened;
        }
    } else {
        FileId id;
        int fd = open_entry(name, &id);
        f->regular = fd >= 0;
        if (fd >= 0) {
            ssize_t n = read_first_piece(fd, f->first_line);
            f->has_first_line = n > 0;
            if (n < 0)
                f->first_line_read = Opened::NOT_READ;
            close(fd);
        } else {
            // A refusal that no call caused (another user's link, a FIFO)
            // leaves a file without a date; a failed call leaves it unknown.
            f->first_line_read = Opened::NOT_OPENED;
        }
    }
    const char* why = reason_take();
    if (f->first_line_read != Opened::OPENED && why == nullptr)
        f->first_line_read = Opened::OPENED;
    if (f->first_line_read != Opened::OPENED)
        std::strcpy(f->why, why);
    if (!f->has_first_line) {
        f->first_line[0] = '\0';
        return;
    }
    first_line_text(f->first_line);
    f->year = header_year(f->first_line);
    if (f->year != 0 && looks->nodediff_base[0] != '\0' && of_family(name, looks->nodediff_base) &&
        f->day < parse_diff_header(f->first_line).day)
        ++f->year;
}

} // namespace

std::int16_t day_number(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? 0 : decimal_value(dot + 1);
}

bool is_newer_day(std::int16_t d, std::int16_t best)
{
    return (d > best && d - best < YEAR_TURN) || (d < best && best - d > YEAR_TURN);
}

void family_pattern(char* pattern, const char* base)
{
    std::strcpy(pattern, base);
    std::strcat(pattern, ".*");  // fits: a base is at most eight characters
}

FamilyFile look_at(Looks* looks, const char* name)
{
    // Other members of a family (NODELIST, NODELIST.ZIP, NODELIST.IDX) carry
    // no day of their own, unless they are packed with a member for it.
    FamilyFile f{has_numbered_extension(name), false, day_number(name), "", Packed::PLAIN, "", false, false, "",
                 Opened::OPENED, 0};
    std::strcpy(f.dated_name, name);
    FileId id;
    Entry entry = look_up_entry(name, &id);
    bool known = entry == Entry::REGULAR || entry == Entry::LINK || entry == Entry::OTHER;
    for (int i = 0; known && i < looks->count; ++i)
        if (std::strcmp(looks->looked[i].name, name) == 0 && same_file(looks->looked[i].id, id))
            return looks->looked[i].file;
    if (!f.numbered) {
        char member[NAME_BUFFER_SIZE];
        f.inside = packed_member(name, member);
        if (f.inside != Packed::MEMBER && f.inside != Packed::PLAIN)
            if (const char* why = reason_take())
                std::strcpy(f.why, why);
        if (f.inside == Packed::MEMBER) {
            std::strcpy(f.dated_name, member);
            f.numbered = f.packed = true;
            f.day = day_number(f.dated_name);
        }
    }
    // A numbered file is placed by its date, and paired by its first line.
    if (f.numbered && entry != Entry::OTHER)
        read_date(looks, name, &f);
    if (known && looks->count < Looks::MOST) {
        Looks::Looked& l = looks->looked[looks->count++];
        std::strcpy(l.name, name);
        l.id = id;
        l.file = f;
    }
    return f;
}

int header_year(const char* line)
{
    DiffHeader h = parse_diff_header(line);
    if (!h.has_colon)
        return 0;
    std::size_t colon = h.colon;
    std::size_t at = colon < HEADER_DAY_WIDTH ? 0 : colon - HEADER_DAY_WIDTH;
    // The issue day's digits, after the blanks and sign the conversion skips.
    while (at < colon && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r')))
        ++at;
    if (at < colon && (line[at] == '+' || line[at] == '-'))
        ++at;
    if (at >= colon || line[at] < '0' || line[at] > '9')
        return 0;
    const char* comma = nullptr;
    for (const char* p = line; p + 1 < line + at; ++p)
        if (p[0] == ',' && p[1] == ' ')
            comma = p;
    if (comma == nullptr)
        return 0;
    const char* digits = comma + 2;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return 0;
        year = year * 10 + (digits[i] - '0');
    }
    if (digits[4] == '\0' || (digits[4] >= '0' && digits[4] <= '9'))
        return 0;
    return year >= FIRST_YEAR && year <= last_year() ? year : 0;
}

bool is_newer_file(const FamilyFile& a, const FamilyFile& b)
{
    if (a.year != 0 && b.year != 0 && a.year != b.year)
        return a.year > b.year;
    return is_newer_day(a.day, b.day);
}

bool same_date(const FamilyFile& a, const FamilyFile& b)
{
    return a.day == b.day && (a.year == 0 || b.year == 0 || a.year == b.year);
}

bool replaces_file(const FamilyFile& entry, const FamilyFile& chosen)
{
    if (entry.numbered != chosen.numbered)
        return entry.numbered;
    if (same_date(entry, chosen))
        return chosen.packed && !entry.packed;
    return is_newer_file(entry, chosen);
}

bool replaces_choice(Looks* looks, const char* entry, const char* chosen)
{
    return replaces_file(look_at(looks, entry), look_at(looks, chosen));
}

std::int16_t family_day(Looks* looks, const char* name)
{
    return look_at(looks, name).day;
}

Opened open_as_looked(Looks* looks, Stream* s, const char* name, char* buffer, FileId* id)
{
    FileId own;
    if (id == nullptr)
        id = &own;
    const FamilyFile looked = look_at(looks, name);
    reason_clear();
    if (looked.why[0] != '\0')
        reason_note(looked.why);
    switch (looked.inside) {
    case Packed::PLAIN:
        return open_plain_file(s, name, buffer, id);
    case Packed::MEMBER:
        return open_family_file(s, name, buffer, id);
    case Packed::NO_MEMBER:
        return Opened::NOT_UNPACKED;
    case Packed::NOT_OPENED:
        return Opened::NOT_OPENED;
    case Packed::NOT_READ:
        break;
    }
    return Opened::NOT_READ;
}

int open_input(Looks* looks, Stream* s, const char* name, char* buffer, FileId* id)
{
    switch (open_as_looked(looks, s, name, buffer, id)) {
    case Opened::OPENED:
        return SUCCESS;
    case Opened::NOT_OPENED:
        // A pattern names no file: nothing was there to open.
        if (std::strchr(name, '*') != nullptr)
            reason_clear();
        report_could_not_open(name);
        break;
    case Opened::NOT_READ:
        report_could_not_read(name);
        break;
    case Opened::NOT_UNPACKED:
        report_could_not_unpack(name);
        break;
    }
    return FAILURE;
}

DiffHeader parse_diff_header(const char* line)
{
    DiffHeader h{false, 0, 0, 0};
    std::size_t span = strnlen(line, HEADER_COLON_SPAN);
    std::size_t colon = 0;
    for (std::size_t i = 0; i < span; ++i)
        if (line[i] == ':') {
            colon = i;
            h.has_colon = true;
        }
    if (!h.has_colon)
        return h;
    h.colon = colon;
    h.crc = static_cast<std::uint16_t>(decimal_value(line + colon + 1, HEADER_CRC_WIDTH));
    std::size_t width = colon < HEADER_DAY_WIDTH ? colon : HEADER_DAY_WIDTH;
    h.day = decimal_value(line + colon - width, width);
    return h;
}

bool header_names(Looks* looks, const DiffHeader& h, const char* nodelist)
{
    return h.has_colon && h.day == family_day(looks, nodelist);
}

void first_line_text(char* line)
{
    line[trimmed_length(line, std::strlen(line))] = '\0';
}

bool names_list(Looks* looks, const char* nodediff_first_line, const char* nodelist)
{
    FamilyFile list = look_at(looks, nodelist);
    return header_names(looks, parse_diff_header(nodediff_first_line), nodelist) && list.has_first_line &&
           std::strcmp(list.first_line, nodediff_first_line) == 0;
}

bool pairs_with(const char* diff_line, const char* list_line, int list_day, MismatchDays* days)
{
    DiffHeader h = parse_diff_header(diff_line);
    days->diff_day = h.day;
    days->list_day = list_day;
    if (!h.has_colon)
        days->why = MismatchDays::NO_DAY;
    else if (h.day != list_day)
        days->why = MismatchDays::OTHER_DAY;
    else if (list_line == nullptr)
        days->why = MismatchDays::NO_FIRST_LINE;
    else if (std::strcmp(diff_line, list_line) == 0)
        return true;
    else {
        days->diff_year = header_year(diff_line);
        days->list_year = header_year(list_line);
        bool other_year = days->diff_year != 0 && days->list_year != 0 && days->diff_year != days->list_year;
        days->why = other_year ? MismatchDays::OTHER_YEAR : MismatchDays::OTHER_EDITION;
    }
    return false;
}
