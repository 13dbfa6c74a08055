// Opening the three files and checking that the nodediff fits the nodelist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/discover.h"
#include "platform/packed.h"
#include "platform/stream.h"

// What the nodediff's first line says of the nodelist it was made for.
struct DiffHeader {
    bool has_colon;        // a colon among the first 80 characters
    std::int16_t day;      // the issue day just before that colon
    std::uint16_t crc;     // the checksum just after it
};

// Opens a family's file for reading as the searches saw it: a plain one as
// it is, a packed one as its member (see open_family_file); a packed file
// without a member for its family cannot be unpacked, and one that could not
// be looked into could not be read.
// The entry's identity, taken as it is opened, goes to *id when given.
Opened open_as_looked(Stream* s, const char* name, char* buffer, FileId* id = nullptr);

// The same, saying "Could not open NAME.", "Could not read NAME." or "Could
// not unpack NAME." when it fails.
int open_input(Stream* s, const char* name, char* buffer, FileId* id = nullptr);

// Reads the fields of a nodediff's first line.
DiffHeader parse_diff_header(const char* line);

// Refuses an existing new nodelist (with option F, passes over it and marks
// it for replacing), opens the previous nodelist and the nodediff, checks
// their pairing, creates the new nodelist where no one sees it yet and names
// all three on the screen. SUCCESS when all is ready; FAILURE after a message. Streams
// opened before a failure stay open.
int open_files();

// Reads the nodediff's first line and checks that it names the previous
// nodelist's day; sets official_crc from it. SUCCESS, or FAILURE after a message.
int check_pairing();

// Finds the newest nodediff of the family that is newer than `nodelist`
// and whose first line names its day: the one a catching-up run applies
// next. FOUND with its name in found, NONE, UNREADABLE when the directory
// or a candidate's first line could not be read, UNOPENED when a
// candidate could not be opened, or NOT_UNPACKED when a packed one could not
// be unpacked (found then names what).
Search find_waiting_nodediff(const char* nodelist, char* found);
