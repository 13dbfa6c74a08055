// Opening the three files and checking that the nodediff fits the nodelist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/discover.h"

// What the nodediff's first line says of the nodelist it was made for.
struct DiffHeader {
    bool has_colon;        // a colon among the first 80 characters
    std::int16_t day;      // the issue day just before that colon
    std::uint16_t crc;     // the checksum just after it
};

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
// or a candidate's first line could not be read, or UNOPENED when a
// candidate could not be opened (found then names what).
Search find_waiting_nodediff(const char* nodelist, char* found);
