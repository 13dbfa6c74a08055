// Entry, command line, update run and clean-up.
#include "driver/run.h"

#include <cstdlib>
#include <cstring>

#include "args/getargs.h"
#include "console/console.h"
#include "driver/apply.h"
#include "driver/discover.h"
#include "driver/open.h"
#include "driver/publish.h"
#include "driver/report.h"
#include "driver/state.h"
#include "driver/unpack.h"
#include "platform/ascii.h"
#include "platform/status.h"

namespace {

const ArgDesc arg_table[] = {
    {'B', ARG_FLAG, &use_bios},
    {'C', ARG_FLAG, &catch_up},
    {'F', ARG_FLAG, &force_update},
    {'K', ARG_FLAG, &keep_files},
};
constexpr int ARG_TABLE_SIZE = sizeof arg_table / sizeof arg_table[0];

// Copies at most eight characters of a base name, in upper case.
void set_base(char* base, const char* arg)
{
    std::size_t i = 0;
    for (; i < BASE_BUFFER_SIZE - 1 && arg[i] != '\0'; ++i)
        base[i] = ascii_upper(arg[i]);
    base[i] = '\0';
}

// Puts the newest nodelist in `found` (NONE leaves the pattern there);
// UNREADABLE after a message when the directory cannot be read.
Search find_newest_nodelist(char* found)
{
    Search newest = find_newest_of(nodelist_base, found);
    if (newest == Search::UNREADABLE)
        report_could_not_do(found, "read ");
    return newest;
}

// Chooses the newest nodelist unless one is given, and the newest nodediff
// unless one is given; FAILURE after a message.
int find_files(const char* nodediff, const char* nodelist)
{
    if (nodelist != nullptr) {
        std::strcpy(nodelist_name, nodelist);
        nodelist_given = true;
    } else if (find_newest_nodelist(nodelist_name) == Search::UNREADABLE) {
        return FAILURE;
    }
    std::strcpy(newest_nodelist, nodelist_name);
    if (nodediff != nullptr) {
        choose_nodediff(nodediff);
        return SUCCESS;
    }
    Search diff = find_nodediff();
    if (diff == Search::UNREADABLE) {
        report_could_not_do(nodediff_name, "read ");
        return FAILURE;
    }
    if (diff == Search::NONE) {
        color_puts(ATTR_LIGHT_GREEN, "No files exist to update.\r\n");
        return FAILURE;
    }
    return SUCCESS;
}

// Closes the three streams, giving the new nodelist its name or dropping
// it as the merge left it, and cleans up after a success.
int close_files(Merge end)
{
    stream_close(&old_list);
    stream_close(&diff_file);
    return publish_finish(end);
}

// Finds the nodediff a catching-up step applies to `base`, as
// find_waiting_nodediff; UNREADABLE after a message when a search failed.
Search find_next_nodediff(const char* base, char* waiting)
{
    Search found = find_waiting_nodediff(base, waiting);
    if (found == Search::UNOPENED || found == Search::NOT_UNPACKED) {
        report_could_not_do(waiting, found == Search::UNOPENED ? "open " : "unpack ");
        return Search::UNREADABLE;
    }
    if (found == Search::UNREADABLE)
        report_could_not_do(waiting, "read ");
    return found;
}

// FOUND when a nodediff of the family is newer than the nodelist `list`;
// the newest is then in `newer`. UNREADABLE after a message.
Search find_newer_nodediff(const char* list, char* newer)
{
    Search newest = find_newest_of(nodediff_base, newer);
    if (newest == Search::UNREADABLE)
        report_could_not_do(newer, "read ");
    if (newest == Search::FOUND && !replaces_choice(newer, list))
        return Search::NONE;
    return newest;
}

// With C and F, a newest nodelist that fails its own check is passed over:
// puts in `base` the newest older one that passes; FAILURE when none does
// or one cannot be checked.
int find_sound_nodelist(char* base)
{
    // Each turn takes an older list; the bound only guards the year's turn.
    constexpr int MOST_LISTS = 64;
    for (int i = 0; i < MOST_LISTS; ++i) {
        char older[NAME_BUFFER_SIZE];
        if (find_older_nodelist(base, older) != Search::FOUND)
            return FAILURE;
        std::strcpy(base, older);
        OwnVerdict v;
        if (check_nodelist(base, &v) != SUCCESS)
            return FAILURE;
        if (v.passes)
            return SUCCESS;
    }
    return FAILURE;
}

// The longest a year of day numbers runs.
constexpr int DAYS_IN_YEAR = 366;

// How many days forward `to` is from `from`, taken as newer: across the
// turn of the year when it is the smaller.
int days_forward(std::int16_t from, std::int16_t to)
{
    return to > from ? to - from : to - from + DAYS_IN_YEAR;
}

// Repeats the update run from `base` with each nodediff that names the list
// the run before made; an empty line separates the runs, and the first
// failure ends the chain. `waiting` holds the first step's nodediff, found
// in the run's present state, or none when a step (the unpacking) is done
// already. Each turn applies its nodediff, then puts the run's state back
// and searches for the next.
int run_chain(char* base, char* waiting)
{
    // The days the chain has moved on, with the step about to be made.
    int span = waiting[0] != '\0' ? days_forward(family_day(base), family_day(waiting)) : 0;
    for (;;) {
        if (waiting[0] != '\0') {
            int result = update_run(waiting, base);
            if (result != SUCCESS)
                return result;
            std::strcpy(base, output_name);
        }
        start_run();
        Search next = find_next_nodediff(base, waiting);
        if (next == Search::UNREADABLE)
            return FAILURE;
        // Every step moves forward, so a chain that has come round a whole
        // year (nodediffs kept, and lists remade with F) would go round
        // again for ever: it ends there instead.
        if (next == Search::FOUND)
            span += days_forward(family_day(base), family_day(waiting));
        if (next == Search::FOUND && span < DAYS_IN_YEAR) {
            con_puts("\r\n");
            continue;
        }
        // The chain ends; a newer nodediff that fits no nodelist here means
        // one is missing.
        char newest[NAME_BUFFER_SIZE];
        char newer[NAME_BUFFER_SIZE];
        if (find_newest_nodelist(newest) == Search::UNREADABLE)
            return FAILURE;
        Search found = find_newer_nodediff(newest, newer);
        if (found == Search::UNREADABLE)
            return FAILURE;
        if (found == Search::FOUND) {
            con_puts("\r\n");
            report_mismatch(newer, newest);
            return FAILURE;
        }
        return SUCCESS;
    }
}

// Catches up from the newest nodelist: unpacks it first when it is packed;
// otherwise it must pass its own check (with F, a failing one is passed
// over), and with nothing newer to apply it is up to date. When no
// nodediff names it, the ordinary run says why. Its searches go into
// buffers of its own, so the first step runs in the state they found.
int catch_up_run()
{
    char base[NAME_BUFFER_SIZE];
    char waiting[NAME_BUFFER_SIZE] = "";
    Search newest = find_newest_nodelist(base);
    if (newest == Search::UNREADABLE)
        return FAILURE;
    if (newest == Search::NONE)
        return update_run();
    if (look_at(base).packed) {
        if (unpack_run(base) != SUCCESS)
            return FAILURE;
        std::strcpy(base, output_name);
        return run_chain(base, waiting);
    }
    OwnVerdict verdict;
    if (check_nodelist(base, &verdict) != SUCCESS)
        return FAILURE;
    if (!verdict.passes) {
        char failing[NAME_BUFFER_SIZE];
        std::strcpy(failing, base);
        if (!force_update || find_sound_nodelist(base) != SUCCESS) {
            report_fails_own_check(failing);
            return FAILURE;
        }
    }
    Search next = find_next_nodediff(base, waiting);
    if (next == Search::UNREADABLE)
        return FAILURE;
    if (next == Search::FOUND)
        return run_chain(base, waiting);
    if (verdict.passes) {
        char newer[NAME_BUFFER_SIZE];
        Search found = find_newer_nodediff(base, newer);
        if (found == Search::UNREADABLE)
            return FAILURE;
        if (found == Search::NONE) {
            report_up_to_date(base);
            return SUCCESS;
        }
    }
    return update_run();
}

// Shows the usage text and ends the program with status 1.
[[noreturn]] void show_syntax()
{
    color_puts(ATTR_CYAN, "Syntax:  ");
    color_puts(ATTR_LIGHT_GREEN, "SPLICER [options] [nodelist nodediff]\r\n\n-B   ");
    color_puts(ATTR_CYAN, "Use BIOS for video output.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-C   ");
    color_puts(ATTR_CYAN, "Catch up through every waiting nodediff.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-F   ");
    color_puts(ATTR_CYAN, "Force merge even if new nodelist file exists.\r\n");
    color_puts(ATTR_LIGHT_GREEN, "-K   ");
    color_puts(ATTR_CYAN, "Keep old nodelist and nodediff files.\r\n\n");
    color_puts(ATTR_LIGHT_GREEN, "nodelist   ");
    color_puts(ATTR_CYAN, "Specifies an alternate nodelist file (default=NODELIST).\r\n");
    color_puts(ATTR_LIGHT_GREEN, "nodediff   ");
    color_puts(ATTR_CYAN,
               "Specifies an alternate nodediff file (default=NODEDIFF).\r\n\n"
               "Refer to the documentation for more complete information.\r\n");
    std::exit(FAILURE);
}

} // namespace

int splicer_main(int argc, char** argv)
{
    reset_state();
    set_video(0, 0);
    color_puts(ATTR_YELLOW, "\r\nSplicer v1.30");
    color_puts(ATTR_LIGHT_RED, " \xF9 Mar 30 1991 \xF9 ");
    color_puts(ATTR_WHITE, "FTSC Nodelist/Nodediff Merge Utility\r\n");
    color_puts(ATTR_LIGHT_CYAN, "Copyright (c) 2026 the Splicer authors\r\n\n");

    argc = getargs(argc, argv, arg_table, ARG_TABLE_SIZE, 1);
    if (argc > 1 && argv[1][0] == '?')
        show_syntax();
    // The family, its lock and its new list are always in this directory.
    if ((argc != 1 && argc != 3) || (argc == 3 && (std::strchr(argv[1], '/') || std::strchr(argv[2], '/'))))
        show_syntax();
    if (argc == 3) {
        set_base(nodelist_base, argv[1]);
        set_base(nodediff_base, argv[2]);
    }
    if (!use_bios)
        direct_video = 1;
    if (publish_lock() != SUCCESS)
        return FAILURE;
    start_run();
    return catch_up ? catch_up_run() : update_run();
}

int update_run(const char* nodediff, const char* nodelist)
{
    Merge end = Merge::FAILED;
    if (find_files(nodediff, nodelist) == SUCCESS && open_files() == SUCCESS)
        end = apply_nodediff();
    return close_files(end);
}
