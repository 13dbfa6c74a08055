// Newest-of-family searches by the day numbers in the extensions.
#include "driver/discover.h"

#include <cstring>

#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/status.h"

namespace {

char candidate_buffer[STREAM_READ_BUFFER_SIZE];  // a waiting nodediff's first line

// Whether a nodediff's first line names the nodelist's day. A directory or
// other entry that is no file names none; a file that cannot be opened is
// NOT_OPENED, a packed one that cannot be unpacked NOT_UNPACKED, and one
// whose first line cannot be read NOT_READ, since any might be the one.
Search names_nodelist(Run& run, const char* nodediff, const char* nodelist)
{
    Stream s;
    switch (open_as_looked(&run.looks, &s, nodediff, candidate_buffer)) {
    case Opened::OPENED:
        break;
    case Opened::NOT_OPENED: {
        FileId id;
        Entry entry = look_up_entry(nodediff, &id);
        return entry == Entry::OTHER || entry == Entry::ABSENT ? Search::NONE : Search::NOT_OPENED;
    }
    case Opened::NOT_READ:
        return Search::NOT_READ;
    case Opened::NOT_UNPACKED:
        return Search::NOT_UNPACKED;
    }
    char line[LINE_BUFFER_SIZE] = "";
    stream_read_line(&s, line);
    bool failed = s.failed;
    stream_close(&s);
    if (failed)
        return Search::NOT_READ;
    return header_names(&run.looks, parse_diff_header(line), nodelist) ? Search::FOUND : Search::NONE;
}

} // namespace

MismatchDays mismatch_days(Run& run, const char* nodediff, const char* nodelist)
{
    MismatchDays days;
    Stream s;
    if (open_as_looked(&run.looks, &s, nodediff, candidate_buffer) != Opened::OPENED)
        return days;
    char line[LINE_BUFFER_SIZE] = "";
    stream_read_line(&s, line);
    days.known = !s.failed;
    stream_close(&s);
    DiffHeader h = parse_diff_header(line);
    days.names_day = h.has_colon;
    days.diff_day = h.day;
    days.list_day = family_day(&run.looks, nodelist);
    return days;
}

namespace {

void note_seen(OldFiles* old, const char* name)
{
    if (old->count == OldFiles::MOST)
        return;
    OldFiles::Seen& s = old->seen[old->count];
    Entry entry = look_up_entry(name, &s.id);
    if (entry == Entry::REGULAR || entry == Entry::LINK) {
        std::strcpy(s.name, name);
        ++old->count;
    }
}

} // namespace

Search find_newest_of(Run& run, const char* base, char* found, const char* passed_over)
{
    return find_newest_kept(&run.looks, base, found, [passed_over](const char* entry, const FamilyFile& file) {
        return passed_over == nullptr ||
               (!entry_matches(passed_over, entry) && !(file.packed && file.day == day_number(passed_over)));
    });
}

Search find_older_nodelist(Run& run, const Options& o, const char* newer, char* found)
{
    FamilyFile than = look_at(&run.looks, newer);
    return find_newest_kept(&run.looks, o.nodelist_base, found,
                            [&than](const char*, const FamilyFile& file) { return replaces_file(than, file); });
}

Search find_nodelist(Run& run, const Options& o, const char* passed_over)
{
    return find_newest_of(run, o.nodelist_base, run.names.nodelist, passed_over);
}

Search find_nodediff(Run& run, const Options& o)
{
    Search found = find_newest_of(run, o.nodediff_base, run.names.nodediff);
    if (found == Search::FOUND)
        choose_nodediff(run, run.names.nodediff);
    return found;
}

void choose_nodediff(Run& run, const char* name)
{
    if (name != run.names.nodediff)
        std::strcpy(run.names.nodediff, name);
    FamilyFile f = look_at(&run.looks, run.names.nodediff);
    if (const char* dot = std::strrchr(f.dated_name, '.'))
        std::strcat(run.names.output, dot + 1);  // fits: base, dot and at most three
}

Search find_waiting_nodediff(Run& run, const Options& o, const char* nodelist, char* found)
{
    char pattern[NAME_BUFFER_SIZE];
    family_pattern(pattern, o.nodediff_base);
    // Reading a first line mid-enumeration is safe: opening a file starts no
    // second enumeration.
    char entry[NAME_BUFFER_SIZE];
    bool any = false;
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        if (!replaces_choice(&run.looks, entry, nodelist) || (any && !replaces_choice(&run.looks, entry, found)))
            continue;
        Search named = names_nodelist(run, entry, nodelist);
        if (named == Search::NOT_READ || named == Search::NOT_OPENED || named == Search::NOT_UNPACKED) {
            std::strcpy(found, entry);
            return named;
        }
        if (named == Search::FOUND) {
            std::strcpy(found, entry);
            any = true;
        }
    }
    // A search cut short could have missed the one that fits.
    if (find_entry_failed()) {
        std::strcpy(found, pattern);
        return Search::NOT_READ;
    }
    return any ? Search::FOUND : Search::NONE;
}

bool would_catch_up(Run& run, const Options& o)
{
    char waiting[NAME_BUFFER_SIZE];
    return look_at(&run.looks, run.names.newest_nodelist).packed ||
           find_waiting_nodediff(run, o, run.names.newest_nodelist, waiting) == Search::FOUND;
}

namespace {

// Notes in *old the numbered files of the family `base` that keep(entry,
// day) takes. FAILURE, with the family's pattern in `pattern`, when the
// search was cut short.
template <typename Keep>
int note_family(Run& run, const char* base, OldFiles* old, char* pattern, Keep keep)
{
    char entry[NAME_BUFFER_SIZE];
    family_pattern(pattern, base);
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile f = look_at(&run.looks, entry);
        if (f.numbered && keep(entry, f.day))
            note_seen(old, entry);
    }
    return find_entry_failed() ? FAILURE : SUCCESS;
}

} // namespace

int find_superseded_files(Run& run, const Options& o, OldFiles* old, char* pattern)
{
    std::int16_t day = look_at(&run.looks, run.names.nodelist).day;
    const char* packed = run.names.nodelist;
    if (note_family(run, o.nodelist_base, old, pattern, [day, packed](const char* entry, std::int16_t d) {
            return is_newer_day(day, d) && std::strcmp(entry, packed) != 0;
        }) != SUCCESS)
        return FAILURE;
    // One base for both families: which are nodediffs cannot be told.
    if (std::strcmp(o.nodelist_base, o.nodediff_base) == 0)
        return SUCCESS;
    return note_family(run, o.nodediff_base, old, pattern,
                       [day](const char*, std::int16_t d) { return d == day || is_newer_day(day, d); });
}

Search find_output(const Run& run, char* entry)
{
    if (find_entry_first(run.names.output, entry) == SUCCESS)
        return Search::FOUND;
    return find_entry_failed() ? Search::NOT_READ : Search::NONE;
}
