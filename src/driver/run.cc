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

// Puts the newest nodelist in nodelist_name; FAILURE after a message when
// the directory cannot be read.
int find_newest_nodelist()
{
    if (find_nodelist() != Search::UNREADABLE)
        return SUCCESS;
    report_could_not_do(nodelist_name, "read ");
    return FAILURE;
}

// Chooses the newest nodelist, and the newest nodediff unless one is given;
// FAILURE after a message.
int find_files(const char* nodediff)
{
    if (find_newest_nodelist() != SUCCESS)
        return FAILURE;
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

// Finds the nodediff that names the newest nodelist's day, as
// find_waiting_nodediff; UNREADABLE after a message when a search failed.
Search find_next_nodediff(char* waiting)
{
    if (find_newest_nodelist() != SUCCESS)
        return Search::UNREADABLE;
    Search found = find_waiting_nodediff(nodelist_name, waiting);
    if (found == Search::UNOPENED) {
        report_could_not(waiting, false);
        return Search::UNREADABLE;
    }
    if (found == Search::UNREADABLE)
        report_could_not_do(waiting, "read ");
    return found;
}

// Repeats the update run while a nodediff waits that names the newest
// nodelist's day; an empty line separates the runs, and the first failure
// ends the chain. Without such a nodediff at the start, the ordinary run.
int catch_up_run()
{
    char waiting[NAME_BUFFER_SIZE];
    Search next = find_next_nodediff(waiting);
    if (next == Search::UNREADABLE)
        return FAILURE;
    // With nothing to catch up on, the ordinary run says why.
    if (next == Search::NONE) {
        start_run();
        return update_run();
    }
    for (;;) {
        start_run();
        int result = update_run(waiting);
        if (result != SUCCESS)
            return result;
        start_run();
        next = find_next_nodediff(waiting);
        if (next == Search::UNREADABLE)
            return FAILURE;
        if (next == Search::FOUND) {
            con_puts("\r\n");
            continue;
        }
        // The chain ends; a newer nodediff that fits no nodelist here means
        // one is missing.
        Search newest = find_nodediff();
        if (newest == Search::UNREADABLE) {
            report_could_not_do(nodediff_name, "read ");
            return FAILURE;
        }
        if (newest == Search::FOUND && replaces_choice(nodediff_name, nodelist_name)) {
            con_puts("\r\n");
            report_mismatch();
            return FAILURE;
        }
        return SUCCESS;
    }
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
    if (argc != 1 && argc != 3)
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

int update_run(const char* nodediff)
{
    Merge end = Merge::FAILED;
    if (find_files(nodediff) == SUCCESS && open_files() == SUCCESS)
        end = apply_nodediff();
    return close_files(end);
}
