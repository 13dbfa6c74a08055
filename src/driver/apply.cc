// The merge: A adds lines of the nodediff, C copies lines of the previous
// nodelist, D skips them, ";" is a comment, and anything else is reported.
#include "driver/apply.h"

#include <bit>
#include <cstring>

#include "console/console.h"
#include "console/keyboard.h"
#include "driver/report.h"
#include "driver/state.h"
#include "nodelist/crc16.h"
#include "nodelist/line.h"
#include "nodelist/line_read.h"
#include "platform/decimal.h"
#include "platform/status.h"

namespace {

// The percentage stands right after "Progress... ".
constexpr int PROGRESS_COLUMN = 13;

char diff_line[LINE_BUFFER_SIZE];  // commands that are not plain, and the new header
std::size_t header_bytes = 0;      // the new header's length, once written

// The checksum is taken over the new nodelist's bytes as they go out,
// whole buffers at a time, while it watches the stream.
CrcStream checksum;

void fold_checksum(void* crc, const char* bytes, std::size_t n)
{
    crc_stream_add(static_cast<CrcStream*>(crc), bytes, n);
}

void checksum_output(bool on)
{
    stream_observe(&new_list, on ? fold_checksum : nullptr, &checksum);
}

// Reads the next line of `from` straight into the new nodelist's buffer and
// normalizes it there; false at the end of `from`.
bool pass_line(Stream* from, std::int64_t* written)
{
    char* line = stream_line_space(&new_list);
    bool plain;
    std::size_t n = read_nodelist_line(from, line, &plain);
    if (n == 0)
        return false;
    n = normalize_read_line(line, n, plain);
    stream_commit(&new_list, n);
    *written += static_cast<std::int64_t>(n);
    return true;
}

// Writes the next `count` lines of the nodediff; the first line any A
// command reads is the new header, written as it came and left out of the
// checksum.
void add_lines(std::int64_t count, bool* first_added, std::int64_t* written)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (!*first_added) {
            if (std::size_t run = copy_normalized_lines(&diff_file, &new_list, static_cast<std::size_t>(count - i), written)) {
                i += static_cast<std::int64_t>(run) - 1;
                continue;
            }
            if (!pass_line(&diff_file, written))
                return;  // the nodediff ran out: nothing more to add
            continue;
        }
        bool plain;
        if (read_nodelist_line(&diff_file, diff_line, &plain) == 0)
            return;
        *first_added = false;
        std::size_t n = std::strlen(diff_line);
        if (const char* colon = std::strrchr(diff_line, ':'))
            official_crc = static_cast<std::uint16_t>(decimal_value(colon + 1));
        checksum_output(false);
        stream_write(&new_list, diff_line, n);
        checksum_output(true);
        header_bytes = n;
        *written += static_cast<std::int64_t>(n);
    }
}

// Copies the next `count` lines of the previous nodelist. Runs of lines in
// normalized form already go across in bulk; any other line is read straight
// into the new nodelist's buffer and normalized there.
void copy_lines(std::int64_t count, std::int64_t* written)
{
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::size_t run = copy_normalized_lines(&old_list, &new_list, static_cast<std::size_t>(count - i), written)) {
            i += static_cast<std::int64_t>(run) - 1;
            continue;
        }
        if (!pass_line(&old_list, written))
            return;  // the previous nodelist ran out: nothing more to copy
    }
}

void skip_lines(std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        if (skip_nodelist_line(&old_list) == 0)
            return;
}

// After the merge: a failed read or write outweighs the checksum.
bool report_stream_failure()
{
    if (old_list.failed)
        report_read_failure(nodelist_name, old_list.damaged);
    else if (diff_file.failed)
        report_read_failure(nodediff_name, diff_file.damaged);
    else if (new_list.failed)
        report_could_not_do(output_name, "write ");
    else
        return false;
    return true;
}

// What a nodediff line was: a command carried out, a comment, or neither.
enum class Line { COMMAND, COMMENT, INVALID };

// Carries out command A, C or D; INVALID for any other letter.
Line carry_out_command(char command, std::int64_t count, bool* first_added, std::int64_t* written)
{
    switch (command) {
    case 'A':
        add_lines(count, first_added, written);
        return Line::COMMAND;
    case 'C':
        copy_lines(count, written);
        return Line::COMMAND;
    case 'D':
        skip_lines(count);
        return Line::COMMAND;
    default:
        return Line::INVALID;
    }
}

// Carries out one nodediff line as a command, or passes over a comment.
Line carry_out(const char* line, bool* first_added, std::int64_t* written)
{
    if (line[0] == ';')
        return Line::COMMENT;
    return carry_out_command(line[0], decimal_count(line + 1), first_added, written);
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
Merge stop_by_user()
{
    color_puts(ATTR_CYAN, "\r\n\nProgram terminated by user.\r\n");
    report_stream_failure();
    return Merge::STOPPED;
}

// True when nothing but the new header was written.
bool has_no_body()
{
    return new_list.written + static_cast<std::int64_t>(new_list.pos) == static_cast<std::int64_t>(header_bytes);
}

// A list without nodes is never made: the checksum of an empty body is 0,
// so a header ending ": 00000" would pass and replace the real list.
Merge refuse_empty_list()
{
    if (!report_stream_failure())
        color_puts(ATTR_LIGHT_GREEN, "This nodelist file has no lines below its header.\r\n"
                                     "Please check out the problem and correct it.\r\n");
    return Merge::FAILED;
}

// The verdict: a new nodelist without a body fails the run; else it is
// ended and synced, then a read or write failure, or a checksum that
// differs from the header's, fails the run.
Merge give_verdict()
{
    show_done();

    checksum_output(false);
    actual_crc = crc_stream_value(&checksum);
    if (has_no_body())
        return refuse_empty_list();
    bool crc_matches = actual_crc == official_crc;
    if (!crc_matches) {
        const char improper[] = ";A This nodelist file has an improper CRC!\r\n";
        stream_write(&new_list, improper, sizeof improper - 1);
    }
    stream_put_byte(&new_list, END_OF_FILE_MARK);
    stream_sync(&new_list);

    if (report_stream_failure())
        return Merge::FAILED;
    if (!crc_matches) {
        report_improper_crc(official_crc, actual_crc);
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

void Progress::show(std::int64_t written)
{
    // Between changes a comparison is all it costs.
    if (written < next_change)
        return;
    int percent = progress_percent(written, total);
    next_change = progress_reaches(percent + 1, total);
    con_goto(PROGRESS_COLUMN, con_row());
    con_color(ATTR_YELLOW);
    con_printf("%02d%%", percent);
}

void show_done()
{
    con_goto(PROGRESS_COLUMN, con_row());
    color_puts(ATTR_WHITE, "*DONE*\r\n\n");
}

void report_improper_crc(std::uint16_t official, std::uint16_t actual)
{
    con_color(ATTR_LIGHT_GREEN);
    con_printf("This nodelist file has an improper CRC.\r\n"
               "Please check out the problem and correct it.\r\n"
               "(Official CRC = %u / Actual CRC = %u)\r\n",
               static_cast<unsigned>(official), static_cast<unsigned>(actual));
}

int progress_percent(std::int64_t written, std::int64_t total)
{
    if (total <= 0)
        return 0;
    std::int64_t p = written * 100 / total;
    return p > 99 ? 99 : static_cast<int>(p);
}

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

std::int64_t progress_reaches(int percent, std::int64_t total)
{
    if (percent <= 0)
        return 0;
    if (total <= 0 || percent > 99)
        return INT64_MAX;
    // The first written with written * 100 >= percent * total, in two parts
    // so that no product overflows.
    return percent * (total / 100) + (percent * (total % 100) + 99) / 100;
}

// Hot: bench/merge.sh; agreement tests ModelComparison and fuzz_merge.
Merge apply_nodediff()
{
    bool first_added = true;
    std::int64_t written = 0;
    header_bytes = 0;
    Progress progress{stream_length(&old_list)};
    checksum = CrcStream{};
    checksum_output(true);

    // The command loop: one command at a time, the progress after each, and
    // Esc between them. A comment gets neither.
    color_puts(ATTR_CYAN, "Progress... ");
    for (;;) {
        char command;
        std::int64_t count;
        Line line;
        if (read_plain_command(&diff_file, &command, &count)) {
            line = carry_out_command(command, count, &first_added, &written);
        } else {
            if (stream_read_line(&diff_file, diff_line) == 0)
                break;
            // The command and count are taken before A reads into diff_line.
            line = carry_out(diff_line, &first_added, &written);
        }
        if (line == Line::COMMENT)
            continue;
        if (line == Line::INVALID) {
            color_puts(ATTR_LIGHT_GREEN, "   Invalid line encountered!\r\n");
            color_puts(ATTR_CYAN, "Progress... ");
        }
        progress.show(written);
        if (con_key_waiting() && con_read_key() == KEY_ESC)
            return stop_by_user();
    }
    return give_verdict();
}
