// The console's messages: "Could not " and its verb in light green, names
// in yellow (white for the file being made), the rest in the colour of its
// kind.
#include "driver/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/find_entry.h"
#include "platform/log_file.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

// The percentage stands right after "Progress... ".
constexpr int PROGRESS_COLUMN = 13;

// Only report_set_quiet changes this, and only to true. It holds back progress, the file rows and
// news of success. Failures still reach the console, and the log gets the same lines either way.
bool quiet = false;

// The nodediff whose failure is not shown, or nullptr.
const char* hushed = nullptr;
// Under Q, the rows that name the files of the present step, kept until a
// message shows that they are needed: so a failure names its family.
struct KeptRows {
    int count = 0;  // none kept, or two or three
    const char* label[3];
    char name[3][NAME_BUFFER_SIZE];
} kept;

// Keeps a step's rows under Q, labels and names in turn; the last names
// the list being made.
void keep_rows(int count, const char* const* labels, const char* const* names)
{
    // A new step's rows replace the old ones, shown or not. The arrays hold three rows, so count
    // may not exceed 3.
    kept.count = count;
    for (int i = 0; i < count; ++i) {
        // The label is kept as a pointer, so it must outlive the step; the callers pass string
        // literals. The name is copied, cut to the buffer if need be, and so may change
        // afterwards.
        kept.label[i] = labels[i];
        std::snprintf(kept.name[i], sizeof kept.name[i], "%s", names[i]);
    }
}

// Shows the kept rows, once, before a message under Q.
void show_kept_rows()
{
    const int count = kept.count;
    // Cleared before printing, so a second message in the same step is not headed by the same rows
    // again.
    kept.count = 0;
    for (int i = 0; i < count; ++i) {
        color_puts(ATTR_CYAN, kept.label[i]);
        color_puts_name(i == count - 1 ? ATTR_WHITE : ATTR_YELLOW, kept.name[i]);
        con_puts("\r\n");
    }
}

// The log's name as given, and the text of the line being made.
const char* log_name = "";
// One buffer serves every log line, so each log_printf overwrites the last one's text.
char log_text[LOG_LINE_SIZE];

// Declared ahead because log_event and could_not reach each other: a failed log write is reported
// by could_not, which in turn logs what it reports.
void could_not(const char* verb, const char* name);

// Appends an event to the log, if one is open; the first failure closes it
// and is said on the console.
void log_event(char kind, const char* text)
{
    if (!log_is_open() || log_write(kind, text) == SUCCESS)
        return;
    // The log must be closed before could_not runs. could_not ends in log_printf, which returns at
    // once when no log is open; with the log still open, a failing write would report itself again
    // and again.
    log_close();
    could_not("write ", log_name);
}

// A log line made as printf makes it.
__attribute__((format(printf, 2, 3))) void log_printf(char kind, const char* format, ...)
{
    if (!log_is_open())
        return;
    va_list args;
    va_start(args, format);
    // A line longer than the buffer is cut, not refused.
    std::vsnprintf(log_text, sizeof log_text, format, args);
    va_end(args);
    log_event(kind, log_text);
}

// The log's kinds of event: a list made or up to date, a failure, the rest.
constexpr char LOG_DONE = '+';
constexpr char LOG_FAILED = '!';
constexpr char LOG_NOTE = '-';

// A name in yellow, then what is said of it in the attribute given.
void say_of(const char* name, int attribute, const char* text)
{
    color_puts_name(ATTR_YELLOW, name);
    color_puts(attribute, text);
}

// A row in parentheses that says why, in the colour of failures.
void say_why(const char* text)
{
    color_puts(ATTR_LIGHT_GREEN, "(");
    color_puts_name(ATTR_LIGHT_GREEN, text);
    color_puts(ATTR_LIGHT_GREEN, ")\r\n");
}

// "Could not ", the verb (ending in a blank) and the name, then the reason
// the failed call or the unpacking noted, if any.
void could_not(const char* verb, const char* name)
{
    // Only the console is hushed, and only for a failure of that very name; failures of other
    // files still show. The log line below is written in both cases.
    const bool shown = hushed == nullptr || std::strcmp(hushed, name) != 0;
    if (shown) {
        // The rows come out only with a message that is shown. A hushed failure leaves them kept
        // for a later message of the same step.
        show_kept_rows();
        color_puts(ATTR_LIGHT_GREEN, "Could not ");
        con_puts(verb);
        say_of(name, ATTR_LIGHT_GREEN, ".\r\n");
    }
    // The reason is taken for a hushed failure too, since the log line carries it even when the
    // console says nothing.
    const char* why = reason_take();
    if (why == nullptr) {
        log_printf(LOG_FAILED, "Could not %s%s.", verb, name);
        return;
    }
    if (shown)
        say_why(why);
    log_printf(LOG_FAILED, "Could not %s%s. (%s)", verb, name, why);
}

} // namespace

void report_log_open(const char* name, const char* directory)
{
    // The pointer is kept, not the text, so the name must stay valid as long as the log is in use:
    // log_event needs it when a later write fails.
    log_name = name;
    if (log_open(name) != SUCCESS) {
        could_not("write ", name);
        return;
    }
    log_printf(LOG_NOTE, "begin, splicer 1.30 in %s", directory);
}

void report_log_end(int status)
{
    // This has to come before the closing, since log_printf drops whatever is written without an
    // open log.
    log_printf(LOG_NOTE, "end, status %d", status);
    log_close();
}

void report_deleted(const char* name)
{
    // Deletions go to the log alone; the console hears of an old file only when it could not be
    // deleted or had changed.
    log_printf(LOG_NOTE, "deleted %s", name);
}

void report_kept(const char* name)
{
    log_printf(LOG_NOTE, "kept %s: option K", name);
}

void report_set_quiet()
{
    quiet = true;
}

void report_hush_failures_of(const char* nodediff)
{
    // The pointer is kept, so the name must outlive the hush; nullptr ends it. could_not compares
    // the text with the failing name, but report_improper_crc and report_no_body stay off the
    // console for any name set here, as their messages name no file to compare.
    hushed = nodediff;
}

void report_banner()
{
    if (quiet)
        return;
    color_puts(ATTR_YELLOW, "\r\nSplicer v1.30");
    color_puts(ATTR_LIGHT_RED, " \xF9 Mar 30 1991 \xF9 ");
    color_puts(ATTR_WHITE, "FTSC Nodelist/Nodediff Merge Utility\r\n");
    color_puts(ATTR_LIGHT_CYAN, "Copyright (c) 2026 the Splicer authors\r\n\n");
}

void report_usage()
{
    // The usage text does not look at quiet, so it is shown under Q as well.
    color_puts(ATTR_CYAN, "Syntax:  ");
    color_puts(ATTR_LIGHT_GREEN, "SPLICER [options] [nodelist [nodediff]]...\r\n\n-B   ");
    color_puts(ATTR_CYAN, "Use BIOS for video output.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-C   ");
    color_puts(ATTR_CYAN, "Catch up through every waiting nodediff.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-F   ");
    color_puts(ATTR_CYAN, "Force merge even if new nodelist file exists.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-K   ");
    color_puts(ATTR_CYAN, "Keep old nodelist and nodediff files.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-Q   ");
    color_puts(ATTR_CYAN, "Show only what goes wrong.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-L   ");
    color_puts(ATTR_CYAN, "Append a log of the run to the next argument.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-X   ");
    color_puts(ATTR_CYAN, "Run the next argument after each new nodelist.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-M   ");
    color_puts(ATTR_CYAN, "Make a nodediff from the two nodelists named next.\r\n\n");
    color_puts(ATTR_LIGHT_GREEN, "nodelist   ");
    color_puts(ATTR_CYAN, "Specifies an alternate nodelist file (default=NODELIST).\r\n");
    color_puts(ATTR_LIGHT_GREEN, "nodediff   ");
    color_puts(ATTR_CYAN,
               "Specifies an alternate nodediff file (default=NODEDIFF).\r\n\n"
               "Refer to the documentation for more complete information.\r\n");
}

void report_version()
{
    con_puts("splicer 1.30\r\n");
}

void report_could_not_open(const char* name)
{
    could_not("open ", name);
}

void report_could_not_read(const char* name)
{
    could_not("read ", name);
}

void report_could_not_unpack(const char* name)
{
    could_not("unpack ", name);
}

void report_could_not_create(const char* name)
{
    could_not("create ", name);
}

void report_could_not_write(const char* name)
{
    could_not("write ", name);
}

void report_could_not_delete(const char* name)
{
    could_not("delete ", name);
}

void report_read_failure(const char* name, const Stream& s)
{
    if (s.damaged)
        report_could_not_unpack(name);
    else
        report_could_not_read(name);
}

void report_no_files(const char* pattern)
{
    color_puts(ATTR_LIGHT_GREEN, "No files exist to update.\r\n(nothing matches ");
    color_puts_name(ATTR_LIGHT_GREEN, pattern);
    color_puts(ATTR_LIGHT_GREEN, ")\r\n");
    log_printf(LOG_FAILED, "No files exist to update. (nothing matches %s)", pattern);
}

void report_exists(const char* name)
{
    show_kept_rows();
    color_puts_name(ATTR_LIGHT_GREEN, name);
    con_puts(" already exists.\r\n\n");
    color_puts(ATTR_CYAN, "Use the \"-F\" option to force an update.\r\n");
    log_printf(LOG_FAILED, "%s already exists.", name);
}

void report_mismatch(const char* nodediff, const char* nodelist, const MismatchDays& days)
{
    show_kept_rows();
    say_of(nodediff, ATTR_LIGHT_GREEN, " doesn't match ");
    say_of(nodelist, ATTR_LIGHT_GREEN, ".\r\n");
    // Room for both names and the words around them. The longest form, the one for another year,
    // has 25 fixed characters and three numbers of at most 11 characters each, 58 in all, which
    // with the end mark stays within the 64.
    char why[2 * NAME_BUFFER_SIZE + 64];
    // Every case either fills why or returns. A new kind of mismatch needs a case of its own here,
    // because the buffer is read right after the switch.
    switch (days.why) {
    case MismatchDays::UNKNOWN:
        log_printf(LOG_FAILED, "%s doesn't match %s.", nodediff, nodelist);
        return;
    case MismatchDays::NO_DAY:
        std::snprintf(why, sizeof why, "%s names no day in its first line", nodediff);
        break;
    case MismatchDays::OTHER_DAY:
        // Days print with three digits, as in a nodelist's extension: day 7 is shown as 007.
        std::snprintf(why, sizeof why, "%s is for day %03d; %s is day %03d", nodediff, days.diff_day, nodelist,
                      days.list_day);
        break;
    case MismatchDays::NO_FIRST_LINE:
        std::snprintf(why, sizeof why, "%s has no first line", nodelist);
        break;
    case MismatchDays::OTHER_YEAR:
        std::snprintf(why, sizeof why, "%s is for day %03d of %d; %s is of %d", nodediff, days.diff_day,
                      days.diff_year, nodelist, days.list_year);
        break;
    case MismatchDays::OTHER_EDITION:
        std::snprintf(why, sizeof why, "%s is for another edition of day %03d", nodediff, days.diff_day);
        break;
    }
    say_why(why);
    log_printf(LOG_FAILED, "%s doesn't match %s. (%s)", nodediff, nodelist, why);
}

void report_catch_up_hint()
{
    con_puts("\n");
    color_puts(ATTR_CYAN, "Use the \"-C\" option to catch up through the waiting nodediffs.\r\n");
}

void report_busy(const char* pattern)
{
    say_of(pattern, ATTR_LIGHT_GREEN, " is being updated by another run.\r\n");
    log_printf(LOG_FAILED, "%s is being updated by another run.", pattern);
}

void report_merge_files(const char* nodelist, const char* nodediff, const char* output)
{
    // Logged before quiet is looked at, so the log names the files of each merge even when the
    // console does not.
    log_printf(LOG_NOTE, "%s + %s -> %s", nodelist, nodediff, output);
    if (quiet) {
        const char* const labels[] = {"Previous nodelist file... ", " Current nodediff file... ",
                                      "Creating nodelist file... "};
        const char* const names[] = {nodelist, nodediff, output};
        // The file being made must come last, since show_kept_rows picks the white row by its
        // position.
        keep_rows(3, labels, names);
        return;
    }
    color_puts(ATTR_CYAN, "Previous nodelist file... ");
    color_puts_name(ATTR_YELLOW, nodelist);
    color_puts(ATTR_CYAN, "\r\n Current nodediff file... ");
    color_puts_name(ATTR_YELLOW, nodediff);
    color_puts(ATTR_CYAN, "\r\nCreating nodelist file... ");
    color_puts_name(ATTR_WHITE, output);
    con_puts("\r\n\n");
}

void report_unpack_files(const char* packed, const char* output)
{
    log_printf(LOG_NOTE, "unpack %s -> %s", packed, output);
    if (quiet) {
        const char* const labels[] = {"  Packed nodelist file... ", "Creating nodelist file... "};
        const char* const names[] = {packed, output};
        keep_rows(2, labels, names);
        return;
    }
    color_puts(ATTR_CYAN, "  Packed nodelist file... ");
    color_puts_name(ATTR_YELLOW, packed);
    color_puts(ATTR_CYAN, "\r\nCreating nodelist file... ");
    color_puts_name(ATTR_WHITE, output);
    con_puts("\r\n\n");
}

void Progress::start()
{
    if (quiet) {
        next_change = INT64_MAX;  // never drawn
        return;
    }
    // These are 12 characters, so the percentage starts in column 13, which is PROGRESS_COLUMN.
    // Changing the text means changing the constant, which report_done uses too.
    color_puts(ATTR_CYAN, "Progress... ");
}

void Progress::show(std::int64_t written)
{
    // Between changes a comparison is all it costs.
    if (written < next_change)
        return;
    int percent = progress_percent(written, total);
    // The next redraw waits for the first count that gives a higher percentage. With 257 of 1000
    // written, 25% is drawn and next_change becomes 260. After 99% it becomes INT64_MAX, so
    // nothing is drawn again.
    next_change = progress_reaches(percent + 1, total);
    con_goto(PROGRESS_COLUMN, con_row());
    con_color(ATTR_YELLOW);
    con_printf("%02d%%", percent);
}

int progress_percent(std::int64_t written, std::int64_t total)
{
    if (total <= 0)
        return 0;
    // Rounded down, so a percentage shows only once it is fully reached. The product limits
    // written to about 92 quadrillion bytes.
    std::int64_t p = written * 100 / total;
    // Held at 99 even when written reaches or passes total, which keeps the figure two digits
    // wide; the end is shown by report_done instead.
    return p > 99 ? 99 : static_cast<int>(p);
}

// The inverse of progress_percent: the smallest count that gives at least this percentage, the
// remainder's part being rounded up. For 3% of 250 it is 3 * 2 + (3 * 50 + 99) / 100 = 6 + 2 = 8;
// indeed 8 bytes give 3% and 7 give 2%. The two functions must be changed together, or
// Progress::show redraws too early or too late.
std::int64_t progress_reaches(int percent, std::int64_t total)
{
    if (percent <= 0)
        return 0;
    // Percentages above 99 are never reached because progress_percent stops there, and without a
    // total it stays at 0. Progress::show then draws once and no more.
    if (total <= 0 || percent > 99)
        return INT64_MAX;
    // The first written with written * 100 >= percent * total, in two parts
    // so that no product overflows.
    return percent * (total / 100) + (percent * (total % 100) + 99) / 100;
}

void report_invalid_line(std::int64_t count, std::int64_t line, const char* nodediff)
{
    // Past the limit a line is no longer logged, and it is shown only on a terminal, so a badly
    // damaged nodediff cannot flood the log or redirected output. report_invalid_count gives the
    // total at the end.
    if (count > MOST_INVALID_SHOWN) {
        if (!con_is_terminal())
            return;
    } else {
        log_printf(LOG_NOTE, "invalid line %lld of %s", static_cast<long long>(line), nodediff);
    }
    // Under Q the verdict says whether the merge went wrong.
    if (quiet)
        return;
    color_puts(ATTR_LIGHT_GREEN, "   Invalid line encountered!\r\n");
    // The message ended the progress row, so a new one is begun. It stays without a figure until
    // Progress::show next reaches a higher percentage.
    color_puts(ATTR_CYAN, "Progress... ");
}

void report_invalid_count(std::int64_t count)
{
    // Up to the limit each line was logged on its own, so a total would add nothing.
    if (count <= MOST_INVALID_SHOWN)
        return;
    log_printf(LOG_NOTE, "%lld invalid lines in all", static_cast<long long>(count));
    // A terminal has already shown each of them, and under Q none are shown.
    if (con_is_terminal() || quiet)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "%lld invalid lines in all.\r\n", static_cast<long long>(count));
    color_puts(ATTR_LIGHT_GREEN, text);
}

void report_done()
{
    if (quiet)
        return;
    // Back to the percentage's column, so that the word is written over the figure.
    con_goto(PROGRESS_COLUMN, con_row());
    color_puts(ATTR_WHITE, "*DONE*\r\n\n");
}

void report_terminated_by_user()
{
    log_printf(LOG_FAILED, "Program terminated by user.");
    show_kept_rows();
    // Under Q no progress row stands open, so the line breaks that would leave it are not needed.
    color_puts(ATTR_CYAN, quiet ? "Program terminated by user.\r\n" : "\r\n\nProgram terminated by user.\r\n");
}

namespace {

// The improper checksums said on the console, for the log line that
// follows once the list's place is known.
std::uint16_t improper_official = 0;
std::uint16_t improper_actual = 0;

} // namespace

void report_improper_crc(std::uint16_t official, std::uint16_t actual)
{
    // Stored before the hush is looked at, because report_improper_end logs the two numbers even
    // when the console stays silent.
    improper_official = official;
    improper_actual = actual;
    if (hushed != nullptr)
        return;
    show_kept_rows();
    con_color(ATTR_LIGHT_GREEN);
    con_printf("This nodelist file has an improper CRC.\r\n"
               "Please check out the problem and correct it.\r\n"
               "(Official CRC = %u / Actual CRC = %u)\r\n",
               static_cast<unsigned>(official), static_cast<unsigned>(actual));
}

void report_improper_end(const char* kept_as)
{
    auto official = static_cast<unsigned>(improper_official), actual = static_cast<unsigned>(improper_actual);
    // Without a name the list was not kept, or its fate is told by a message that follows. The
    // console has had its say in report_improper_crc, so only the log is written.
    if (kept_as == nullptr) {
        log_printf(LOG_FAILED, "This nodelist file has an improper CRC. (Official CRC = %u / Actual CRC = %u)",
                   official, actual);
        return;
    }
    color_puts(ATTR_LIGHT_GREEN, "(kept as ");
    color_puts_name(ATTR_LIGHT_GREEN, kept_as);
    color_puts(ATTR_LIGHT_GREEN, ")\r\n");
    log_printf(LOG_FAILED,
               "This nodelist file has an improper CRC. (Official CRC = %u / Actual CRC = %u) (kept as %s)",
               official, actual, kept_as);
}

void report_no_body()
{
    if (hushed != nullptr) {
        log_printf(LOG_FAILED, "This nodelist file has no lines below its header.");
        return;
    }
    show_kept_rows();
    color_puts(ATTR_LIGHT_GREEN, "This nodelist file has no lines below its header.\r\n"
                                 "Please check out the problem and correct it.\r\n");
    log_printf(LOG_FAILED, "This nodelist file has no lines below its header.");
}

int report_publish(Publish published, const char* hidden, const char* output)
{
    // Turns the outcome of naming a file into a status and, on failure, one message. DONE says
    // nothing here: name_new_list follows it with report_created.
    switch (published) {
    case Publish::DONE:
        return SUCCESS;
    case Publish::NOT_HIDDEN:
        report_could_not_create(hidden);
        break;
    case Publish::NOT_NAMED:
        report_could_not_create(output);
        break;
    case Publish::NOT_WRITTEN:
    case Publish::NOT_SYNCED:
        report_could_not_write(output);
        break;
    }
    return FAILURE;
}

void report_created(const char* name, std::uint16_t crc)
{
    // The checksum has 16 bits, at most 65535, so five digits hold it; 417 is logged as 00417.
    log_printf(LOG_DONE, "%s created, CRC %05u", name, static_cast<unsigned>(crc));
    // The step is over, so its rows must not head a later message, such as one about an old file
    // that could not be deleted.
    kept.count = 0;
    if (quiet)
        return;
    say_of(name, ATTR_CYAN, " created.\r\n");
}

void report_changed(const char* name)
{
    show_kept_rows();
    say_of(name, ATTR_LIGHT_GREEN, " changed during the run; it stays.\r\n");
    log_printf(LOG_NOTE, "kept %s: changed during the run", name);
}

void report_fails_own_check(const char* name)
{
    show_kept_rows();
    say_of(name, ATTR_LIGHT_GREEN, " fails its own CRC check.\r\n");
    log_printf(LOG_FAILED, "%s fails its own CRC check.", name);
}

void report_up_to_date(const char* name)
{
    log_printf(LOG_DONE, "%s is up to date", name);
    if (quiet)
        return;
    say_of(name, ATTR_CYAN, " is up to date.\r\n");
}

void report_next_run()
{
    // This must come before the return: it is under Q that rows are kept, and those of one run
    // must not head the messages of the next.
    kept.count = 0;
    if (quiet)
        return;
    con_puts("\r\n");
}

void report_waiting(const char* pattern)
{
    // The wait itself is no failure, so Q hides it; if it ends in vain, report_busy is shown
    // regardless of Q.
    log_printf(LOG_NOTE, "%s is being updated by another run; waiting", pattern);
    if (quiet)
        return;
    say_of(pattern, ATTR_LIGHT_GREEN, " is being updated by another run; waiting.\r\n");
}

void report_family_end()
{
    // Otherwise a failure in the next family could be shown under this family's files.
    kept.count = 0;
}

void report_command_ran(const char* name)
{
    log_printf(LOG_NOTE, "ran the command for %s", name);
}

void report_command_not_run(const char* name)
{
    log_printf(LOG_NOTE, "command for %s not run", name);
}

void report_could_not_run_command(const char* name)
{
    could_not("run the command for ", name);
}

void report_command_failed(const char* name, bool signaled, int code)
{
    // This decides what code means: the signal's number when signaled, else the command's exit
    // status, as in "failed with status 2".
    const char* how = signaled ? "ended by signal" : "failed with status";
    color_puts(ATTR_LIGHT_GREEN, "Command for ");
    color_puts_name(ATTR_YELLOW, name);
    con_color(ATTR_LIGHT_GREEN);
    con_printf(" %s %d.\r\n", how, code);
    log_printf(LOG_FAILED, "Command for %s %s %d.", name, how, code);
}

void report_wait_ended_by_user()
{
    log_printf(LOG_FAILED, "Program terminated by user.");
    // publish_lock calls this while no progress row is open, so no line breaks come first, unlike
    // in report_terminated_by_user.
    color_puts(ATTR_CYAN, "Program terminated by user.\r\n");
}

void report_make_files(const char* old_list, const char* new_list, const char* output)
{
    log_printf(LOG_NOTE, "%s + %s -> %s", old_list, new_list, output);
    // No rows are kept for this step, so under Q a failure is shown without the names of the two
    // lists.
    if (quiet)
        return;
    color_puts(ATTR_CYAN, "Previous nodelist file... ");
    color_puts_name(ATTR_YELLOW, old_list);
    color_puts(ATTR_CYAN, "\r\n     New nodelist file... ");
    color_puts_name(ATTR_YELLOW, new_list);
    color_puts(ATTR_CYAN, "\r\nCreating nodediff file... ");
    color_puts_name(ATTR_WHITE, output);
    con_puts("\r\n\n");
}

void report_no_own_day(const char* name)
{
    say_of(name, ATTR_LIGHT_GREEN, " does not name its own day.\r\n");
    log_printf(LOG_FAILED, "%s does not name its own day.", name);
}

void report_long_line(const char* output, const char* list)
{
    char why[REASON_SIZE];
    std::snprintf(why, sizeof why, "%s has a line longer than 255 bytes", list);
    // An earlier reason is dropped first, so that the one could_not puts in parentheses is the
    // long line and not something left from another call.
    reason_clear();
    reason_note(why);
    could_not("make ", output);
}

void report_could_not_make(const char* name)
{
    // No reason is given for this failure; without the clearing, could_not would show one left
    // over from an earlier call as if it were the cause.
    reason_clear();
    could_not("make ", name);
}

void report_diff_created(const char* name)
{
    log_printf(LOG_DONE, "%s created", name);
    if (quiet)
        return;
    say_of(name, ATTR_CYAN, " created.\r\n");
}
