// Newest-of-family searches by the day numbers in the extensions.
#include "driver/discover.h"

#include <cstring>
#include <initializer_list>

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
    // The look at the file has its first line already.
    const FamilyFile looked = look_at(&run.looks, nodediff);
    if (looked.has_first_line)
        return names_list(&run.looks, looked.first_line, nodelist) ? Search::FOUND : Search::NONE;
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
    first_line_text(line);
    return names_list(&run.looks, line, nodelist) ? Search::FOUND : Search::NONE;
}

// A file whose first line could not be read when it was looked at: the
// search that meets it ends with its name in `failed` and its reason.
Search look_failure(const FamilyFile& f, const char* name, char* failed)
{
    std::strcpy(failed, name);
    reason_clear();
    reason_note(f.why);
    return f.first_line_read == Opened::NOT_READ ? Search::NOT_READ : Search::NOT_OPENED;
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
    bool failed = s.failed;
    stream_close(&s);
    if (failed)
        return days;
    first_line_text(line);
    FamilyFile list = look_at(&run.looks, nodelist);
    pairs_with(line, list.has_first_line ? list.first_line : nullptr, list.day, &days);
    return days;
}

namespace {

void note_seen(OldFiles* old, const char* name, const FamilyFile& f)
{
    if (old->count == OldFiles::MOST)
        return;
    OldFiles::Seen& s = old->seen[old->count];
    s.file = f;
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
    char stop[NAME_BUFFER_SIZE];
    Search stopped = Search::NONE;
    bool any = false;
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        const FamilyFile f = look_at(&run.looks, entry);
        if (f.first_line_read != Opened::OPENED)
            return look_failure(f, entry, found);
        if (!replaces_choice(&run.looks, entry, nodelist))
            continue;
        Search named = names_nodelist(run, entry, nodelist);
        // One that cannot be read could be the one: the newest such is kept.
        if (search_failed(named) && (stopped == Search::NONE || replaces_choice(&run.looks, entry, stop))) {
            std::strcpy(stop, entry);
            stopped = named;
        }
        if (named == Search::FOUND && (!any || replaces_choice(&run.looks, entry, found))) {
            std::strcpy(found, entry);
            any = true;
        }
    }
    // A search cut short could have missed the one that fits.
    if (find_entry_failed()) {
        std::strcpy(found, pattern);
        return Search::NOT_READ;
    }
    // Only one newer than every readable one that fits stops the search; one
    // of the same date is a candidate after it.
    if (stopped != Search::NONE &&
        (!any || is_newer_file(look_at(&run.looks, stop), look_at(&run.looks, found)))) {
        std::strcpy(found, stop);
        return names_nodelist(run, stop, nodelist);  // again, for the reason it notes
    }
    return any ? Search::FOUND : Search::NONE;
}

Search find_candidates(Run& run, const Options& o, const char* tried, const char* nodelist, Candidates* c,
                       char* failed)
{
    // Plain files first, then packed ones, each in the directory's order.
    Candidates packed;
    c->count = 0;
    char pattern[NAME_BUFFER_SIZE];
    char entry[NAME_BUFFER_SIZE];
    family_pattern(pattern, o.nodediff_base);
    const FamilyFile first = look_at(&run.looks, tried);
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile f = look_at(&run.looks, entry);
        if (f.first_line_read != Opened::OPENED)
            return look_failure(f, entry, failed);
        Candidates* to = f.packed ? &packed : c;
        if (!f.numbered || !same_date(f, first) || std::strcmp(entry, tried) == 0 || to->count == Candidates::MOST)
            continue;
        Search named = names_nodelist(run, entry, nodelist);
        if (named == Search::FOUND || search_failed(named))
            std::strcpy(to->names[to->count++], entry);
    }
    for (int i = 0; i < packed.count && c->count < Candidates::MOST; ++i)
        std::strcpy(c->names[c->count++], packed.names[i]);
    if (find_entry_failed()) {
        std::strcpy(failed, pattern);
        return Search::NOT_READ;
    }
    return Search::FOUND;
}

Search find_reissued_edition(Run& run, const Options& o, const char* list, char* edition, char* waiting)
{
    char pattern[NAME_BUFFER_SIZE];
    char entry[NAME_BUFFER_SIZE];
    family_pattern(pattern, o.nodelist_base);
    const FamilyFile base = look_at(&run.looks, list);
    // The editions of the date: plain ones first, then packed ones.
    Candidates plain, packed;
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile f = look_at(&run.looks, entry);
        if (f.first_line_read != Opened::OPENED)
            return look_failure(f, entry, edition);
        Candidates* to = f.packed ? &packed : &plain;
        if (f.numbered && same_date(f, base) && std::strcmp(entry, list) != 0 && to->count < Candidates::MOST)
            std::strcpy(to->names[to->count++], entry);
    }
    if (find_entry_failed()) {
        std::strcpy(edition, pattern);
        return Search::NOT_READ;
    }
    for (const Candidates* c : {&plain, &packed})
        for (int i = 0; i < c->count; ++i) {
            Search s = find_waiting_nodediff(run, o, c->names[i], waiting);
            if (s == Search::FOUND)
                std::strcpy(edition, c->names[i]);
            if (s != Search::NONE)
                return s == Search::FOUND ? s : (std::strcpy(edition, waiting), s);
        }
    return Search::NONE;
}

bool would_catch_up(Run& run, const Options& o)
{
    char waiting[NAME_BUFFER_SIZE];
    return look_at(&run.looks, run.names.newest_nodelist).packed ||
           find_waiting_nodediff(run, o, run.names.newest_nodelist, waiting) == Search::FOUND;
}

namespace {

// Notes in *old the numbered files of the family `base` that keep(entry,
// file) takes. A failure, with the family's pattern or the file that could
// not be looked into in `failed`, when the search was cut short.
template <typename Keep>
Search note_family(Run& run, const char* base, OldFiles* old, char* failed, Keep keep)
{
    char entry[NAME_BUFFER_SIZE];
    family_pattern(failed, base);
    for (int more = find_entry_first(failed, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile f = look_at(&run.looks, entry);
        if (f.first_line_read != Opened::OPENED)
            return look_failure(f, entry, failed);
        if (f.numbered && keep(entry, f))
            note_seen(old, entry, f);
    }
    return find_entry_failed() ? Search::NOT_READ : Search::FOUND;
}

} // namespace

Search find_superseded_files(Run& run, const Options& o, OldFiles* old, char* failed)
{
    const FamilyFile list = look_at(&run.looks, run.names.nodelist);
    const char* packed = run.names.nodelist;
    Search lists = note_family(run, o.nodelist_base, old, failed, [&list, packed](const char* entry, const FamilyFile& f) {
        return is_newer_file(list, f) && std::strcmp(entry, packed) != 0;
    });
    // One base for both families: which are nodediffs cannot be told.
    if (search_failed(lists) || std::strcmp(o.nodelist_base, o.nodediff_base) == 0)
        return lists;
    return note_family(run, o.nodediff_base, old, failed, [&list](const char*, const FamilyFile& f) {
        return same_date(f, list) || is_newer_file(list, f);
    });
}

Search note_nodediff_files(Run& run, const Options& o, OldFiles* old, char* failed)
{
    old->count = 0;
    if (std::strcmp(o.nodelist_base, o.nodediff_base) == 0)
        return Search::FOUND;
    return note_family(run, o.nodediff_base, old, failed, [](const char*, const FamilyFile& f) { return f.regular; });
}

bool names_list_file(Run& run, const char* nodediff, const char* nodelist)
{
    return names_nodelist(run, nodediff, nodelist) == Search::FOUND;
}

Search find_output(const Run& run, char* entry)
{
    if (find_entry_first(run.names.output, entry) == SUCCESS)
        return Search::FOUND;
    return find_entry_failed() ? Search::NOT_READ : Search::NONE;
}
