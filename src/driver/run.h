// The program from its entry to its exit status.
#pragma once

// Shows the banner, reads the command line and runs the update; returns the
// exit status: SUCCESS when the new nodelist was written and verified,
// else FAILURE.
int splicer_main(int argc, char** argv);

// Finds, opens and merges, then closes; after a success, removes the old
// files unless keep_files is set (every failure sets it). Takes `nodediff`
// and `nodelist` when given instead of the newest (no search, not even
// option F's, then chooses another nodelist). Returns the exit status.
int update_run(const char* nodediff = nullptr, const char* nodelist = nullptr);
