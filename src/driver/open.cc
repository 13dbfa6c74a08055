// Opening the inputs and the pairing check.
#include "driver/open.h"

#include <cstring>

#include "driver/family.h"
#include "driver/report.h"
#include "platform/status.h"

namespace {

char header_line[LINE_BUFFER_SIZE];
char list_line[LINE_BUFFER_SIZE];
char old_buffer[STREAM_READ_BUFFER_SIZE];
char diff_buffer[STREAM_READ_BUFFER_SIZE];

// Reads the previous nodelist's first line into list_line and starts its
// stream from the top again (a packed one is opened anew). False after a
// message when it cannot be read; *has_line false when the list is empty.
bool read_list_first_line(Run& run, bool* has_line)
{
    list_line[0] = '\0';
    *has_line = stream_read_line(&run.old_list, list_line) > 0;
    if (run.old_list.failed) {
        report_read_failure(run.names.nodelist, run.old_list);
        return false;
    }
    first_line_text(list_line);
    if (run.old_list.source == nullptr) {
        if (stream_rewind(&run.old_list) != SUCCESS) {
            report_could_not_read(run.names.nodelist);
            return false;
        }
        return true;
    }
    stream_close(&run.old_list);
    return open_input(&run.looks, &run.old_list, run.names.nodelist, old_buffer, &run.found.old_list_id) == SUCCESS;
}

} // namespace

int open_inputs(Run& run)
{
    Found& f = run.found;
    if (open_input(&run.looks, &run.old_list, run.names.nodelist, old_buffer, &f.old_list_id) != SUCCESS)
        return FAILURE;
    if (open_input(&run.looks, &run.diff_file, run.names.nodediff, diff_buffer, &f.diff_file_id) != SUCCESS) {
        run.retry = true;
        return FAILURE;
    }
    f.read_nodediff = true;
    return SUCCESS;
}

int check_pairing(Run& run)
{
    header_line[0] = '\0';  // an empty nodediff leaves it so
    stream_read_line(&run.diff_file, header_line);
    if (run.diff_file.failed) {
        report_could_not_read(run.names.nodediff);
        run.retry = true;
        return FAILURE;
    }
    DiffHeader h = parse_diff_header(header_line);
    run.crc.official = h.crc;
    first_line_text(header_line);
    bool list_has_line = false;
    if (header_names(&run.looks, h, run.names.nodelist) && !read_list_first_line(run, &list_has_line))
        return FAILURE;
    MismatchDays days;
    if (!pairs_with(header_line, list_has_line ? list_line : nullptr, family_day(&run.looks, run.names.nodelist),
                    &days)) {
        report_mismatch(run.names.nodediff, run.names.nodelist, days);
        return FAILURE;
    }
    return SUCCESS;
}
