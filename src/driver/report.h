// Everything a run says on the console, each message worded once and
// named for what it says.
#pragma once

#include <cstdint>

#include "platform/new_file.h"
#include "platform/stream.h"

// From now on only what goes wrong is shown (option Q): not the banner,
// the rows that name the files, the progress row, the verdicts of a success
// or the empty lines between runs; the other messages each start a row of
// their own.
void report_set_quiet();

// While a nodediff that another of its day may stand in for is tried under
// Q, what says it failed (it cannot be opened, read or unpacked, its merge
// is improper or has no nodes) is logged but not shown: only the last one
// tried shows its failure. nullptr ends it.
void report_hush_failures_of(const char* nodediff);

// The log (option L): opened at the start, with a "begin" line that names
// the directory, and ended with the status. Every message below that says
// what was done or what failed also goes to the log as one line. A log that
// cannot be opened or written is said once, and the run goes on without it.
void report_log_open(const char* name, const char* directory);
void report_log_end(int status);

// Log lines only: an old file deleted, or kept by option K.
void report_deleted(const char* name);
void report_kept(const char* name);

// The banner every run starts with, unless quiet.
void report_banner();

// The usage text.
void report_usage();

// The one line --version writes.
void report_version();

// "Could not VERB NAME.", one for each thing that can fail with a file.
void report_could_not_open(const char* name);
void report_could_not_read(const char* name);
void report_could_not_unpack(const char* name);
void report_could_not_create(const char* name);
void report_could_not_write(const char* name);
void report_could_not_delete(const char* name);

// Says that reading the stream's file `name` failed: "Could not unpack"
// where a packed file's data made no sense, else "Could not read".
void report_read_failure(const char* name, const Stream& s);

// Says that the family has no nodediff at all: nothing matches `pattern`.
void report_no_files(const char* pattern);

// Says that the new nodelist exists already, and how to make it again.
void report_exists(const char* name);

// Why a nodediff's first line does not name the nodelist: the days, the
// years or the editions they are of. UNKNOWN when the line cannot be read.
struct MismatchDays {
    enum Why { UNKNOWN, NO_DAY, OTHER_DAY, NO_FIRST_LINE, OTHER_YEAR, OTHER_EDITION } why = UNKNOWN;
    int diff_day = 0;
    int list_day = 0;
    int diff_year = 0;
    int list_year = 0;
};

// Says that the nodediff doesn't match the nodelist, and the days.
void report_mismatch(const char* nodediff, const char* nodelist, const MismatchDays& days);

// Follows a mismatch when catching up would get further.
void report_catch_up_hint();

// Says that another run is updating the family of the pattern.
void report_busy(const char* pattern);

// Names the three files of a merge.
void report_merge_files(const char* nodelist, const char* nodediff, const char* output);

// Names the packed nodelist and the list unpacked from it.
void report_unpack_files(const char* packed, const char* output);

// The progress row: "Progress... " and the percentage of `total` bytes,
// redrawn only when it changes.
struct Progress {
    std::int64_t total;
    std::int64_t next_change = 0;
    void start();  // the row's label
    void show(std::int64_t written);
};

// The percentage shown for `written` bytes of a `total`-byte previous
// nodelist: truncated, never above 99, and 0 when the nodelist is empty.
int progress_percent(std::int64_t written, std::int64_t total);

// The fewest bytes written at which the percentage is `percent` or more;
// INT64_MAX when it never gets there.
std::int64_t progress_reaches(int percent, std::int64_t total);

// The merge's `count`-th invalid line, line `line` of `nodediff`. Where the
// rows go to a file or a pipe, and in the log, only the first
// MOST_INVALID_SHOWN are told, so that a small hostile nodediff cannot fill
// a disk; on a terminal every one is shown.
constexpr std::int64_t MOST_INVALID_SHOWN = 10;
void report_invalid_line(std::int64_t count, std::int64_t line, const char* nodediff);

// At the merge's end, after "*DONE*": how many invalid lines there were, in
// the rows of a file or a pipe and in the log, when more than were told.
void report_invalid_count(std::int64_t count);

// Puts "*DONE*" in the percentage's place and ends the row.
void report_done();

// Esc was pressed.
void report_terminated_by_user();

// Says that the checksum of a new nodelist is not the one its header
// announces. After a merge, report_improper_end follows once it is known
// where the list stays: under `kept_as`, or nowhere (nullptr).
void report_improper_crc(std::uint16_t official, std::uint16_t actual);
void report_improper_end(const char* kept_as);

// Says that the new nodelist would have nothing below its header.
void report_no_body();

// Says why naming a new file `output` failed, unless it did not: "Could not
// create" it (or its hidden file, when every hidden name drawn was taken),
// or "Could not write" it. SUCCESS for a file that got its name, else
// FAILURE.
int report_publish(Publish published, const char* hidden, const char* output);

// Says that the new nodelist is made; the log has its checksum.
void report_created(const char* name, std::uint16_t crc);

// Says that an old file was replaced by another during the run, so it stays.
void report_changed(const char* name);

// Says that a nodelist's body has not the checksum its first line announces.
void report_fails_own_check(const char* name);

// Says that the newest nodelist is sound and no nodediff is newer.
void report_up_to_date(const char* name);

// The empty line between two runs of a chain.
void report_next_run();

// Says that another run is updating the family of the pattern, and that
// this one waits for it (not under Q; the log notes it either way).
void report_waiting(const char* pattern);

// A family's run is over: rows kept under Q for a message are dropped.
void report_family_end();

// The command of option X: a log line that it ran or, after Esc, that it
// did not; the failure to start it; its failure.
void report_command_ran(const char* name);
void report_command_not_run(const char* name);
void report_could_not_run_command(const char* name);
void report_command_failed(const char* name, bool signaled, int code);

// Esc ended the wait for a busy family.
void report_wait_ended_by_user();

// Option M's messages: the three files, a list whose first line does not
// name its own day, a new list with a line the merge would cut, a nodediff
// whose merge does not give the new list, and the nodediff made.
void report_make_files(const char* old_list, const char* new_list, const char* output);
void report_no_own_day(const char* name);
void report_long_line(const char* output, const char* list);
void report_could_not_make(const char* name);
void report_diff_created(const char* name);
