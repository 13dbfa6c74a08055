// Opening the inputs and the pairing check.
#include "driver/open.h"

#include "driver/family.h"
#include "driver/report.h"
#include "platform/status.h"

namespace {

char header_line[LINE_BUFFER_SIZE];
char old_buffer[STREAM_READ_BUFFER_SIZE];
char diff_buffer[STREAM_READ_BUFFER_SIZE];

} // namespace

int open_inputs(Run& run)
{
    Found& f = run.found;
    if (open_input(&run.looks, &run.old_list, run.names.nodelist, old_buffer, &f.old_list_id) != SUCCESS ||
        open_input(&run.looks, &run.diff_file, run.names.nodediff, diff_buffer, &f.diff_file_id) != SUCCESS)
        return FAILURE;
    f.read_nodediff = true;
    return SUCCESS;
}

int check_pairing(Run& run)
{
    header_line[0] = '\0';  // an empty nodediff leaves it so
    stream_read_line(&run.diff_file, header_line);
    if (run.diff_file.failed) {
        report_could_not_read(run.names.nodediff);
        return FAILURE;
    }
    DiffHeader h = parse_diff_header(header_line);
    run.crc.official = h.crc;
    if (!header_names(&run.looks, h, run.names.nodelist)) {
        MismatchDays days;
        days.known = true;
        days.names_day = h.has_colon;
        days.diff_day = h.day;
        days.list_day = family_day(&run.looks, run.names.nodelist);
        report_mismatch(run.names.nodediff, run.names.nodelist, days);
        return FAILURE;
    }
    return SUCCESS;
}
