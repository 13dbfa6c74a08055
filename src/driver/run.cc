// Entry, command line, update run and clean-up.
#include "driver/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "args/getargs.h"
#include "console/console.h"
#include "driver/apply.h"
#include "driver/discover.h"
#include "driver/open.h"
#include "driver/state.h"
#include "platform/ascii.h"

namespace {

const ArgDesc arg_table[] = {
    {'B', ARG_FLAG, &use_bios},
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

// Makes the new nodelist's directory entry durable before the old files go.
int sync_directory()
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FAILURE;
    // Some file systems cannot sync a directory; they have nothing to lose.
    int result = (fsync(fd) == 0 || errno == EINVAL) ? SUCCESS : FAILURE;
    close(fd);
    return result;
}

} // namespace

void show_syntax()
{
    color_puts(ATTR_CYAN, "Syntax:  ");
    color_puts(ATTR_LIGHT_GREEN, "SPLICER [options] [nodelist nodediff]\r\n\n-B   ");
    color_puts(ATTR_CYAN, "Use BIOS for video output.\r\n");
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
    std::strcpy(nodelist_name, nodelist_base);
    std::strcat(nodelist_name, ".*");
    std::strcpy(nodediff_name, nodediff_base);
    std::strcat(nodediff_name, ".*");
    std::strcpy(output_name, nodelist_base);
    std::strcat(output_name, ".");
    if (!use_bios)
        direct_video = 1;
    return update_run();
}

int update_run()
{
    find_nodelist();
    if (find_nodediff() != 0) {
        color_puts(ATTR_LIGHT_GREEN, "No files exist to update.\r\n");
        return FAILURE;
    }
    int result = open_files();
    if (result == SUCCESS)
        result = apply_nodediff();
    if (close_files() != SUCCESS)
        result = FAILURE;
    return result;
}

int close_files()
{
    bool new_was_open = stream_is_open(&new_list);
    bool new_failed_before = new_list.failed;  // reported by the merge already
    stream_close(&old_list);
    bool new_failed = stream_close(&new_list) != 0;
    stream_close(&diff_file);
    if (!new_failed && new_was_open && !keep_files)
        new_failed = sync_directory() != SUCCESS;
    if (new_failed) {
        if (!new_failed_before)
            report_could_not_do("write ", output_name);
        keep_files = 1;
        return FAILURE;
    }
    if (!keep_files) {
        unlink(nodelist_name);
        unlink(nodediff_name);
    }
    return SUCCESS;
}
