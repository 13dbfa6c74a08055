// The new nodelist's way to its name, and the old files' way out: one room
// for the lock, the checks of what option F may replace, naming or dropping
// the new nodelist at the end of a run, and the clean-up after a success.
#pragma once

#include "driver/apply.h"
#include "platform/entry.h"

// Takes the family's lock for the whole program: SUCCESS when it is held or
// cannot be had here (the run goes on without it), FAILURE after a message
// when another run holds it.
int publish_lock();

// Puts back what one update run notes.
void publish_start();

// With option F: the entry found under the new nodelist's name (perhaps
// spelled otherwise), which the new nodelist replaces at the end.
void publish_note_existing(const char* entry);

// Once the pairing holds: creates the new nodelist where no one sees it
// yet, and notes which entries the inputs were as they were opened (the
// nodediff's, when one is read). FAILURE after a message when F's entry
// cannot be replaced (not a regular file, or the nodediff itself) or the
// file cannot be made.
int publish_create(const FileId& old_list_entry, const FileId* diff_file_entry);

// Ends the run as the merge left the new nodelist: names it after a
// verdict, drops it after Esc or a failure, then after a success deletes the old files it read
// unless they are to be kept or are no longer those files. Returns the
// run's status; every failing run keeps the old files.
int publish_finish(Merge end);

// Deletes a file the run is done with but did not read, unless another file
// stands under its name than the one `id` names (which the search saw).
void publish_remove(const char* name, const FileId& id);
