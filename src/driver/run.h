// The program from its entry to its exit status.
#pragma once

// Shows the banner, reads the command line and runs the update; returns the
// exit status: 0 when the new nodelist was written and verified, else 1.
int splicer_main(int argc, char** argv);

// Shows the usage text and ends the program with status 1.
[[noreturn]] void show_syntax();

// Finds, opens and merges, then closes; after a success, removes the old
// files unless keep_files is set (every failure sets it). Takes `nodediff`
// when given instead of the newest. Returns the exit status.
int update_run(const char* nodediff = nullptr);

// Repeats the update run while a nodediff waits that names the newest
// nodelist's day; an empty line separates the runs, and the first failure
// ends the chain. Without such a nodediff at the start, the ordinary run.
// Returns the exit status.
int catch_up_run();

// Closes the three streams and, when the merge left the new nodelist
// complete, gives it its name and syncs the directory; a file that is not
// complete is dropped. Returns `result`, or FAILURE after a message when
// naming the new nodelist failed.
int close_files(int result);
