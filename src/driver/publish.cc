// Publishing the new nodelist and cleaning up after it.
#include "driver/publish.h"

#include <cstdio>
#include <cstring>

#include "driver/report.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "driver/wait.h"
#include "platform/lock.h"
#include "platform/new_file.h"
#include "platform/status.h"

namespace {

char new_buffer[STREAM_LINE_BUFFER_SIZE];  // lines are built in place

// A new list's name and ".bad".
constexpr std::size_t BAD_NAME_SIZE = NAME_BUFFER_SIZE + 4;

bool has_existing(const Run& run)
{
    return run.found.existing[0] != '\0';
}

// True when the directory lists an entry spelled exactly `name`.
bool listed_as(const char* name)
{
    char entry[NAME_BUFFER_SIZE];
    for (int more = find_entry_first(name, entry); more == SUCCESS; more = find_entry_next(entry))
        if (std::strcmp(entry, name) == 0)
            return true;
    return false;
}

// True when the new name and F's entry are one entry: spelled alike, or on
// a file system that folds case, where the new name finds an entry that
// the directory lists under another spelling. (Some such file systems give
// each spelling an inode number of its own, so numbers cannot tell.)
bool existing_is_new_name(const Run& run)
{
    FileId id;
    const char* output = run.names.output;
    return std::strcmp(run.found.existing, output) == 0 ||
           (look_up_entry(output, &id) != Entry::ABSENT && !listed_as(output));
}

// What F may replace: a regular file that is not the nodediff being read
// (the entry is that when both families share a base name). Spelled
// otherwise, nothing may stand under the new name itself, since the new
// file never replaces what it did not find.
bool can_replace(const Run& run)
{
    FileId id;
    if (look_up_entry(run.found.existing, &id) != Entry::REGULAR || !same_file(id, run.found.existing_id) ||
        same_file(id, run.found.diff_file_id))
        return false;
    return existing_is_new_name(run) || look_up_entry(run.names.output, &id) == Entry::ABSENT;
}

// Deletes a file the run is done with, unless another stands there now.
void remove_if_unchanged(const char* name, const FileId& id)
{
    FileId there;
    Entry entry = look_up_entry(name, &there);
    if (entry == Entry::ABSENT)
        return;
    if (entry != Entry::UNKNOWN && !same_file(there, id)) {
        report_changed(name);
        return;
    }
    // The new nodelist is complete and on disk by then, so a file that
    // stays is named but does not fail the run.
    switch (remove_entry(name)) {
    case Removal::REMOVED:
        report_deleted(name);
        break;
    case Removal::FAILED:
        report_could_not_delete(name);
        break;
    case Removal::GONE:
        break;
    }
}

// Where an improper list is kept: the new list's name and ".bad", which no
// search takes for a member of the family.
void bad_name_of(char* bad, const char* output)
{
    std::snprintf(bad, BAD_NAME_SIZE, "%s.bad", output);
}

// Keeps the improper list as NAME.bad, over an earlier one; F's entry stays
// as it is. The list is dropped when it cannot be named so, or when the file
// system cut the name back to NAME itself.
int keep_improper_list(Run& run)
{
    char bad[BAD_NAME_SIZE];
    bad_name_of(bad, run.names.output);
    // Kept apart, it is still a list of the network's, read as its list is.
    if (new_file_take_permissions(&run.new_list, run.found.old_list_permissions, Permissions{}) != SUCCESS) {
        new_file_discard(&run.new_list);
        report_improper_end(nullptr);
        report_could_not_create(bad);
        return FAILURE;
    }
    Publish published = new_file_publish_over(&run.new_list, bad);
    FileId there;
    if (published == Publish::DONE && look_up_entry(run.names.output, &there) != Entry::ABSENT &&
        same_file(there, run.new_list.published)) {
        remove_entry(bad);
        reason_clear();
        published = Publish::NOT_NAMED;
    }
    if (published != Publish::DONE) {
        report_improper_end(nullptr);
        report_could_not_create(published == Publish::NOT_HIDDEN ? run.new_list.hidden : bad);
        return FAILURE;
    }
    report_improper_end(bad);
    return FAILURE;
}

// After a sound list is named, an improper one kept under its name before
// has had its day.
void remove_bad_list(const char* output)
{
    char bad[BAD_NAME_SIZE];
    bad_name_of(bad, output);
    FileId id;
    Entry entry = look_up_entry(bad, &id);
    if (entry == Entry::REGULAR || entry == Entry::LINK)
        remove_if_unchanged(bad, id);
}

// Names the new nodelist: over F's entry when it is the new name, else as
// a new file, after which F's other spelling goes.
int name_new_list(Run& run, int result)
{
    bool in_place = has_existing(run) && existing_is_new_name(run);
    Replacing replacing{run.found.existing, run.found.existing_id};
    const char* output = run.names.output;
    // A list only its owner may read never becomes one anyone may read.
    if (new_file_take_permissions(&run.new_list, run.found.old_list_permissions, run.found.existing_permissions) !=
        SUCCESS) {
        new_file_discard(&run.new_list);
        report_could_not_create(output);
        return FAILURE;
    }
    Publish published = new_file_publish(&run.new_list, output, in_place ? &replacing : nullptr, run.locked);
    if (report_publish(published, run.new_list.hidden, output) != SUCCESS)
        return FAILURE;
    report_created(output, run.crc.official);
    if (has_existing(run) && !in_place)
        remove_if_unchanged(run.found.existing, run.found.existing_id);
    remove_bad_list(output);
    return result;
}

} // namespace

int publish_lock(const Options& o, Descriptor* held, bool* stopped)
{
    char pattern[NAME_BUFFER_SIZE];
    family_pattern(pattern, o.nodelist_base);
    Lock lock = lock_family(o.nodelist_base, held);
    if (lock == Lock::BUSY) {
        report_waiting(pattern);
        lock = wait_for_family(o.nodelist_base, held, stopped);
    }
    if (lock == Lock::HELD)
        new_file_remove_stale(o.nodelist_base);
    if (lock != Lock::BUSY)
        return SUCCESS;
    if (*stopped)
        report_wait_ended_by_user();
    else
        report_busy(pattern);
    return FAILURE;
}

void publish_note_existing(Run& run, const char* entry)
{
    std::strcpy(run.found.existing, entry);
    look_up_entry(run.found.existing, &run.found.existing_id);
}

int publish_create(Run& run, const Options& o)
{
    if (has_existing(run) && !can_replace(run)) {
        report_could_not_create(run.names.output);
        return FAILURE;
    }
    // A hidden name that stays taken is named itself, not the list it was for.
    if (new_file_create(&run.new_list, o.nodelist_base, new_buffer) != SUCCESS) {
        report_could_not_create(run.new_list.hidden_taken ? run.new_list.hidden : run.names.output);
        return FAILURE;
    }
    run.found.old_list_permissions = permissions_of(run.old_list.fd);
    if (has_existing(run))
        run.found.existing_permissions = permissions_of_entry(run.found.existing);
    return SUCCESS;
}

int publish_finish(Run& run, Merge end)
{
    int result = end == Merge::MATCHED ? SUCCESS : FAILURE;
    if (stream_is_open(&run.new_list.stream)) {
        // After Esc, as after a failure, F's entry stays as it was; so it
        // does after an improper list, which never takes the list's name.
        if (end == Merge::MATCHED)
            result = name_new_list(run, result);
        else if (end == Merge::IMPROPER && run.last_candidate)
            keep_improper_list(run);
        else
            new_file_discard(&run.new_list);
        if (end == Merge::IMPROPER && !run.last_candidate)
            report_improper_end(nullptr);
    }
    run.failed = result != SUCCESS;
    return result;
}

void publish_clean_up(const Run& run)
{
    if (run.failed)
        return;
    remove_if_unchanged(run.names.nodelist, run.found.old_list_id);
    if (run.found.read_nodediff)
        remove_if_unchanged(run.names.nodediff, run.found.diff_file_id);
}

void publish_remove(const char* name, const FileId& id)
{
    remove_if_unchanged(name, id);
}
