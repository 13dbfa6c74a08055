// A full list is taken as published: copied byte for byte, and trusted only
// when its own checksum holds.
#include "driver/unpack.h"

#include <cstring>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/apply.h"
#include "driver/discover.h"
#include "driver/open.h"
#include "driver/publish.h"
#include "driver/report.h"
#include "driver/state.h"
#include "platform/entry.h"
#include "platform/find_entry.h"
#include "platform/status.h"

namespace {

char check_buffer[STREAM_READ_BUFFER_SIZE];
char packed_buffer[STREAM_READ_BUFFER_SIZE];
OwnCheck check;

// A file the search saw that goes once the unpacked list stands.
struct Seen {
    char name[NAME_BUFFER_SIZE];
    FileId id;
};
// More waiting nodediffs than this are left for a later run to delete.
constexpr int MAX_SEEN = 32;
Seen seen[MAX_SEEN];
int seen_count = 0;

void note_seen(const char* name)
{
    if (seen_count == MAX_SEEN)
        return;
    Seen& s = seen[seen_count];
    Entry entry = look_up_entry(name, &s.id);
    if (entry == Entry::REGULAR || entry == Entry::LINK) {
        std::strcpy(s.name, name);
        ++seen_count;
    }
}

// Notes what the clean-up after the unpacking deletes: the numbered nodelist
// newest among the others, and the numbered nodediffs of `day` or older.
// FAILURE, with the pattern that could not be read in `pattern`, when a
// search was cut short.
int note_old_files(std::int16_t day, char* pattern)
{
    seen_count = 0;
    char newest[NAME_BUFFER_SIZE];
    Search other = find_newest_kept(nodelist_base, newest, [](const char* entry, const FamilyFile& f) {
        return f.numbered && std::strcmp(entry, nodelist_name) != 0;
    });
    if (other == Search::UNREADABLE) {
        std::strcpy(pattern, newest);
        return FAILURE;
    }
    if (other == Search::FOUND)
        note_seen(newest);
    // One base for both families: which are nodediffs cannot be told.
    if (std::strcmp(nodelist_base, nodediff_base) == 0)
        return SUCCESS;
    char entry[NAME_BUFFER_SIZE];
    family_pattern(pattern, nodediff_base);
    for (int more = find_entry_first(pattern, entry); more == SUCCESS; more = find_entry_next(entry)) {
        FamilyFile f = look_at(entry);
        if (f.numbered && (f.day == day || is_newer_day(day, f.day)))
            note_seen(entry);
    }
    return find_entry_failed() ? FAILURE : SUCCESS;
}

void announce_unpacking()
{
    color_puts(ATTR_CYAN, "  Packed nodelist file... ");
    color_puts_name(ATTR_YELLOW, nodelist_name);
    color_puts(ATTR_CYAN, "\r\nCreating nodelist file... ");
    color_puts_name(ATTR_WHITE, output_name);
    con_puts("\r\n\n");
}

// Copies the member a block at a time, with the percentage after each and
// one key test; the verdict is the list's own check. Every end but a pass
// leaves nothing under the new name.
Merge copy_member()
{
    check = OwnCheck{};
    Progress progress{stream_length(&old_list)};
    std::int64_t written = 0;
    color_puts(ATTR_CYAN, "Progress... ");
    for (;;) {
        std::size_t n;
        const char* block = stream_peek(&old_list, &n);
        if (n == 0)
            break;
        stream_write(&new_list, block, n);
        own_check_add(&check, block, n);
        stream_skip(&old_list, n);
        written += static_cast<std::int64_t>(n);
        progress.show(written);
        if (con_key_waiting() && con_read_key() == KEY_ESC) {
            color_puts(ATTR_CYAN, "\r\n\nProgram terminated by user.\r\n");
            return Merge::FAILED;
        }
    }
    show_done();
    stream_sync(&new_list);
    if (old_list.failed) {
        report_read_failure(nodelist_name, old_list.damaged);
        return Merge::FAILED;
    }
    if (new_list.failed) {
        report_could_not_do(output_name, "write ");
        return Merge::FAILED;
    }
    OwnVerdict v = own_check_finish(&check);
    if (!v.passes) {
        report_improper_crc(v.official, v.actual);
        return Merge::FAILED;
    }
    return Merge::MATCHED;
}

} // namespace

int check_nodelist(const char* name, OwnVerdict* verdict)
{
    Stream s;
    if (open_input(&s, name, check_buffer) != SUCCESS)
        return FAILURE;
    check = OwnCheck{};
    for (;;) {
        std::size_t n;
        const char* block = stream_peek(&s, &n);
        if (n == 0)
            break;
        own_check_add(&check, block, n);
        stream_skip(&s, n);
    }
    bool failed = s.failed;
    bool damaged = s.damaged;
    stream_close(&s);
    if (failed) {
        report_read_failure(name, damaged);
        return FAILURE;
    }
    *verdict = own_check_finish(&check);
    return SUCCESS;
}

int unpack_run(const char* packed_name)
{
    std::strcpy(nodelist_name, packed_name);
    FamilyFile packed = look_at(nodelist_name);
    std::strcat(output_name, std::strrchr(packed.dated_name, '.') + 1);  // a member has its three digits
    char pattern[NAME_BUFFER_SIZE];
    if (note_old_files(packed.day, pattern) != SUCCESS) {
        report_could_not_do(pattern, "read ");
        keep_files = 1;
        return FAILURE;
    }
    Merge end = Merge::FAILED;
    FileId packed_id;
    if (open_input(&old_list, nodelist_name, packed_buffer, &packed_id) == SUCCESS &&
        publish_create(packed_id, nullptr) == SUCCESS) {
        announce_unpacking();
        end = copy_member();
    }
    stream_close(&old_list);
    int result = publish_finish(end);
    if (result == SUCCESS && !keep_files)
        for (int i = 0; i < seen_count; ++i)
            publish_remove(seen[i].name, seen[i].id);
    return result;
}
