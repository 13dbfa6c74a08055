// Publishing the new nodelist and cleaning up after it.
#include "driver/publish.h"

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

// Names the new nodelist: over F's entry when it is the new name, else as
// a new file, after which F's other spelling goes.
int name_new_list(Run& run, int result)
{
    bool in_place = has_existing(run) && existing_is_new_name(run);
    Replacing replacing{run.found.existing, run.found.existing_id};
    const char* output = run.names.output;
    switch (new_file_publish(&run.new_list, output, in_place ? &replacing : nullptr, run.locked)) {
    case Publish::DONE:
        break;
    case Publish::NOT_NAMED:
        report_could_not_create(output);
        return FAILURE;
    case Publish::NOT_WRITTEN:
    case Publish::NOT_SYNCED:
        report_could_not_write(output);
        return FAILURE;
    }
    if (result == SUCCESS)
        report_created(output, run.crc.official);
    if (has_existing(run) && !in_place)
        remove_if_unchanged(run.found.existing, run.found.existing_id);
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
    if ((has_existing(run) && !can_replace(run)) ||
        new_file_create(&run.new_list, o.nodelist_base, run.locked, new_buffer) != SUCCESS) {
        report_could_not_create(run.names.output);
        return FAILURE;
    }
    return SUCCESS;
}

int publish_finish(Run& run, Merge end)
{
    int result = end == Merge::MATCHED ? SUCCESS : FAILURE;
    if (stream_is_open(&run.new_list.stream)) {
        // After Esc, as after a failure, F's entry stays as it was.
        if (end == Merge::FAILED || end == Merge::STOPPED)
            new_file_discard(&run.new_list);
        else
            result = name_new_list(run, result);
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
