// Full nodelists: the own check of a list on disk, and the pieces of the
// catching-up step that unpacks a packed newest nodelist.
#pragma once

#include "driver/run_types.h"
#include "nodelist/own_check.h"

// Gives the family's file `name` (a packed one read as its member) its own
// check; FAILURE after a message when it cannot be opened, unpacked or read.
int check_nodelist(Run& run, const char* name, OwnVerdict* verdict);

// Takes the packed newest nodelist `packed` as the run's previous nodelist,
// and names the new one BASE.ddd after its member.
void choose_packed_nodelist(Run& run, const char* packed);

// Opens the packed nodelist as its member, noting which entry it was;
// FAILURE after a message.
int open_packed_nodelist(Run& run);

// Copies the member, byte for byte, to the new nodelist, with the
// percentage and one key test after each 4096 bytes; the verdict is the
// list's own check. Every end but a pass has its message.
Merge copy_member(Run& run);
