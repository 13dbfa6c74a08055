// Choosing the newest nodelist and nodediff of their families.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/state.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/status.h"

// The day number of a file name: the decimal value at the start of its
// extension; 0 without a dot or when the extension starts with no digit.
std::int16_t day_number(const char* name);

// True when a file of day d should replace the current choice of day best:
// d is newer by less than 300 days, or older by more than 300 (the year has
// turned in between).
bool is_newer_day(std::int16_t d, std::int16_t best);

// What a file of a family stands for in the searches: a packed file with a
// member for its family has its member's day and counts as numbered.
struct FamilyFile {
    bool numbered;  // its extension starts with a digit, or it is packed with a member
    bool packed;    // a packed file with a member for its family
    std::int16_t day;
    char dated_name[NAME_BUFFER_SIZE];  // the member for a packed file, else the name
    Packed inside;  // what looking into it found
};

// Looks at the family's file `name` (opening it only when its extension
// starts with no digit). Within an update run, and the searches of a chain
// that chose its files, a file is looked into once: every search and its
// opening see it alike, even where a read fails once.
FamilyFile look_at(const char* name);

// Forgets what the looks into files found, as the run's state is put back.
void forget_looks();

// True when a file should replace the chosen one as the newest of their
// family: a numbered one always wins over an unnumbered one and never loses
// to one; between two of one kind the newer day wins, and of a plain and a
// packed file for one day, the plain one.
bool replaces_file(const FamilyFile& entry, const FamilyFile& chosen);

// replaces_file for two names, looked at.
bool replaces_choice(const char* entry, const char* chosen);

// The day number that counts for a family's file: its member's when packed.
std::int16_t family_day(const char* name);

// How a search of the current directory ended.
enum class Search { FOUND, NONE, UNREADABLE, UNOPENED, NOT_UNPACKED };

// Puts in `found` the newest file of the family `base` among those that
// keep(entry, file) allows; when none is allowed or the directory cannot be
// read, `found` holds the family's pattern.
template <typename Keep>
Search find_newest_kept(const char* base, char* found, Keep keep)
{
    char pattern[NAME_BUFFER_SIZE];
    char entry[NAME_BUFFER_SIZE];
    FamilyFile best{};
    bool any = false;
    family_pattern(pattern, base);
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile file = look_at(entry);
        if (!keep(entry, file) || (any && !replaces_file(file, best)))
            continue;
        std::strcpy(found, entry);
        best = file;
        any = true;
    }
    // A search cut short by a read error could have missed the newest.
    bool cut_short = find_entry_failed();
    if (cut_short || !any)
        std::strcpy(found, pattern);
    if (cut_short)
        return Search::UNREADABLE;
    return any ? Search::FOUND : Search::NONE;
}

// Puts in `found` the newest file of the family `base`, passing over
// entries that match the name `passed_over` (when given) and packed files of
// its day; when nothing matches or the directory cannot be read, `found`
// holds the family's pattern.
Search find_newest_of(const char* base, char* found, const char* passed_over = nullptr);

// Puts in `found` the newest nodelist that `newer` replaces as the choice:
// the next older one. As find_newest_of otherwise.
Search find_older_nodelist(const char* newer, char* found);

// The run's own searches: find_newest_of into nodelist_name, and into
// nodediff_name completing output_name with the chosen nodediff's extension.
Search find_nodelist(const char* passed_over = nullptr);
Search find_nodediff();

// Takes the named nodediff as the run's, as a search would have chosen it,
// and completes output_name with its extension (its member's, when packed).
void choose_nodediff(const char* name);
