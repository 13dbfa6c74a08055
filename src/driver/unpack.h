// Full nodelists: the own check of a list on disk, and the catching-up step
// that unpacks a packed newest nodelist.
#pragma once

#include "nodelist/own_check.h"

// Gives the family's file `name` (a packed one read as its member) its own
// check; FAILURE after a message when it cannot be opened, unpacked or read.
int check_nodelist(const char* name, OwnVerdict* verdict);

// Unpacks the packed newest nodelist `packed` as BASE.ddd, named
// after its member, byte for byte, keeping it only when it passes its own
// check. After that success (unless keep_files) deletes the packed file,
// the numbered nodelist that was newest among the others and every
// numbered nodediff of the new list's day or older. Returns the status.
int unpack_run(const char* packed);
