// The program from its entry to its exit status.
#pragma once

#include "driver/run_types.h"

// Shows the banner, reads the command line and runs the update; returns the
// exit status: SUCCESS when the new nodelist was written and verified,
// else FAILURE.
int splicer_main(int argc, char** argv);

// Updates the options' family: takes its lock, then runs the chain (with
// C) or one update run, and gives the lock back. Returns the exit status.
int run_family(const Options& o);
