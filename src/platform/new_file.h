// The new nodelist is written where no other program looks and gets its
// name only once it is complete and on disk. A run only ever names the file
// it wrote itself.
#pragma once

#include <cstddef>

#include "platform/descriptor.h"
#include "platform/entry.h"
#include "platform/stream.h"

// A dot, a base of eight, a host name of up to 64, a process id, eight
// random hex digits and ".new".
constexpr std::size_t HIDDEN_NAME_SIZE = 112;

// A new file and where it stands: unnamed, or under its hidden name.
struct NewFile {
    Stream stream;
    Descriptor held;  // holds the file's flock until it is named or dropped
    char hidden[HIDDEN_NAME_SIZE] = "";
    bool unnamed = false;     // the file has no name yet
    bool has_hidden = false;  // the file stands under the hidden name
    bool hidden_taken = false;  // every hidden name drawn was taken
    FileId own;               // the file, as it was made
    FileId published;         // the file once it has its name
};

// Creates the file for writing. Where the file system allows it, the file
// has no name until it is published; else it is written under a hidden name
// (a dot first, which no family search yields). Every run, locked or not,
// takes a hidden name of its own, ".BASE.HOST.PID.R.new" for the family
// with nodelist base `base` (R eight random hex digits, drawn again while
// the name is taken), and holds a flock on its file: so no file another
// user left or planted under any hidden name can stop it, and a locked run
// tells a living writer's file from a dead one's. SUCCESS, or FAILURE when
// it cannot be created or its identity cannot be taken (then nothing of it
// stays; `hidden_taken` when every hidden name drawn was taken).
int new_file_create(NewFile* f, const char* base, char* buffer);

// As soon as the lock of the family with nodelist base `base` is held:
// removes the hidden files earlier runs of the family left, wherever this
// run's user may: the fixed ".BASE.new" of older versions, those of this
// host whose process no longer exists, and any ".BASE.*.new" that is a
// regular file whose flock this run can take (no writer holds it).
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
    NOT_HIDDEN,   // every hidden name drawn for the unnamed file was taken; dropped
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
// still the file that was found. Then syncs the directory. `locked`: this
// run holds the family's lock, which lets it name the file by a rename once
// it sees the name free where the file system has no other way.
Publish new_file_publish(NewFile* f, const char* name, const Replacing* replacing, bool locked);

// Closes the complete, synced file and gives it `name` over whatever
// regular file or link stands there (never over a directory or another kind
// of entry), then syncs the directory; a name not synced is taken back.
Publish new_file_publish_over(NewFile* f, const char* name);

// Drops the file: closes it and removes its hidden name, if it has one.
void new_file_discard(NewFile* f);
