// A command run after a new nodelist: the shell with the list's name as $1.
#pragma once

// How the command ended.
struct CommandEnd {
    bool started = false;  // false: it could not be run; the reason is noted
    bool signaled = false; // ended by signal `code`, else exited with status `code`
    int code = 0;
};

// Runs `/bin/sh -c COMMAND sh NAME` in the current directory and waits for
// it: SPLICER_NODELIST=NAME in its environment, standard input from
// /dev/null, standard output and error shared with this program, every
// signal at its default and no other descriptor open.
CommandEnd run_command(const char* command, const char* name);
