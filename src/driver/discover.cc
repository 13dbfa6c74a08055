// Newest-of-family search by the day numbers in the extensions.
#include "driver/discover.h"

#include <cstring>

#include "driver/state.h"
#include "platform/decimal.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/status.h"

namespace {

// Day numbers this far apart or more are not compared as one year's.
constexpr int YEAR_TURN = 300;

// What looking into files found during this update run, by name and file.
struct Looked {
    char name[NAME_BUFFER_SIZE];
    FileId id;
    FamilyFile file;
};
// More files of other extensions than this are looked into at each search.
constexpr int MOST_LOOKED = 16;
Looked looked[MOST_LOOKED];
int looked_count = 0;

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

void forget_looks()
{
    looked_count = 0;
}

FamilyFile look_at(const char* name)
{
    // Other members of a family (NODELIST, NODELIST.ZIP, NODELIST.IDX) carry
    // no day of their own, unless they are packed with a member for it.
    FamilyFile f{has_numbered_extension(name), false, day_number(name), "", Packed::PLAIN};
    std::strcpy(f.dated_name, name);
    if (f.numbered)
        return f;
    FileId id;
    Entry entry = look_up_entry(name, &id);
    bool known = entry == Entry::REGULAR || entry == Entry::LINK || entry == Entry::OTHER;
    for (int i = 0; known && i < looked_count; ++i)
        if (std::strcmp(looked[i].name, name) == 0 && same_file(looked[i].id, id))
            return looked[i].file;
    char member[NAME_BUFFER_SIZE];
    f.inside = packed_member(name, member);
    if (f.inside == Packed::MEMBER) {
        std::strcpy(f.dated_name, member);
        f.numbered = f.packed = true;
        f.day = day_number(f.dated_name);
    }
    if (known && looked_count < MOST_LOOKED) {
        Looked& l = looked[looked_count++];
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

bool replaces_choice(const char* entry, const char* chosen)
{
    return replaces_file(look_at(entry), look_at(chosen));
}

std::int16_t family_day(const char* name)
{
    return look_at(name).day;
}

Search find_newest_of(const char* base, char* found, const char* passed_over)
{
    return find_newest_kept(base, found, [passed_over](const char* entry, const FamilyFile& file) {
        return passed_over == nullptr ||
               (!entry_matches(passed_over, entry) && !(file.packed && file.day == day_number(passed_over)));
    });
}

Search find_older_nodelist(const char* newer, char* found)
{
    FamilyFile than = look_at(newer);
    return find_newest_kept(nodelist_base, found,
                            [&than](const char*, const FamilyFile& file) { return replaces_file(than, file); });
}

Search find_nodelist(const char* passed_over)
{
    return find_newest_of(nodelist_base, nodelist_name, passed_over);
}

Search find_nodediff()
{
    Search found = find_newest_of(nodediff_base, nodediff_name);
    if (found == Search::FOUND)
        choose_nodediff(nodediff_name);
    return found;
}

void choose_nodediff(const char* name)
{
    if (name != nodediff_name)
        std::strcpy(nodediff_name, name);
    FamilyFile f = look_at(nodediff_name);
    if (const char* dot = std::strrchr(f.dated_name, '.'))
        std::strcat(output_name, dot + 1);  // fits: base, dot and at most three
}
