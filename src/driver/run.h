// The program from its entry to its exit status.
#pragma once

#include "driver/run_types.h"

// Shows the banner, reads the command line and updates each family it names
// (one pair of bases after another, or one base for both), in order;
// returns the exit status: SUCCESS when every family's new nodelist was
// written and verified (or, with C, is up to date), else FAILURE.
int splicer_main(int argc, char** argv);

// Updates the options' family: takes its lock, then runs the chain (with
// C) or one update run, and gives the lock back. Returns the exit status.
int run_family(const Options& o);

// True when Esc ended the last family's update: no other family follows.
bool run_stopped();
