// The new nodelist is written where no other program looks and gets its
// name only once it is complete and on disk.
#pragma once

#include "platform/stream.h"

// Creates the file for writing: without a name in the current directory
// where the file system allows it, else under `hidden` (a name starting with
// a dot, which no family search yields). A file left under `hidden` by an
// earlier run that was killed is removed first. SUCCESS, or FAILURE when it
// cannot be created.
int new_file_create(Stream* s, const char* hidden, char* buffer);

// Gives the file the name `hidden` if it has none yet, then closes it.
// SUCCESS, or FAILURE when it could not be linked (and was closed and dropped); the close
// itself is the caller's to check in the stream's failed flag.
int new_file_close(Stream* s, const char* hidden);

// Moves the closed file from `hidden` to `name`: with `replace`, over what
// stands there (rename); otherwise only if nothing does (link, then the
// hidden name goes). SUCCESS, or FAILURE when it could not be done (the
// hidden name goes then too).
int new_file_place(const char* hidden, const char* name, bool replace);

// Drops a file that must never be seen: closes it and removes its hidden
// name, if it has one.
void new_file_discard(Stream* s, const char* hidden);

// Forces the current directory's entries to disk; SUCCESS or FAILURE.
int sync_directory();
