// The new nodelist is written where no other program looks and gets its
// name only once it is complete and on disk. A run only ever names the file
// it wrote itself.
#pragma once

#include <cstddef>

#include "platform/entry.h"
#include "platform/stream.h"

// A dot, a base of eight, a host name of up to 64, a process id and ".new".
constexpr std::size_t HIDDEN_NAME_SIZE = 104;

// A new file and where it stands: unnamed, or under its hidden name.
struct NewFile {
    Stream stream;
    char hidden[HIDDEN_NAME_SIZE] = "";
    bool unnamed = false;     // the file has no name yet
    bool has_hidden = false;  // the file stands under the hidden name
    FileId own;               // the file, as it was made
    FileId published;         // the file once it has its name
};

// Creates the file for writing. Where the file system allows it, the file
// has no name until it is published; else it is written under a hidden name
// (a dot first, which no family search yields). `locked`: this run holds
// the lock of the family with nodelist base `base`, so the hidden name
// ".BASE.new" is its own and a file a killed run left there is removed;
// unlocked, the hidden name carries the host name and process id, and no
// other file is removed. SUCCESS, or FAILURE when it cannot be created or
// its identity cannot be taken (then nothing of it stays).
int new_file_create(NewFile* f, const char* base, bool locked, char* buffer);

// As soon as the lock of the family with nodelist base `base` is held:
// removes the hidden files killed runs of the family left, ".BASE.new" and
// those of unlocked runs of this host whose process no longer exists.
// Another host's, or a living process's, stay.
void new_file_remove_stale(const char* base);

// The permission bits, owner and group a new file takes from another.
struct Permissions {
    unsigned mode = 0;  // the permission bits alone
    long owner = -1;
    long group = -1;
    bool known = false;
};

// The permissions of the file open as fd; unknown when fstat fails.
Permissions permissions_of(int fd);

// The permissions of the entry `name` itself, not followed; unknown when
// it cannot be looked at.
Permissions permissions_of_entry(const char* name);

// Gives the new file, made readable by its owner alone, the bits `from`
// has (read and write only, and none wider than `limit`'s when that is
// known), and its group, and for a run as root its owner too; where the
// group cannot be set, its bits are no wider than the others'. Where the
// bits cannot be set (FAT), SUCCESS still when the file's are no wider;
// else FAILURE with the reason noted.
int new_file_take_permissions(NewFile* f, const Permissions& from, const Permissions& limit);

// How publishing ended, and where it failed.
enum class Publish {
    DONE,
    NOT_WRITTEN,  // the close failed; the file is dropped
    NOT_NAMED,    // the name was taken or naming failed; the file is dropped
    NOT_SYNCED,   // the directory sync failed; a new name is taken back
};

// An entry the new file is to replace: its name as it was found (on a file
// system that folds case, another spelling of the new name) and its file.
struct Replacing {
    const char* entry;
    FileId id;
};

// Closes the complete, synced file and gives it `name`: never over a file
// that stands there, or, with `replacing`, over that entry provided it is
// still the file that was found. Then syncs the directory. `locked` as for
// new_file_create.
Publish new_file_publish(NewFile* f, const char* name, const Replacing* replacing, bool locked);

// Closes the complete, synced file and gives it `name` over whatever
// regular file or link stands there (never over a directory or another kind
// of entry), then syncs the directory; a name not synced is taken back.
Publish new_file_publish_over(NewFile* f, const char* name);

// Drops the file: closes it and removes its hidden name, if it has one.
void new_file_discard(NewFile* f);
