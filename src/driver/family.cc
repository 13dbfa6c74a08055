// Day numbers, the look into a family's files, and their first lines.
#include "driver/family.h"

#include <cstring>

#include "driver/report.h"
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
    FamilyFile f{has_numbered_extension(name), false, day_number(name), "", Packed::PLAIN, ""};
    std::strcpy(f.dated_name, name);
    if (f.numbered)
        return f;
    FileId id;
    Entry entry = look_up_entry(name, &id);
    bool known = entry == Entry::REGULAR || entry == Entry::LINK || entry == Entry::OTHER;
    for (int i = 0; known && i < looks->count; ++i)
        if (std::strcmp(looks->looked[i].name, name) == 0 && same_file(looks->looked[i].id, id))
            return looks->looked[i].file;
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
    if (known && looks->count < Looks::MOST) {
        Looks::Looked& l = looks->looked[looks->count++];
        std::strcpy(l.name, name);
        l.id = id;
        l.file = f;
    }
    return f;
}

bool replaces_file(const FamilyFile& entry, const FamilyFile& chosen)
{
    if (entry.numbered != chosen.numbered)
        return entry.numbered;
    if (entry.day == chosen.day)
        return chosen.packed && !entry.packed;
    return is_newer_day(entry.day, chosen.day);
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
    DiffHeader h{false, 0, 0};
    std::size_t span = strnlen(line, HEADER_COLON_SPAN);
    std::size_t colon = 0;
    for (std::size_t i = 0; i < span; ++i)
        if (line[i] == ':') {
            colon = i;
            h.has_colon = true;
        }
    if (!h.has_colon)
        return h;
    h.crc = static_cast<std::uint16_t>(decimal_value(line + colon + 1, HEADER_CRC_WIDTH));
    std::size_t width = colon < HEADER_DAY_WIDTH ? colon : HEADER_DAY_WIDTH;
    h.day = decimal_value(line + colon - width, width);
    return h;
}

bool header_names(Looks* looks, const DiffHeader& h, const char* nodelist)
{
    return h.has_colon && h.day == family_day(looks, nodelist);
}
