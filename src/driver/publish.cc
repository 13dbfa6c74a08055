// Publishing the new nodelist and cleaning up after it.
#include "driver/publish.h"

#include <cstring>

#include "console/console.h"
#include "driver/report.h"
#include "driver/state.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/lock.h"
#include "platform/new_file.h"
#include "platform/status.h"

namespace {

char new_buffer[STREAM_LINE_BUFFER_SIZE];  // lines are built in place

bool locked = false;

// F's entry under the new name, as the existence test found it.
char existing[NAME_BUFFER_SIZE];
FileId existing_id;

// The files the run read, for the clean-up's comparison.
FileId old_list_id;
FileId diff_file_id;
bool read_nodediff = false;

bool has_existing()
{
    return existing[0] != '\0';
}

bool is_new_name(const char* entry)
{
    return std::strcmp(entry, output_name) == 0;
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
bool existing_is_new_name()
{
    FileId id;
    return is_new_name(existing) || (look_up_entry(output_name, &id) != Entry::ABSENT && !listed_as(output_name));
}

// What F may replace: a regular file that is not the nodediff being read
// (the entry is that when both families share a base name). Spelled
// otherwise, nothing may stand under the new name itself, since the new
// file never replaces what it did not find.
bool can_replace()
{
    FileId id;
    if (look_up_entry(existing, &id) != Entry::REGULAR || !same_file(id, existing_id) ||
        same_file(id, diff_file_id))
        return false;
    return existing_is_new_name() || look_up_entry(output_name, &id) == Entry::ABSENT;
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
    if (remove_entry(name) == Removal::FAILED)
        report_could_not_do(name, "delete ");
}

// Names the new nodelist: over F's entry when it is the new name, else as
// a new file, after which F's other spelling goes.
int name_new_list(int result)
{
    bool in_place = has_existing() && existing_is_new_name();
    Replacing replacing{existing, existing_id};
    switch (new_file_publish(&new_list, output_name, in_place ? &replacing : nullptr)) {
    case Publish::DONE:
        break;
    case Publish::NOT_NAMED:
        report_could_not(output_name, true);
        return FAILURE;
    case Publish::NOT_WRITTEN:
    case Publish::NOT_SYNCED:
        report_could_not_do(output_name, "write ");
        return FAILURE;
    }
    if (result == SUCCESS) {
        color_puts_name(ATTR_YELLOW, output_name);
        color_puts(ATTR_CYAN, " created.\r\n");
    }
    if (has_existing() && !in_place)
        remove_if_unchanged(existing, existing_id);
    return result;
}

} // namespace

int publish_lock()
{
    Lock lock = lock_family(nodelist_base);
    locked = lock == Lock::HELD;
    if (lock != Lock::BUSY)
        return SUCCESS;
    char pattern[NAME_BUFFER_SIZE];
    family_pattern(pattern, nodelist_base);
    report_busy(pattern);
    return FAILURE;
}

void publish_start()
{
    existing[0] = '\0';
    existing_id = old_list_id = diff_file_id = FileId{};
    read_nodediff = false;
}

void publish_note_existing(const char* entry)
{
    std::strcpy(existing, entry);
    look_up_entry(existing, &existing_id);
}

int publish_create(const FileId& old_list_entry, const FileId* diff_file_entry)
{
    old_list_id = old_list_entry;
    read_nodediff = diff_file_entry != nullptr;
    if (read_nodediff)
        diff_file_id = *diff_file_entry;
    if ((has_existing() && !can_replace()) || new_file_create(&new_list, nodelist_base, locked, new_buffer) != SUCCESS) {
        report_could_not(output_name, true);
        return FAILURE;
    }
    return SUCCESS;
}

int publish_finish(Merge end)
{
    int result = end == Merge::MATCHED ? SUCCESS : FAILURE;
    if (stream_is_open(&new_list)) {
        // After Esc, as after a failure, F's entry stays as it was.
        if (end == Merge::FAILED || end == Merge::STOPPED)
            new_file_discard(&new_list);
        else
            result = name_new_list(result);
    }
    if (result != SUCCESS) {
        keep_files = 1;
        return result;
    }
    if (!keep_files) {
        remove_if_unchanged(nodelist_name, old_list_id);
        if (read_nodediff)
            remove_if_unchanged(nodediff_name, diff_file_id);
    }
    return result;
}

void publish_remove(const char* name, const FileId& id)
{
    remove_if_unchanged(name, id);
}
