// The program from its entry to its exit status.
#pragma once

// Shows the banner, reads the command line and runs the update; returns the
// exit status: 0 when the new nodelist was written and verified, else 1.
int splicer_main(int argc, char** argv);

// Shows the usage text and ends the program with status 1.
[[noreturn]] void show_syntax();

// Finds, opens and merges, then closes; returns the exit status.
int update_run();

// Closes the three streams and, unless keep_files is set, deletes the
// previous nodelist and the nodediff. 1 when the new nodelist could not be
// closed (nothing is deleted then), else 0.
int close_files();
