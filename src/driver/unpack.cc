// A full list is taken as published: copied byte for byte, and trusted only
// when its own checksum holds.
#include "driver/unpack.h"

#include <algorithm>
#include <cstring>

#include "console/keyboard.h"
#include "driver/family.h"
#include "driver/report.h"
#include "platform/status.h"

namespace {

char check_buffer[STREAM_READ_BUFFER_SIZE];
char packed_buffer[STREAM_READ_BUFFER_SIZE];

} // namespace

int check_nodelist(Run& run, const char* name, OwnVerdict* verdict)
{
    Stream s;
    if (open_input(&run.looks, &s, name, check_buffer) != SUCCESS)
        return FAILURE;
    OwnCheck check;
    for (;;) {
        std::size_t n;
        const char* block = stream_peek(&s, &n);
        if (n == 0)
            break;
        own_check_add(&check, block, n);
        stream_skip(&s, n);
    }
    bool failed = s.failed;  // before the close, which may fail on its own
    stream_close(&s);
    if (failed) {
        report_read_failure(name, s);
        return FAILURE;
    }
    *verdict = own_check_finish(&check);
    return SUCCESS;
}

void choose_packed_nodelist(Run& run, const char* packed)
{
    std::strcpy(run.names.nodelist, packed);
    FamilyFile f = look_at(&run.looks, run.names.nodelist);
    std::strcat(run.names.output, std::strrchr(f.dated_name, '.') + 1);  // a member has its three digits
}

int open_packed_nodelist(Run& run)
{
    return open_input(&run.looks, &run.old_list, run.names.nodelist, packed_buffer, &run.found.old_list_id);
}

Merge copy_member(Run& run)
{
    // The percentage and the key test come after each step of this many
    // bytes of the member, however much one read brings.
    constexpr std::int64_t STEP = 4096;
    OwnCheck check;
    Progress progress{stream_length(&run.old_list)};
    std::int64_t written = 0;
    Stream* out = &run.new_list.stream;
    progress.start();
    for (;;) {
        std::size_t n;
        const char* block = stream_peek(&run.old_list, &n);
        auto step_left = static_cast<std::size_t>(STEP - written % STEP);
        if (n == 0 && step_left == STEP)
            break;
        if (n > 0) {
            n = std::min(n, step_left);
            stream_write(out, block, n);
            own_check_add(&check, block, n);
            stream_skip(&run.old_list, n);
            written += static_cast<std::int64_t>(n);
            if (written % STEP != 0)
                continue;  // a short read: the step goes on, or ends with the member
        }
        progress.show(stream_progress(&run.old_list, written));
        if (con_key_waiting() && con_read_key() == KEY_ESC) {
            report_terminated_by_user();
            run.stopped = true;
            return Merge::FAILED;
        }
        if (n == 0)
            break;  // that was the member's last, short step
    }
    report_done();
    stream_sync(out);
    if (run.old_list.failed) {
        report_read_failure(run.names.nodelist, run.old_list);
        return Merge::FAILED;
    }
    if (out->failed) {
        report_could_not_write(run.names.output);
        return Merge::FAILED;
    }
    OwnVerdict v = own_check_finish(&check);
    if (!v.passes) {
        if (v.empty)
            report_no_body();
        else {
            report_improper_crc(v.official, v.actual);
            report_improper_end(nullptr);
        }
        return Merge::FAILED;
    }
    run.crc.official = v.official;
    return Merge::MATCHED;
}
