// Directory entries by name: what stands there, which file it is, and
// removing it. The program compares files by identity before it replaces or
// deletes anything, so that another program's file is never touched.
#pragma once

#include <cstdint>

#include "platform/stream.h"

// What identifies a file on its file system.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

bool same_file(const FileId& a, const FileId& b);

// What stands under a name, looked at without following a symbolic link.
enum class Entry { REGULAR, LINK, OTHER, ABSENT, UNKNOWN };

// Looks at the entry `name`; sets *id unless it is ABSENT or UNKNOWN (the
// look failed for another reason than its absence).
Entry look_up_entry(const char* name, FileId* id);

// Opens a family's entry for reading and returns its descriptor: a regular
// file, or the one a symbolic link names when the link belongs to this
// program's user or to root (another user who may write the directory must
// not make a run read a file of its user's elsewhere). *id is the entry's
// identity, taken as it is opened: the file's, or the link's own. -1 when
// it cannot be opened, is no regular file, or its identity cannot be taken.
// Opening cannot hang on a FIFO.
int open_entry(const char* name, FileId* id);

// Opens the file `path` names for appending, made (mode 0644) when absent:
// the file, or what a link of this program's user or of root names, never
// what another user's link names. Opening cannot hang on a FIFO, and a file
// that is not regular (a terminal, a pipe) is written without blocking. -1
// otherwise, with the reason noted when a call failed.
int open_to_append(const char* path);

// The file an open stream reads or writes; false when it cannot be told.
bool stream_file_id(const Stream* s, FileId* id);

// How a removal ended: the name went, was gone already, or stays.
enum class Removal { REMOVED, GONE, FAILED };

Removal remove_entry(const char* name);
