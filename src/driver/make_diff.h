// Option M: a coordinator's nodediff, made from last issue's nodelist and
// this one's, and proven before it gets its name.
#pragma once

#include "driver/run_types.h"

// The lists and the nodediff base of option M.
struct MakeNames {
    const char* old_list = nullptr;  // the nodelist the nodediff applies to
    const char* new_list = nullptr;  // the nodelist it must give
    char base[BASE_BUFFER_SIZE] = "NODEDIFF";
};

// Writes BASE.ddd (ddd: the new list's day) that turns the old list into the
// new one, through the path a new nodelist takes: unseen until it is synced,
// merged with the old list in memory as a run would merge it and found to
// give the new list's body and checksum, then named (never over a file; with
// F over the one found under its name). Both lists must name their own day
// and pass their own check. Returns the exit status.
int make_nodediff(const MakeNames& names, const Options& o);
