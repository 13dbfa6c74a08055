// A family's files (BASE.*): their day numbers, what a packed one stands for,
// which of two is the newer, and reading one as the searches saw it.
#pragma once

#include <cstdint>

#include "driver/report.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/reason.h"
#include "platform/stream.h"

// The day number of a file name: the decimal value at the start of its
// extension; 0 without a dot or when the extension starts with no digit.
std::int16_t day_number(const char* name);

// True when a file of day d should replace the current choice of day best:
// d is newer by less than 300 days, or older by more than 300 (the year has
// turned in between).
bool is_newer_day(std::int16_t d, std::int16_t best);

// Writes the search pattern of a family, BASE.*, to pattern.
void family_pattern(char* pattern, const char* base);

// What a file of a family stands for in the searches: a packed file with a
// member for its family has its member's day and counts as numbered.
struct FamilyFile {
    bool numbered;  // its extension starts with a digit, or it is packed with a member
    bool packed;    // a packed file with a member for its family
    std::int16_t day;
    char dated_name[NAME_BUFFER_SIZE];  // the member for a packed file, else the name
    Packed inside;  // what looking into it found
    char why[REASON_SIZE];  // why the look failed or found no member, for the message that says so later
    // A numbered file's first line (a packed file's member's), as the line
    // reader gives it with its line end and trailing blanks dropped; none
    // when it could not be opened or read, or is empty.
    bool regular;        // it opened as a regular file, itself or through a link it may follow
    bool has_first_line;
    char first_line[LINE_BUFFER_SIZE];
    // NOT_OPENED or NOT_READ when a call failed on the way to its first
    // line (the reason in why): the searches cannot place it.
    Opened first_line_read;
    // The year of its date, 0 when it has none: a day number has no year,
    // but a first line names one.
    int year;
};

// What looking into files found during one update run, by name and file.
struct Looks {
    struct Looked {
        char name[NAME_BUFFER_SIZE];
        FileId id;
        FamilyFile file;
    };
    // More files than this are looked into again at each search.
    static constexpr int MOST = 64;
    Looked looked[MOST];
    int count = 0;
    // The nodediff family's base, when it is not the nodelist family's: its
    // files take their year from the list they were made for.
    char nodediff_base[NAME_BUFFER_SIZE] = "";
};

// Looks at the family's file `name`: into it when its extension starts
// with no digit, and at the first line it stands for when it is numbered.
// Within an update run, and the searches of a chain that chose its files,
// a file is looked into once: every search and its opening see it alike,
// even where a read fails once.
FamilyFile look_at(Looks* looks, const char* name);

// The year a first line names: the four digits after its last ", " before
// the issue day's digits, followed by a non-digit, from 1980 to next year;
// 0 when it names none.
int header_year(const char* line);

// True when the numbered file a is newer than b: by their dates when both
// have one and their years differ, else by their days.
bool is_newer_file(const FamilyFile& a, const FamilyFile& b);

// True when the two numbered files are of one date: one day, and not two
// years.
bool same_date(const FamilyFile& a, const FamilyFile& b);

// True when a file should replace the chosen one as the newest of their
// family: a numbered one always wins over an unnumbered one and never loses
// to one; between two of one kind the newer (by date, see is_newer_file)
// wins, and of a plain and a packed file for one date, the plain one.
bool replaces_file(const FamilyFile& entry, const FamilyFile& chosen);

// replaces_file for two names, looked at.
bool replaces_choice(Looks* looks, const char* entry, const char* chosen);

// The day number that counts for a family's file: its member's when packed.
std::int16_t family_day(Looks* looks, const char* name);

// Opens a family's file for reading as the searches saw it: a plain one as
// it is, a packed one as its member (see open_family_file); a packed file
// without a member for its family cannot be unpacked, and one that could not
// be looked into could not be read. The entry's identity, taken as it is
// opened, goes to *id when given.
Opened open_as_looked(Looks* looks, Stream* s, const char* name, char* buffer, FileId* id = nullptr);

// The same, saying "Could not open NAME.", "Could not read NAME." or "Could
// not unpack NAME." when it fails. SUCCESS or FAILURE.
int open_input(Looks* looks, Stream* s, const char* name, char* buffer, FileId* id = nullptr);

// What a nodediff's first line says of the nodelist it was made for.
struct DiffHeader {
    bool has_colon;        // a colon among the first 80 characters
    std::size_t colon;     // where
    std::int16_t day;      // the issue day just before that colon
    std::uint16_t crc;     // the checksum just after it
};

// Reads the fields of a nodediff's first line.
DiffHeader parse_diff_header(const char* line);

// True when a nodediff's first line names the nodelist's day; one without
// the colon names no nodelist.
bool header_names(Looks* looks, const DiffHeader& h, const char* nodelist);

// A first line as the pairing compares it: the line end and trailing blanks
// dropped, in place (the text already ends at a NUL).
void first_line_text(char* line);

// True when the nodediff's first line names the nodelist: it names its day,
// and it is the nodelist's first line, edition and all.
bool names_list(Looks* looks, const char* nodediff_first_line, const char* nodelist);

// True when the nodediff's first line `diff_line` names the nodelist of day
// `list_day` whose first line is `list_line` (nullptr when it has none):
// it names that day, and it is that line, as first_line_text leaves both.
// Else *days says why not.
bool pairs_with(const char* diff_line, const char* list_line, int list_day, MismatchDays* days);
