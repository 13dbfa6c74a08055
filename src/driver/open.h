// Opening the two inputs of a merge and checking that the nodediff fits
// the nodelist.
#pragma once

#include "driver/run_types.h"

// Opens the previous nodelist and the nodediff, noting which entries they
// were as they were opened. SUCCESS, or FAILURE after a message; a stream
// opened before a failure stays open.
int open_inputs(Run& run);

// Reads the nodediff's first line and checks that it names the previous
// nodelist's day; sets the official checksum from it. SUCCESS, or FAILURE
// after a message ("Could not read", or the mismatch).
int check_pairing(Run& run);
