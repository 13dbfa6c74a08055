// Opening, pairing check and the announcement of the three files.
#include "driver/open.h"

#include <cstring>

#include "console/console.h"
#include "driver/discover.h"
#include "driver/publish.h"
#include "driver/report.h"
#include "driver/state.h"
#include "platform/decimal.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/status.h"

namespace {

// Where the first line's colon is looked for, and the widths of the fields
// around it.
constexpr std::size_t HEADER_COLON_SPAN = 80;
constexpr std::size_t HEADER_DAY_WIDTH = 5;
constexpr std::size_t HEADER_CRC_WIDTH = 10;

char header_line[LINE_BUFFER_SIZE];
char old_buffer[STREAM_READ_BUFFER_SIZE];
char diff_buffer[STREAM_READ_BUFFER_SIZE];
char candidate_buffer[STREAM_READ_BUFFER_SIZE];  // a waiting nodediff's first line

// Deals with an entry under the new nodelist's name. Without option F it is
// refused. With F the search for the previous nodelist passes over it, and
// the new nodelist replaces it at the end: deleting it now could leave no
// nodelist at all. FAILURE when the run cannot go on.
int handle_existing_output()
{
    char entry[NAME_BUFFER_SIZE];
    if (find_entry_first(output_name, entry) != SUCCESS) {
        if (!find_entry_failed())
            return SUCCESS;
        report_could_not_do(output_name, "read ");
        return FAILURE;
    }
    if (!force_update) {
        color_puts_name(ATTR_LIGHT_GREEN, output_name);
        con_puts(" already exists.\r\n\n");
        color_puts(ATTR_CYAN, "Use the \"-F\" option to force an update.\r\n");
        return FAILURE;
    }
    publish_note_existing(entry);
    if (nodelist_given)
        return SUCCESS;
    if (find_nodelist(output_name) == Search::UNREADABLE) {
        report_could_not_do(nodelist_name, "read ");
        return FAILURE;
    }
    return SUCCESS;
}

// True when a nodediff's first line names the nodelist's day; one without
// the colon names no nodelist.
bool header_names(const DiffHeader& h, const char* nodelist)
{
    return h.has_colon && h.day == family_day(nodelist);
}

// Whether a nodediff's first line names the nodelist's day. A directory or
// other entry that is no file names none; a file that cannot be opened is
// UNOPENED, a packed one that cannot be unpacked NOT_UNPACKED, and one whose
// first line cannot be read UNREADABLE, since any might be the one.
Search names_nodelist(const char* nodediff, const char* nodelist)
{
    Stream s;
    switch (open_as_looked(&s, nodediff, candidate_buffer)) {
    case Opened::OPENED:
        break;
    case Opened::NOT_OPENED: {
        FileId id;
        Entry entry = look_up_entry(nodediff, &id);
        return entry == Entry::OTHER || entry == Entry::ABSENT ? Search::NONE : Search::UNOPENED;
    }
    case Opened::NOT_READ:
        return Search::UNREADABLE;
    case Opened::NOT_UNPACKED:
        return Search::NOT_UNPACKED;
    }
    char line[LINE_BUFFER_SIZE] = "";
    stream_read_line(&s, line);
    bool failed = s.failed;
    stream_close(&s);
    if (failed)
        return Search::UNREADABLE;
    return header_names(parse_diff_header(line), nodelist) ? Search::FOUND : Search::NONE;
}

// True when a run with C would unpack or apply a nodediff at its first
// step: the newest nodelist is packed, or a nodediff names its day.
bool would_catch_up(char* waiting)
{
    return look_at(newest_nodelist).packed || find_waiting_nodediff(newest_nodelist, waiting) == Search::FOUND;
}

} // namespace

Opened open_as_looked(Stream* s, const char* name, char* buffer, FileId* id)
{
    FileId own;
    if (id == nullptr)
        id = &own;
    switch (look_at(name).inside) {
    case Packed::PLAIN:
        return open_plain_file(s, name, buffer, id);
    case Packed::MEMBER:
        return open_family_file(s, name, buffer, id);
    case Packed::NO_MEMBER:
        return Opened::NOT_UNPACKED;
    case Packed::UNOPENED:
        return Opened::NOT_OPENED;
    case Packed::UNREADABLE:
        break;
    }
    return Opened::NOT_READ;
}

int open_input(Stream* s, const char* name, char* buffer, FileId* id)
{
    switch (open_as_looked(s, name, buffer, id)) {
    case Opened::OPENED:
        return SUCCESS;
    case Opened::NOT_OPENED:
        report_could_not(name, false);
        break;
    case Opened::NOT_READ:
        report_could_not_do(name, "read ");
        break;
    case Opened::NOT_UNPACKED:
        report_could_not_do(name, "unpack ");
        break;
    }
    return FAILURE;
}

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

int check_pairing()
{
    header_line[0] = '\0';  // an empty nodediff leaves it so
    stream_read_line(&diff_file, header_line);
    if (diff_file.failed) {
        report_could_not_do(nodediff_name, "read ");
        return FAILURE;
    }
    DiffHeader h = parse_diff_header(header_line);
    official_crc = h.crc;
    if (!header_names(h, nodelist_name)) {
        report_mismatch(nodediff_name, nodelist_name);
        return FAILURE;
    }
    return SUCCESS;
}

Search find_waiting_nodediff(const char* nodelist, char* found)
{
    char pattern[NAME_BUFFER_SIZE];
    family_pattern(pattern, nodediff_base);
    // Reading a first line mid-enumeration is safe: opening a file starts no
    // second enumeration.
    char entry[NAME_BUFFER_SIZE];
    bool any = false;
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        if (!replaces_choice(entry, nodelist) || (any && !replaces_choice(entry, found)))
            continue;
        Search named = names_nodelist(entry, nodelist);
        if (named == Search::UNREADABLE || named == Search::UNOPENED || named == Search::NOT_UNPACKED) {
            std::strcpy(found, entry);
            return named;
        }
        if (named == Search::FOUND) {
            std::strcpy(found, entry);
            any = true;
        }
    }
    // A search cut short could have missed the one that fits.
    if (find_entry_failed()) {
        std::strcpy(found, pattern);
        return Search::UNREADABLE;
    }
    return any ? Search::FOUND : Search::NONE;
}

int open_files()
{
    if (handle_existing_output() != SUCCESS)
        return FAILURE;
    FileId old_id, diff_id;
    if (open_input(&old_list, nodelist_name, old_buffer, &old_id) != SUCCESS ||
        open_input(&diff_file, nodediff_name, diff_buffer, &diff_id) != SUCCESS)
        return FAILURE;
    if (check_pairing() != SUCCESS) {
        char waiting[NAME_BUFFER_SIZE];
        bool mismatch = !diff_file.failed;
        if (mismatch && !catch_up && would_catch_up(waiting)) {
            con_puts("\n");
            color_puts(ATTR_CYAN, "Use the \"-C\" option to catch up through the waiting nodediffs.\r\n");
        }
        return FAILURE;
    }
    if (publish_create(old_id, &diff_id) != SUCCESS)
        return FAILURE;
    color_puts(ATTR_CYAN, "Previous nodelist file... ");
    color_puts_name(ATTR_YELLOW, nodelist_name);
    color_puts(ATTR_CYAN, "\r\n Current nodediff file... ");
    color_puts_name(ATTR_YELLOW, nodediff_name);
    color_puts(ATTR_CYAN, "\r\nCreating nodelist file... ");
    color_puts_name(ATTR_WHITE, output_name);
    con_puts("\r\n\n");
    return SUCCESS;
}
