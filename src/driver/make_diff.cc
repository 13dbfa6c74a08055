// Making a nodediff: both lists read once for their lines' hashes and their
// own checks, the line diff, then the nodediff written while a merge of it
// with the old list, in memory, is compared with the new list line by line.
#include "driver/make_diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/family.h"
#include "driver/report.h"
#include "nodelist/crc16.h"
#include "nodelist/diff.h"
#include "nodelist/line.h"
#include "nodelist/line_read.h"
#include "nodelist/own_check.h"
#include "platform/ascii.h"
#include "platform/decimal.h"
#include "platform/find_entry.h"
#include "platform/new_file.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

// Appliers that read counts as 16-bit numbers follow a longer run split into
// commands of at most this many lines.
constexpr std::size_t MOST_COUNT = 32767;

// The three reads that go on at once while the nodediff is written and
// proven (the new list for the added lines, and the old and new lists for
// the merge and its comparison; the first reads use two of them), the
// nodediff as the proof reads it, and as it is written.
char writer_buffer[STREAM_READ_BUFFER_SIZE];
char old_buffer[STREAM_READ_BUFFER_SIZE];
char new_buffer[STREAM_READ_BUFFER_SIZE];
char diff_buffer[STREAM_READ_BUFFER_SIZE];
char out_buffer[STREAM_LINE_BUFFER_SIZE];
char proof_block[STREAM_BUFFER_SIZE];  // the merged lines not yet checksummed

// A list's lines as the merge meets them: its first line as it stands, then
// each body line in the form the merge writes it. In the new list a 0x1A
// that is the file's last byte is no part of the body, as its own check
// takes it; a line the merge would cut is noted.
struct ListReader {
    Stream* s;
    bool trim_end;
    OwnCheck* check = nullptr;
    bool cut = false;           // a line longer than LINE_READ_MAX bytes
    bool piece_of_long = false; // the last piece read was not a whole line
    // The bytes read and not yet checked: the check takes them a block at
    // a time, as its checksums are cheaper so.
    char held[4096] = {};
    std::size_t held_length = 0;

    void check_held()
    {
        if (check != nullptr)
            own_check_add(check, held, held_length);
        held_length = 0;
    }

    // The next piece as the line reader delivers it, its n bytes kept for
    // the check; *last when nothing follows it.
    std::size_t piece(char* line, bool* plain, bool* last)
    {
        std::size_t n = read_nodelist_line(s, line, plain);
        if (n == 0)
            return 0;
        if (check != nullptr) {
            if (held_length + n > sizeof held)
                check_held();
            std::memcpy(held + held_length, line, n);
            held_length += n;
        }
        std::size_t ahead;
        stream_peek(s, &ahead);
        *last = ahead == 0;
        return n;
    }

    // The first line, as it stands; its length.
    std::size_t header(char* line)
    {
        bool plain, last;
        std::size_t n = piece(line, &plain, &last);
        piece_of_long = n == LINE_READ_MAX && line[n - 1] != '\n';
        return n;
    }

    // The next body line, normalized, in a LINE_BUFFER_SIZE buffer; its
    // length, 0 at the end.
    std::size_t next(char* line)
    {
        bool plain, last;
        std::size_t n = piece(line, &plain, &last);
        if (n == 0)
            return 0;
        if (trim_end && last && line[n - 1] == END_OF_FILE_MARK) {
            line[--n] = '\0';
            if (n == 0)
                return 0;
        }
        cut = cut || piece_of_long;
        piece_of_long = n == LINE_READ_MAX && line[n - 1] != '\n';
        bool high;
        return normalize_read_line(line, n, plain, &high);
    }
};

// What the first read of a list found.
struct ListLines {
    char header[LINE_BUFFER_SIZE] = "";
    std::size_t header_length = 0;
    Array<std::uint64_t> hashes;  // of the body lines, in order
    OwnVerdict verdict{};
    bool cut = false;
    FileId id;
    Permissions permissions;  // what the nodediff takes of the new list's
};

// Reads a list once: its first line, its body lines' hashes, its own check.
// FAILURE after a message when it cannot be opened or read.
int read_list(Looks* looks, const char* name, bool trim_end, char* buffer, ListLines* list)
{
    // The look at its first line, for its day, may have failed already.
    const FamilyFile looked = look_at(looks, name);
    if (looked.first_line_read != Opened::OPENED) {
        reason_clear();
        reason_note(looked.why);
        if (looked.first_line_read == Opened::NOT_READ)
            report_could_not_read(name);
        else
            report_could_not_open(name);
        return FAILURE;
    }
    Stream s;
    if (open_input(looks, &s, name, buffer, &list->id) != SUCCESS)
        return FAILURE;
    list->permissions = permissions_of(s.fd);
    OwnCheck check;
    ListReader r{&s, trim_end, &check};
    list->header_length = r.header(list->header);
    char line[LINE_BUFFER_SIZE];
    while (std::size_t n = r.next(line))
        if (!list->hashes.push_back(line_hash(line, n)))
            break;
    list->cut = r.cut;
    r.check_held();
    bool failed = s.failed;
    stream_close(&s);
    if (failed) {
        report_read_failure(name, s);
        return FAILURE;
    }
    list->verdict = own_check_finish(&check);
    return SUCCESS;
}

// True when the list's first line names the list's own day.
bool names_own_day(Looks* looks, const char* name, const ListLines& list)
{
    FamilyFile f = look_at(looks, name);
    DiffHeader h = parse_diff_header(list.header);
    return f.numbered && header_names(looks, h, name);
}

// Memory ran out for the lists' lines or the script: the nodediff `name`
// cannot be made.
void report_no_memory(const char* name)
{
    reason_clear();
    reason_note_error(ENOMEM);
    report_could_not_make(name);
}

// Reads and checks a list: it names its own day, passes its own check, and
// for the new list, has no line the merge would cut. FAILURE after a message.
int take_list(Looks* looks, const char* name, bool is_new, char* buffer, ListLines* list, const char* output)
{
    if (read_list(looks, name, is_new, buffer, list) != SUCCESS)
        return FAILURE;
    if (list->hashes.failed()) {
        report_no_memory(output);
        return FAILURE;
    }
    if (!names_own_day(looks, name, *list)) {
        report_no_own_day(name);
        return FAILURE;
    }
    if (!list->verdict.passes) {
        report_fails_own_check(name);
        return FAILURE;
    }
    if (is_new && list->cut) {
        report_long_line(output, name);
        return FAILURE;
    }
    return SUCCESS;
}

// The nodediff's lines, made as they are asked for: its first line, then
// the commands with the lines A adds, read from the new list as they come.
// What it makes is written to the nodediff as well.
struct DiffWriter {
    const ListLines* old_list;
    const ListLines* new_list;
    Array<EditRun> runs;  // the header's drop and add first
    ListReader lines;           // the new list's body, for the lines to add
    Stream* out;
    std::size_t run = 0;
    std::size_t left = 0;  // of the run's lines, not yet in a command
    std::size_t adding = 0;  // lines still to add under the last A
    bool first_written = false;
    bool header_added = false;
    bool done = false;

    // An added line: the new list's line as the merge writes it, or, where
    // its CR would push it past what the line reader takes in one piece,
    // with LF alone or (the list's last line, of LINE_READ_MAX bytes without
    // a line end) none.
    std::size_t added_line(char* to)
    {
        std::size_t n = lines.next(to);
        if (n == LINE_READ_MAX + 1) {
            to[LINE_READ_MAX - 1] = '\n';
            return LINE_READ_MAX;
        }
        return n > LINE_READ_MAX ? LINE_READ_MAX : n;
    }

    // The next line of the nodediff into `to` (LINE_BUFFER_SIZE bytes of
    // room); its length, 0 after the last.
    std::size_t next(char* to)
    {
        if (!first_written) {
            first_written = true;
            std::size_t n = old_list->header_length;
            std::memcpy(to, old_list->header, n);
            if (n == 0 || to[n - 1] != '\n') {  // a first line the reader cut
                std::memcpy(to + n, "\r\n", 2);
                n += 2;
            }
            return n;
        }
        if (adding > 0) {
            --adding;
            if (!header_added) {
                header_added = true;
                std::memcpy(to, new_list->header, new_list->header_length);
                return new_list->header_length;
            }
            return added_line(to);
        }
        while (left == 0) {
            if (run == runs.size())
                return 0;
            left = runs[run++].count;
        }
        char command = runs[run - 1].command;
        std::size_t count = std::min(left, MOST_COUNT);
        left -= count;
        // Copied lines are not added: passed over, a piece each, as the
        // merge's line reader counts them.
        if (command == 'C')
            for (std::size_t i = 0; i < count; ++i)
                skip_nodelist_line(lines.s);
        if (command == 'A')
            adding = count;
        return static_cast<std::size_t>(std::snprintf(to, LINE_BUFFER_SIZE, "%c%zu\r\n", command, count));
    }
};

// The nodediff as a source of bytes for the proof's stream: whole lines,
// each also written to the nodediff file.
std::ptrdiff_t read_diff(void* context, char* to, std::size_t n)
{
    auto* w = static_cast<DiffWriter*>(context);
    std::size_t made = 0;
    while (!w->done && n - made >= LINE_BUFFER_SIZE) {
        std::size_t line = w->next(to + made);
        if (line == 0)
            w->done = true;
        made += line;
    }
    if (w->lines.s->failed)
        return SOURCE_READ_FAILED;
    stream_write(w->out, to, made);
    return static_cast<std::ptrdiff_t>(made);
}

void close_diff(void*) {}
std::int64_t diff_taken(void*) { return 0; }
const StreamSource DIFF_SOURCE{read_diff, close_diff, diff_taken};

// The edit script of the whole lists: OLD's first line dropped and NEW's
// added, before the body's own first drop and add; the drops at the very
// end are left out, as a merge stops where its nodediff does.
Array<EditRun> whole_script(const Array<EditRun>& body)
{
    Array<EditRun> runs;
    if (body.failed() || !runs.reserve(body.size() + 2)) {
        runs.reserve(SIZE_MAX);  // marks it failed
        return runs;
    }
    runs.push_back({'D', 1});
    runs.push_back({'A', 1});
    std::size_t i = 0;
    if (i < body.size() && body[i].command == 'D')
        runs[0].count += body[i++].count;
    if (i < body.size() && body[i].command == 'A')
        runs[1].count += body[i++].count;
    for (; i < body.size(); ++i)
        runs.push_back(body[i]);
    if (runs.size() > 2 && runs.back().command == 'D')
        runs.pop_back();
    return runs;
}

// The merge of the nodediff with the old list, as a run merges them, each
// line it writes compared with the new list's as the merge would copy it.
struct Proof {
    Stream* diff;
    Stream* old_list;
    ListReader expected;  // the new list
    const ListLines* new_list;
    std::uint16_t official = 0;
    std::uint16_t actual = 0;
    std::uint16_t question = 0;  // with bytes from 0x80 up as "?", once apart
    bool apart = false;
    std::int64_t lines = 0;
    bool first_added = true;
    bool differs = false;
    // The body lines written, checksummed a block at a time, as the
    // merge's checksums take its output.
    char* block = proof_block;
    std::size_t held = 0;
    bool block_high = false;

    void checksum_block()
    {
        if (block_high && !apart) {
            question = actual;
            apart = true;
        }
        if (apart)
            question = crc_update_question_marks(question, block, held);
        actual = crc_update(actual, block, held);
        held = 0;
        block_high = false;
    }

    // A body line written: the next of the new list's body, or the proof fails.
    void wrote(const char* line, std::size_t n, bool high)
    {
        char want[LINE_BUFFER_SIZE];
        std::size_t w = expected.next(want);
        if (w != n || std::memcmp(want, line, n) != 0)
            differs = true;
        if (held + n > STREAM_BUFFER_SIZE)
            checksum_block();
        std::memcpy(block + held, line, n);
        held += n;
        block_high = block_high || high;
        ++lines;
    }

    void add(std::int64_t count)
    {
        char line[LINE_BUFFER_SIZE];
        for (std::int64_t i = 0; i < count && !differs; ++i) {
            bool plain;
            std::size_t n = read_nodelist_line(diff, line, &plain);
            if (n == 0)
                return;
            if (first_added) {
                first_added = false;
                if (const char* colon = std::strrchr(line, ':'))
                    official = static_cast<std::uint16_t>(decimal_value(colon + 1));
                differs = n != new_list->header_length || std::memcmp(line, new_list->header, n) != 0;
                ++lines;
                continue;
            }
            bool high;
            n = normalize_read_line(line, n, plain, &high);
            wrote(line, n, high);
        }
    }

    void copy(std::int64_t count)
    {
        char line[LINE_BUFFER_SIZE];
        for (std::int64_t i = 0; i < count && !differs; ++i) {
            bool plain;
            std::size_t n = read_nodelist_line(old_list, line, &plain);
            if (n == 0)
                return;
            bool high;
            n = normalize_read_line(line, n, plain, &high);
            wrote(line, n, high);
        }
    }

    void drop(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i)
            if (skip_nodelist_line(old_list) == 0)
                return;
    }

    // The whole merge; true when it gives the new list, body and verdict.
    bool run(Looks* looks, const char* old_name)
    {
        char line[LINE_BUFFER_SIZE] = "";
        stream_read_line(diff, line);
        DiffHeader h = parse_diff_header(line);
        official = h.crc;
        if (!header_names(looks, h, old_name))
            return false;
        while (!differs && stream_read_line(diff, line) != 0) {
            std::int64_t count = decimal_count(line + 1);
            switch (line[0]) {
            case ';':
                break;
            case 'A':
                add(count);
                break;
            case 'C':
                copy(count);
                break;
            case 'D':
                drop(count);
                break;
            default:
                return false;  // a line no merge would take as a command
            }
        }
        checksum_block();
        char rest[LINE_BUFFER_SIZE];
        if (differs || expected.next(rest) != 0 || lines <= 1)
            return false;
        return official == actual || official == (apart ? question : actual);
    }
};

// What writing and proving the nodediff came to.
enum class Made { PROVEN, NOT_READ_OLD, NOT_READ_NEW, NOT_WRITTEN, DIFFERS };

// Writes the nodediff to `out` while the proof merges it; the inputs are
// read again, each through a stream of its own.
Made write_and_prove(Looks* looks, const MakeNames& names, const ListLines& old_list, const ListLines& new_list,
                     Array<EditRun> runs, Stream* out, Stream* old_read, Stream* new_read)
{
    Stream writer_read;
    if (open_as_looked(looks, &writer_read, names.new_list, writer_buffer) != Opened::OPENED ||
        open_as_looked(looks, new_read, names.new_list, new_buffer) != Opened::OPENED) {
        stream_close(&writer_read);
        return Made::NOT_READ_NEW;
    }
    if (open_as_looked(looks, old_read, names.old_list, old_buffer) != Opened::OPENED) {
        stream_close(&writer_read);
        return Made::NOT_READ_OLD;
    }
    DiffWriter w{&old_list, &new_list, static_cast<Array<EditRun>&&>(runs), ListReader{&writer_read, true}, out};
    char skipped[LINE_BUFFER_SIZE];
    w.lines.header(skipped);
    Stream diff;
    stream_attach(&diff, -1, diff_buffer, false);
    stream_read_from(&diff, &DIFF_SOURCE, &w, -1);
    Proof p{&diff, old_read, ListReader{new_read, true}, &new_list};
    p.expected.header(skipped);
    bool proven = p.run(looks, names.old_list);
    bool new_failed = writer_read.failed || new_read->failed;
    stream_close(&writer_read);
    stream_sync(out);
    if (old_read->failed)
        return Made::NOT_READ_OLD;
    if (new_failed)
        return Made::NOT_READ_NEW;
    if (out->failed)
        return Made::NOT_WRITTEN;
    return proven && w.done ? Made::PROVEN : Made::DIFFERS;
}

// The name the nodediff takes: BASE.ddd, the new list's day in three
// digits; false when that day has no three digits.
bool output_name(const MakeNames& names, Looks* looks, char* output)
{
    std::int16_t day = family_day(looks, names.new_list);
    if (day < 0 || day > 999)
        return false;
    std::snprintf(output, NAME_BUFFER_SIZE, "%s.%03d", names.base, static_cast<int>(day));
    return true;
}

// An entry found under the nodediff's name, which F lets it replace.
struct Existing {
    char entry[NAME_BUFFER_SIZE] = "";
    FileId id;
};

// Refuses a taken name without F; with F notes the entry. FAILURE after a
// message.
int check_output(const char* output, const Options& o, Existing* existing)
{
    char entry[NAME_BUFFER_SIZE];
    if (find_entry_first(output, entry) != SUCCESS) {
        if (!find_entry_failed())
            return SUCCESS;
        report_could_not_read(output);
        return FAILURE;
    }
    if (!o.force_update) {
        report_exists(output);
        return FAILURE;
    }
    std::strcpy(existing->entry, entry);
    look_up_entry(entry, &existing->id);
    return SUCCESS;
}

// F replaces only a regular file that is still the one found and is
// neither list the nodediff is made from.
bool can_replace(const Existing& e, const ListLines& old_list, const ListLines& new_list)
{
    FileId id;
    return look_up_entry(e.entry, &id) == Entry::REGULAR && same_file(id, e.id) && !same_file(id, old_list.id) &&
           !same_file(id, new_list.id);
}

// Removes F's entry spelled otherwise than the new name, once the nodediff
// has its name, unless another file stands there by then.
void remove_other_spelling(const Existing& e)
{
    FileId there;
    Entry entry = look_up_entry(e.entry, &there);
    if (entry == Entry::ABSENT)
        return;
    if (entry != Entry::UNKNOWN && !same_file(there, e.id)) {
        report_changed(e.entry);
        return;
    }
    switch (remove_entry(e.entry)) {
    case Removal::REMOVED:
        report_deleted(e.entry);
        break;
    case Removal::FAILED:
        report_could_not_delete(e.entry);
        break;
    case Removal::GONE:
        break;
    }
}

// Names the proven nodediff: over F's entry when that is its name, else
// as a new file, after which F's other spelling goes. FAILURE after a message.
int name_nodediff(NewFile* f, const char* output, const Existing& e, const Permissions& of_new_list)
{
    FileId id;
    bool has_existing = e.entry[0] != '\0';
    // A network's nodediff is read as its list is, and never wider than
    // what it replaces.
    if (new_file_take_permissions(f, of_new_list, has_existing ? permissions_of_entry(e.entry) : Permissions{}) !=
        SUCCESS) {
        new_file_discard(f);
        report_could_not_create(output);
        return FAILURE;
    }
    bool in_place = has_existing && (std::strcmp(e.entry, output) == 0 || look_up_entry(output, &id) != Entry::ABSENT);
    Replacing replacing{e.entry, e.id};
    if (report_publish(new_file_publish(f, output, in_place ? &replacing : nullptr, false), f->hidden, output) !=
        SUCCESS)
        return FAILURE;
    report_diff_created(output);
    if (has_existing && !in_place)
        remove_other_spelling(e);
    return SUCCESS;
}

// The nodelist family of a list's name: up to eight characters before its
// dot, upper-cased. The nodediff is written under a hidden name of that
// family's, which the family's next locked run removes if a kill left it.
void family_of(const char* name, char* base)
{
    std::size_t i = 0;
    for (; i < BASE_BUFFER_SIZE - 1 && name[i] != '\0' && name[i] != '.'; ++i)
        base[i] = ascii_upper(name[i]);
    base[i] = '\0';
}

} // namespace

int make_nodediff(const MakeNames& names, const Options& o)
{
    Looks looks;
    char output[NAME_BUFFER_SIZE];
    FamilyFile looked = look_at(&looks, names.new_list);
    if (!looked.numbered || !output_name(names, &looks, output)) {
        // A file that cannot be opened says so; one that can has no day.
        Stream s;
        if (open_input(&looks, &s, names.new_list, new_buffer) == SUCCESS) {
            stream_close(&s);
            report_no_own_day(names.new_list);
        }
        return FAILURE;
    }
    Existing existing;
    if (check_output(output, o, &existing) != SUCCESS)
        return FAILURE;
    ListLines old_list, new_list;
    if (take_list(&looks, names.old_list, false, old_buffer, &old_list, output) != SUCCESS ||
        take_list(&looks, names.new_list, true, new_buffer, &new_list, output) != SUCCESS)
        return FAILURE;

    Array<EditRun> runs = whole_script(line_diff(old_list.hashes.data(), old_list.hashes.size(),
                                                 new_list.hashes.data(), new_list.hashes.size()));
    // The script and the lists' first lines are all the writing needs.
    old_list.hashes.release();
    new_list.hashes.release();
    if (runs.failed()) {
        report_no_memory(output);
        return FAILURE;
    }

    NewFile f;
    char family[BASE_BUFFER_SIZE];
    family_of(names.old_list, family);
    reason_clear();  // a refused replacement has no system's reason
    if ((existing.entry[0] != '\0' && !can_replace(existing, old_list, new_list)) ||
        new_file_create(&f, family, out_buffer) != SUCCESS) {
        report_could_not_create(f.hidden_taken ? f.hidden : output);
        return FAILURE;
    }
    report_make_files(names.old_list, names.new_list, output);
    Stream old_read, new_read;
    Made made =
        write_and_prove(&looks, names, old_list, new_list, static_cast<Array<EditRun>&&>(runs), &f.stream, &old_read,
                        &new_read);
    stream_close(&old_read);
    stream_close(&new_read);
    switch (made) {
    case Made::PROVEN:
        return name_nodediff(&f, output, existing, new_list.permissions);
    case Made::NOT_READ_OLD:
        report_read_failure(names.old_list, old_read);
        break;
    case Made::NOT_READ_NEW:
        report_read_failure(names.new_list, new_read);
        break;
    case Made::NOT_WRITTEN:
        report_could_not_write(output);
        break;
    case Made::DIFFERS:
        report_could_not_make(output);
        break;
    }
    new_file_discard(&f);
    return FAILURE;
}
