// Opening, pairing check and the announcement of the three files.
#include "driver/open.h"

#include <cstring>
#include <unistd.h>

#include "console/console.h"
#include "driver/discover.h"
#include "driver/state.h"
#include "platform/decimal.h"
#include "platform/find_entry.h"

namespace {

// Where the first line's colon is looked for, and the widths of the fields
// around it.
constexpr std::size_t HEADER_COLON_SPAN = 80;
constexpr std::size_t HEADER_DAY_WIDTH = 5;
constexpr std::size_t HEADER_CRC_WIDTH = 10;

char header_line[LINE_BUFFER_SIZE];
char old_buffer[STREAM_BUFFER_SIZE];
char diff_buffer[STREAM_BUFFER_SIZE];
char new_buffer[STREAM_LINE_BUFFER_SIZE];  // lines are built in place

// Deals with an existing file of the new nodelist's name; 1 when it stays.
int handle_existing_output()
{
    char entry[NAME_BUFFER_SIZE];
    if (find_entry_first(output_name, entry) != 0)
        return 0;
    if (!force_update) {
        color_puts_name(ATTR_LIGHT_GREEN, output_name);
        con_puts(" already exists.\r\n\n");
        color_puts(ATTR_CYAN, "Use the \"-F\" option to force an update.\r\n");
        keep_files = 1;
        return 1;
    }
    // A failure to delete shows later: the entry is found again and refused.
    unlink(entry);
    std::strcpy(nodelist_name, nodelist_base);
    std::strcat(nodelist_name, ".*");
    find_nodelist();
    return 0;
}

} // namespace

DiffHeader parse_diff_header(const char* line)
{
    DiffHeader h{false, 0, 0};
    std::size_t span = strnlen(line, HEADER_COLON_SPAN);
    std::size_t colon = 0;
    for (std::size_t i = 0; i < span; ++i)
        if (line[i] == ':') {
            colon = i;
            h.has_colon = true;
        }
    if (!h.has_colon)
        return h;
    h.crc = static_cast<std::uint16_t>(decimal_value(line + colon + 1, HEADER_CRC_WIDTH));
    std::size_t width = colon < HEADER_DAY_WIDTH ? colon : HEADER_DAY_WIDTH;
    h.day = decimal_value(line + colon - width, width);
    return h;
}

void report_could_not(const char* name, int creating)
{
    report_could_not_do(creating ? "create " : "open ", name);
}

void report_could_not_do(const char* verb, const char* name)
{
    color_puts(ATTR_LIGHT_GREEN, "Could not ");
    con_puts(verb);
    color_puts_name(ATTR_YELLOW, name);
    color_puts(ATTR_LIGHT_GREEN, ".\r\n");
    keep_files = 1;
}

int check_pairing()
{
    header_line[0] = '\0';  // an empty nodediff leaves it so
    stream_read_line(&diff_file, header_line);
    DiffHeader h = parse_diff_header(header_line);
    official_crc = h.crc;
    // A first line without the colon names no nodelist, so it fits none.
    if (!h.has_colon || h.day != day_number(nodelist_name)) {
        color_puts_name(ATTR_YELLOW, nodediff_name);
        color_puts(ATTR_LIGHT_GREEN, " doesn't match ");
        color_puts_name(ATTR_YELLOW, nodelist_name);
        color_puts(ATTR_LIGHT_GREEN, ".\r\n");
        keep_files = 1;
        return FAILURE;
    }
    return SUCCESS;
}

int open_files()
{
    if (handle_existing_output() != 0)
        return FAILURE;
    if (stream_open_read(&old_list, nodelist_name, old_buffer) != 0) {
        report_could_not(nodelist_name, 0);
        return FAILURE;
    }
    if (stream_open_read(&diff_file, nodediff_name, diff_buffer) != 0) {
        report_could_not(nodediff_name, 0);
        return FAILURE;
    }
    if (check_pairing() != 0)
        return FAILURE;
    if (stream_create(&new_list, output_name, new_buffer) != 0) {
        report_could_not(output_name, 1);
        return FAILURE;
    }
    color_puts(ATTR_CYAN, "Previous nodelist file... ");
    color_puts_name(ATTR_YELLOW, nodelist_name);
    color_puts(ATTR_CYAN, "\r\n Current nodediff file... ");
    color_puts_name(ATTR_YELLOW, nodediff_name);
    color_puts(ATTR_CYAN, "\r\nCreating nodelist file... ");
    color_puts_name(ATTR_WHITE, output_name);
    con_puts("\r\n\n");
    return SUCCESS;
}
