// The merge: A adds lines of the nodediff, C copies lines of the previous
// nodelist, D skips them, ";" is a comment, and anything else is reported.
#include "driver/apply.h"

#include <bit>
#include <cstring>

#include "console/keyboard.h"
#include "driver/report.h"
#include "nodelist/crc16.h"
#include "nodelist/line.h"
#include "nodelist/line_read.h"
#include "platform/decimal.h"
#include "platform/status.h"

namespace {

char diff_line[LINE_BUFFER_SIZE];  // commands that are not plain, and the new header

// The checksums are taken over the new nodelist's bytes as they go out,
// whole buffers at a time, while they watch the stream.
void fold_checksum(void* context, const char* bytes, std::size_t n)
{
    auto* c = static_cast<Checksums*>(context);
    // After a first line without its end, a reader's first line goes on
    // through the body's first LF: those bytes are no part of its body.
    if (c->glued > 0) {
        std::size_t span = n < c->glued ? n : c->glued;
        const void* lf = std::memchr(bytes, '\n', span);
        std::size_t taken = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1 : span;
        c->glued = lf != nullptr ? 0 : c->glued - taken;
        bytes += taken;
        n -= taken;
        if (n == 0)
            return;
    }
    if (c->eight_bit) {
        if (!c->apart)
            c->question = crc_stream_value(&c->written);
        c->apart = true;
        c->question = crc_update_question_marks(c->question, bytes, n);
    }
    crc_stream_add(&c->written, bytes, n);
}

void checksum_output(Run& run, bool on)
{
    stream_observe(&run.new_list.stream, on ? fold_checksum : nullptr, &run.crc);
}

// Reads the next line of `from` straight into the new nodelist's buffer and
// normalizes it there; false at the end of `from`.
bool pass_line(Run& run, Stream* from, std::int64_t* written)
{
    Stream* to = &run.new_list.stream;
    char* line = stream_line_space(to);
    bool plain;
    std::size_t n = read_nodelist_line(from, line, &plain);
    if (n == 0)
        return false;
    bool high;
    n = normalize_read_line(line, n, plain, &high);
    run.crc.eight_bit |= high;
    stream_commit(to, n);
    *written += static_cast<std::int64_t>(n);
    ++run.crc.lines;
    return true;
}

// Writes the next `count` lines of the nodediff; the first line any A
// command reads is the new header, written as it came and left out of the
// checksum.
void add_lines(Run& run, std::int64_t count, bool* first_added, std::int64_t* written)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (!*first_added) {
            if (std::size_t lines = copy_normalized_lines(&run.diff_file, &run.new_list.stream,
                                                          static_cast<std::size_t>(count - i), written)) {
                i += static_cast<std::int64_t>(lines) - 1;
                run.crc.lines += static_cast<std::int64_t>(lines);
                run.diff_lines += static_cast<std::int64_t>(lines);
                continue;
            }
            if (!pass_line(run, &run.diff_file, written))
                return;  // the nodediff ran out: nothing more to add
            ++run.diff_lines;
            continue;
        }
        bool plain;
        if (read_nodelist_line(&run.diff_file, diff_line, &plain) == 0)
            return;
        ++run.diff_lines;
        *first_added = false;
        std::size_t n = std::strlen(diff_line);
        if (const char* colon = std::strrchr(diff_line, ':'))
            run.crc.official = static_cast<std::uint16_t>(decimal_value(colon + 1));
        // A header cut short (a NUL in it, or a piece of a longer line)
        // goes out without its line end, and every reader takes the list's
        // first line to run on into the body.
        run.crc.header_open = n == 0 || diff_line[n - 1] != '\n';
        if (run.crc.header_open && *written == 0)
            run.crc.glued = LINE_READ_MAX - n;
        checksum_output(run, false);
        stream_write(&run.new_list.stream, diff_line, n);
        checksum_output(run, true);
        *written += static_cast<std::int64_t>(n);
        ++run.crc.lines;
    }
}

// Copies the next `count` lines of the previous nodelist. Runs of lines in
// normalized form already go across in bulk; any other line is read straight
// into the new nodelist's buffer and normalized there.
void copy_lines(Run& run, std::int64_t count, std::int64_t* written)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::size_t lines = copy_normalized_lines(&run.old_list, &run.new_list.stream,
                                                      static_cast<std::size_t>(count - i), written)) {
            i += static_cast<std::int64_t>(lines) - 1;
            run.crc.lines += static_cast<std::int64_t>(lines);
            continue;
        }
        if (!pass_line(run, &run.old_list, written))
            return;  // the previous nodelist ran out: nothing more to copy
    }
}

void skip_lines(Run& run, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (skip_nodelist_line(&run.old_list) == 0)
            return;
}

// After the merge: a failed read or write outweighs the checksum.
bool report_stream_failure(Run& run)
{
    if (run.old_list.failed)
        report_read_failure(run.names.nodelist, run.old_list);
    else if (run.diff_file.failed) {
        report_read_failure(run.names.nodediff, run.diff_file);
        run.retry = true;
    }
    else if (run.new_list.stream.failed)
        report_could_not_write(run.names.output);
    else
        return false;
    return true;
}

// What a nodediff line was: a command carried out, a comment, or neither.
enum class Line { COMMAND, COMMENT, INVALID };

// Carries out command A, C or D; INVALID for any other letter.
Line carry_out_command(Run& run, char command, std::int64_t count, bool* first_added, std::int64_t* written)
{
    switch (command) {
    case 'A':
        add_lines(run, count, first_added, written);
        return Line::COMMAND;
    case 'C':
        copy_lines(run, count, written);
        return Line::COMMAND;
    case 'D':
        skip_lines(run, count);
        return Line::COMMAND;
    default:
        return Line::INVALID;
    }
}

// Carries out one nodediff line as a command, or passes over a comment.
Line carry_out(Run& run, const char* line, bool* first_added, std::int64_t* written)
{
    if (line[0] == ';')
        return Line::COMMENT;
    return carry_out_command(run, line[0], decimal_count(line + 1), first_added, written);
}

// A plain command read where it stands in the read buffer.
bool read_plain_command(Stream* s, char* command, std::int64_t* count)
{
    std::size_t avail;
    const char* p = stream_peek(s, &avail);
    std::size_t n = plain_command(p, avail < LINE_READ_MAX ? avail : LINE_READ_MAX, command, count);
    stream_skip(s, n);
    return n > 0;
}

// Esc: the partial list is dropped, so that nothing takes a truncated
// list for the newest.
Merge stop_by_user(Run& run)
{
    report_terminated_by_user();
    run.stopped = true;
    report_stream_failure(run);
    return Merge::STOPPED;
}

// A list without nodes is never made: the checksum of an empty body is 0,
// so a header ending ": 00000" would pass and replace the real list. Nor is
// one of a single line with no header read, which its own check would fail.
Merge refuse_empty_list(Run& run)
{
    if (!report_stream_failure(run)) {
        report_no_body();
        run.retry = true;
    }
    return Merge::FAILED;
}

// The verdict: a new nodelist without a body fails the run; else it is
// ended and synced, then a read or write failure, or a checksum that
// differs from the header's, fails the run.
Merge give_verdict(Run& run)
{
    report_done();
    report_invalid_count(run.invalid_lines);

    checksum_output(run, false);
    Checksums& c = run.crc;
    c.actual = crc_stream_value(&c.written);
    if (c.lines <= 1)
        return refuse_empty_list(run);
    bool crc_matches = !c.header_open && (c.actual == c.official || c.with_question_marks() == c.official);
    Stream* out = &run.new_list.stream;
    if (!crc_matches) {
        const char improper[] = ";A This nodelist file has an improper CRC!\r\n";
        stream_write(out, improper, sizeof improper - 1);
    }
    stream_put_byte(out, END_OF_FILE_MARK);
    stream_sync(out);

    if (report_stream_failure(run))
        return Merge::FAILED;
    if (!crc_matches) {
        report_improper_crc(c.official, c.actual);
        run.retry = true;
        return Merge::IMPROPER;
    }
    return Merge::MATCHED;
}

// A plain command with up to seven digits, read a word at a time where 16
// bytes are at hand (on a little-endian processor, where the first of the
// eight bytes after the letter is the word's lowest): its length with the
// count in *count, or 0 for the byte-wise reading to decide.
std::size_t plain_command_word(const char* p, std::size_t n, std::int64_t* count)
{
    if (std::endian::native != std::endian::little || n < 16)
        return 0;
    std::uint64_t w;
    std::memcpy(&w, p + 1, sizeof w);
    // Each byte less '0'; a digit leaves 0 to 9 and no borrow, and a byte
    // after the digits may be spoiled by a borrow, but it is not used.
    std::uint64_t d = w - 0x3030303030303030;
    std::uint64_t not_digit = ((d + 0x7676767676767676) | d) & 0x8080808080808080;
    if (not_digit == 0)
        return 0;
    auto digits = static_cast<unsigned>(std::countr_zero(not_digit)) / 8;
    // The digits go to the top of the word, leading zeros below them, and
    // pairs, quads and eights of them combine into the value.
    std::uint64_t v = digits == 0 ? 0 : d << (64 - 8 * digits);
    v = (v * (10 * 256 + 1)) >> 8 & 0x00FF00FF00FF00FF;
    v = (v * (100 * 65536 + 1)) >> 16 & 0x0000FFFF0000FFFF;
    v = (v * (10000 * 4294967296ULL + 1)) >> 32;
    std::size_t i = 1 + digits;
    if (p[i] == '\r')
        ++i;
    if (p[i] != '\n')
        return 0;
    *count = static_cast<std::int64_t>(v);
    return i + 1;
}

} // namespace

std::size_t plain_command(const char* p, std::size_t n, char* command, std::int64_t* count)
{
    // Up to 18 digits cannot overflow; longer counts take the general way.
    constexpr std::size_t MAX_DIGITS = 18;
    if (n < 3 || (p[0] != 'A' && p[0] != 'C' && p[0] != 'D'))
        return 0;
    if (std::size_t length = plain_command_word(p, n, count)) {
        *command = p[0];
        return length;
    }
    std::int64_t value = 0;
    std::size_t i = 1;
    for (; i < n && i <= MAX_DIGITS && p[i] >= '0' && p[i] <= '9'; ++i)
        value = value * 10 + (p[i] - '0');
    if (i < n && p[i] == '\r')
        ++i;
    if (i >= n || p[i] != '\n')
        return 0;
    *command = p[0];
    *count = value;
    return i + 1;
}

// Hot: bench/merge.sh; agreement tests ModelComparison and fuzz_merge.
Merge apply_nodediff(Run& run)
{
    bool first_added = true;
    std::int64_t written = 0;
    Progress progress{stream_length(&run.old_list)};
    checksum_output(run, true);

    // The command loop: one command at a time, the progress after each, and
    // Esc between them. A comment gets neither.
    progress.start();
    run.diff_lines = 1;  // the first line, which the pairing check read
    for (;;) {
        char command;
        std::int64_t count;
        Line line;
        ++run.diff_lines;
        if (read_plain_command(&run.diff_file, &command, &count)) {
            line = carry_out_command(run, command, count, &first_added, &written);
        } else {
            if (stream_read_line(&run.diff_file, diff_line) == 0)
                break;
            // The command and count are taken before A reads into diff_line.
            line = carry_out(run, diff_line, &first_added, &written);
        }
        if (line == Line::COMMENT)
            continue;
        if (line == Line::INVALID)
            report_invalid_line(++run.invalid_lines, run.diff_lines, run.names.nodediff);
        progress.show(stream_progress(&run.old_list, written));
        if (con_key_waiting() && con_read_key() == KEY_ESC)
            return stop_by_user(run);
    }
    return give_verdict(run);
}
