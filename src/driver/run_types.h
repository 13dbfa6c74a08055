// The run's types: what the command line sets, and the state of one update
// run. Each step of a family gets a fresh Run; nothing else resets anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/family.h"
#include "nodelist/crc16.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/new_file.h"
#include "platform/stream.h"

// A base name is at most eight characters.
constexpr std::size_t BASE_BUFFER_SIZE = 9;

// What the command line sets: filled by the argument parser, read-only
// afterwards. The options are shared by every family of the run; the bases
// are those of the family being updated.
struct Options {
    char nodelist_base[BASE_BUFFER_SIZE] = "NODELIST";
    char nodediff_base[BASE_BUFFER_SIZE] = "NODEDIFF";
    std::int16_t use_bios = 0;      // B
    std::int16_t catch_up = 0;      // C
    std::int16_t force_update = 0;  // F
    std::int16_t keep_files = 0;    // K
    std::int16_t quiet = 0;         // Q
    std::int16_t make_diff = 0;     // M
    const char* log = nullptr;      // L: the log's name ("" when none followed)
    const char* command = nullptr;  // X: run after a family's new list ("" when none followed)
};

// The names an update run works with.
struct RunNames {
    // Each holds a search pattern (BASE.*) until a search puts the chosen
    // entry's name there; output holds the nodelist base and a dot until
    // the nodediff's extension completes it.
    char nodelist[NAME_BUFFER_SIZE] = "";
    char nodediff[NAME_BUFFER_SIZE] = "";
    char output[NAME_BUFFER_SIZE] = "";
    // The newest nodelist as the search at the start of the run found it,
    // before option F passed anything over.
    char newest_nodelist[NAME_BUFFER_SIZE] = "";
    // A catching-up step names its previous nodelist: no search, not even
    // option F's, chooses another.
    bool nodelist_given = false;
};

// The new body's checksums, taken over its bytes as they go out: one of
// the bytes as written, and one with every byte from 0x80 up as "?". The
// second is the first until a line with such a byte is written
// (eight_bit), and only from the next buffer on is it taken apart.
struct Checksums {
    std::uint16_t official = 0;  // the one the new header announces
    std::uint16_t actual = 0;    // of the body as written, once the merge is done
    CrcStream written;
    std::uint16_t question = 0;
    bool eight_bit = false;
    bool apart = false;
    // Lines written, the header among them: the body below the file's first
    // line, which the list's own check reads, is empty at one or none.
    std::int64_t lines = 0;
    // The header went out without its line end; the bytes at the body's
    // start that a reader still takes for the first line, up to its LF.
    bool header_open = false;
    std::size_t glued = 0;

    // The body's checksum with bytes from 0x80 up taken as "?", once the
    // merge is done: the same as actual until such a byte has gone by.
    std::uint16_t with_question_marks() const { return apart ? question : actual; }
};

// What the publishing step found: with option F the entry under the new
// nodelist's name (perhaps spelled otherwise) that the new list replaces,
// and the files the two inputs were, which the clean-up compares.
struct Found {
    char existing[NAME_BUFFER_SIZE] = "";
    FileId existing_id;
    FileId old_list_id;
    FileId diff_file_id;
    bool read_nodediff = false;
    // The new list takes the previous list's permissions, none wider than
    // those of the entry F replaces.
    Permissions old_list_permissions;
    Permissions existing_permissions;
};

// How a merge or an unpacking left the new nodelist.
enum class Merge {
    MATCHED,   // complete and on disk, with the checksum its header announces
    IMPROPER,  // complete and on disk, marked as having another checksum
    STOPPED,   // ended by Esc: it must never be seen
    FAILED,    // a read or write failed: it must never be seen
};

// One update run of a family: a step of a catching-up chain, or the whole
// of an ordinary run.
struct Run {
    Run() = default;
    // A fresh run of the options' families: the names hold their search
    // patterns. `locked`: the family's lock is held.
    Run(const Options& options, bool locked);

    bool locked = false;
    RunNames names;
    Stream old_list;
    Stream diff_file;
    NewFile new_list;
    Checksums crc;
    Looks looks;
    Found found;
    std::int64_t diff_lines = 0;     // lines of the nodediff read by the merge, its first among them
    std::int64_t invalid_lines = 0;  // of them, those that were no command
    bool failed = false;  // every failure sets it, and then no old file goes
    bool stopped = false; // Esc ended it: the whole program ends
    // It failed for its nodediff (not read, or a merge that went wrong), so
    // another nodediff of the day may be tried with the same nodelist.
    bool retry = false;
    // An improper list is kept as NAME.bad only by the last nodediff tried.
    bool last_candidate = true;
};
