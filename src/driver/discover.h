// The searches: choosing the newest nodelist and nodediff of their
// families, the nodediff a catching-up step applies, and the entry under
// the new nodelist's name.
#pragma once

#include <cstring>

#include "driver/family.h"
#include "driver/report.h"
#include "driver/run_types.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/status.h"

// How a search of the current directory ended.
enum class Search { FOUND, NONE, NOT_READ, NOT_OPENED, NOT_UNPACKED };

// True when a search ended for a failure: the directory, or a file it had
// to look into, could not be read.
inline bool search_failed(Search s)
{
    return s == Search::NOT_READ || s == Search::NOT_OPENED || s == Search::NOT_UNPACKED;
}

// Puts in `found` the newest file of the family `base` among those that
// keep(entry, file) allows; when none is allowed or the directory cannot be
// read, `found` holds the family's pattern. A file whose first line could
// not be read cannot be placed: the search ends there, NOT_OPENED or
// NOT_READ with its name in `found` and its reason noted.
template <typename Keep>
Search find_newest_kept(Looks* looks, const char* base, char* found, Keep keep)
{
    char pattern[NAME_BUFFER_SIZE];
    char entry[NAME_BUFFER_SIZE];
    FamilyFile best{};
    bool any = false;
    family_pattern(pattern, base);
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile file = look_at(looks, entry);
        if (file.first_line_read != Opened::OPENED) {
            std::strcpy(found, entry);
            reason_clear();
            reason_note(file.why);
            return file.first_line_read == Opened::NOT_READ ? Search::NOT_READ : Search::NOT_OPENED;
        }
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
        return Search::NOT_READ;
    return any ? Search::FOUND : Search::NONE;
}

// Why the nodediff does not name the nodelist, for a " doesn't match "
// message; UNKNOWN when its first line cannot be read.
MismatchDays mismatch_days(Run& run, const char* nodediff, const char* nodelist);

// Puts in `found` the newest file of the family `base`, passing over
// entries that match the name `passed_over` (when given) and packed files of
// its day; when nothing matches or the directory cannot be read, `found`
// holds the family's pattern.
Search find_newest_of(Run& run, const char* base, char* found, const char* passed_over = nullptr);

// Puts in `found` the newest nodelist that `newer` replaces as the choice:
// the next older one. As find_newest_of otherwise.
Search find_older_nodelist(Run& run, const Options& o, const char* newer, char* found);

// The run's own searches: find_newest_of into the run's nodelist name, and
// into its nodediff name completing the output name with the chosen
// nodediff's extension.
Search find_nodelist(Run& run, const Options& o, const char* passed_over = nullptr);
Search find_nodediff(Run& run, const Options& o);

// Takes the named nodediff as the run's, as a search would have chosen it,
// and completes the output name with its extension (its member's, when
// packed).
void choose_nodediff(Run& run, const char* name);

// Finds the newest nodediff of the family that is newer than `nodelist`
// and whose first line names its day: the one a catching-up run applies
// next. FOUND with its name in found, NONE, NOT_READ when the directory or
// a candidate's first line could not be read, NOT_OPENED when a candidate
// could not be opened, or NOT_UNPACKED when a packed one could not be
// unpacked (found then names what).
Search find_waiting_nodediff(Run& run, const Options& o, const char* nodelist, char* found);

// The other nodediffs of the date of `tried` that may be merged with the
// nodelist in turn when it fails: those that name it, and those that cannot
// be read, which could; plain before packed, each in the directory's order.
struct Candidates {
    static constexpr int MOST = 16;
    char names[MOST][NAME_BUFFER_SIZE];
    int count = 0;
};
Search find_candidates(Run& run, const Options& o, const char* tried, const char* nodelist, Candidates* c,
                       char* failed);

// Finds another nodelist of the date of `list` (a re-issued edition, plain
// or packed) that a waiting nodediff names, plain before packed, each in the
// directory's order: FOUND with it in `edition` and the nodediff in
// `waiting`, NONE, or a failure as find_waiting_nodediff's (what failed then
// in `edition`).
Search find_reissued_edition(Run& run, const Options& o, const char* list, char* edition, char* waiting);

// True when a run with C would unpack or apply a nodediff at its first
// step: the newest nodelist is packed, or a nodediff names its day.
bool would_catch_up(Run& run, const Options& o);

// Files the search saw that go once an unpacked list stands.
struct OldFiles {
    struct Seen {
        char name[NAME_BUFFER_SIZE];
        FileId id;
        FamilyFile file;
    };
    // More waiting nodediffs than this are left for a later run to delete.
    static constexpr int MOST = 32;
    Seen seen[MOST];
    int count = 0;
};

// Notes in *old what the clean-up after unpacking the run's packed nodelist
// deletes besides the packed file: every other numbered nodelist older
// than the new list (a node that missed deliveries keeps none of the lists
// they supersede), and the numbered nodediffs of the new list's day or
// older. A failure (see search_failed), with what could not be read in
// `failed`, when a search was cut short.
Search find_superseded_files(Run& run, const Options& o, OldFiles* old, char* failed);

// Notes in *old the numbered nodediffs that are regular files or links the
// run may follow, those a newer list may supersede; none when the two
// families have one base. Fails as above.
Search note_nodediff_files(Run& run, const Options& o, OldFiles* old, char* failed);

// True when the nodediff's first line names the nodelist (see names_list).
bool names_list_file(Run& run, const char* nodediff, const char* nodelist);

// The existence test of the new nodelist: FOUND with the entry's own
// spelling in `entry`, NONE, or NOT_READ when the directory could not be
// read.
Search find_output(const Run& run, char* entry);
