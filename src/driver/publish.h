// The new nodelist's way to its name, and the old files' way out: the
// family's lock, what option F may replace, naming or dropping the new
// nodelist at the end of a run, and the clean-up after a success.
//
// The new nodelist is published in these steps, so that nothing half-made
// ever stands under its name and the old files go only once it is safe:
//  1. created without a name (O_TMPFILE), or under a hidden one where the
//     file system cannot (publish_create);
//  2. written by the merge or the unpacking;
//  3. flushed and
//  4. synced to disk (by the step that wrote it);
//  5. closed and checked to be the run's own file under its hidden name;
//  6. named: linked (never over a file), or renamed over the entry F
//     replaces while it is still that entry;
//  7. the directory synced, and only then " created." (publish_finish);
//  8. the old files deleted, each only while it is still the file that was
//     read (publish_clean_up).
#pragma once

#include "driver/run_types.h"
#include "platform/descriptor.h"
#include "platform/entry.h"

// Takes the family's lock for a whole run, chain and all, and once it is
// held removes the hidden files killed runs left: SUCCESS with the lock in
// *held when it is had, SUCCESS with *held closed when it cannot be
// had here (the run goes on without it), FAILURE after a message when
// another run holds it still after the wait (see wait_for_family), or Esc
// ended the wait (*stopped is then set).
int publish_lock(const Options& o, Descriptor* held, bool* stopped);

// With option F: notes the entry found under the new nodelist's name
// (perhaps spelled otherwise), which the new nodelist replaces at the end.
void publish_note_existing(Run& run, const char* entry);

// Once the pairing holds: creates the new nodelist where no one sees it
// yet. FAILURE after a message when F's entry cannot be replaced (not a
// regular file, or the nodediff itself) or the file cannot be made.
int publish_create(Run& run, const Options& o);

// Ends the run as the merge left the new nodelist: names it after a
// verdict, drops it after Esc or a failure. Returns the run's status; a failing run is marked
// failed, so that it keeps the old files.
int publish_finish(Run& run, Merge end);

// After a success, deletes the old files the run read unless they are no
// longer those files.
void publish_clean_up(const Run& run);

// Deletes a file the run is done with but did not read, unless another file
// stands under its name than the one `id` names (which the search saw).
void publish_remove(const char* name, const FileId& id);
