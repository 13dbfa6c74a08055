// The own check, gathering lines as the line reader would deliver them.
#include "nodelist/own_check.h"

#include <cstring>

#include "nodelist/crc16.h"
#include "nodelist/line.h"
#include "platform/decimal.h"

namespace {

// Folds the normalized lines held into the normalized checksums.
void fold_block(OwnCheck* c)
{
    c->normalized_crc = crc_update(c->normalized_crc, c->block, c->block_length);
    if (c->eight_bit)
        c->question_crc = crc_update_question_marks(c->question_crc, c->block, c->block_length);
    c->block_length = 0;
}

// Adds the gathered line, normalized, to the lines the normalized checksums
// take; the two are kept apart from its first byte from 0x80 up.
void end_line(OwnCheck* c)
{
    if (c->line_length == 0)
        return;
    c->line[c->line_length] = '\0';
    bool high;
    std::size_t n = normalize_read_line(c->line, c->line_length, false, &high);
    if ((high && !c->eight_bit) || c->block_length + n > sizeof c->block)
        fold_block(c);
    if (high && !c->eight_bit) {
        c->question_crc = c->normalized_crc;
        c->eight_bit = true;
    }
    std::memcpy(c->block + c->block_length, c->line, n);
    c->block_length += n;
    c->line_length = 0;
}

// Adds to a line of *length bytes the start of the n bytes that belongs to
// it: through the first LF, up to LINE_READ_MAX bytes in all. Returns how
// many it took; *ended when the line is whole.
std::size_t take_piece(char* line, std::size_t* length, const char* bytes, std::size_t n, bool* ended)
{
    std::size_t room = LINE_READ_MAX - *length;
    std::size_t take = n < room ? n : room;
    const void* lf = std::memchr(bytes, '\n', take);
    if (lf != nullptr)
        take = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
    std::memcpy(line + *length, bytes, take);
    *length += take;
    *ended = lf != nullptr || *length == LINE_READ_MAX;
    return take;
}

// Takes body bytes: pieces of lines up to their LF or LINE_READ_MAX bytes.
void add_body(OwnCheck* c, const char* bytes, std::size_t n)
{
    c->raw_crc = crc_update(c->raw_crc, bytes, n);
    c->has_body = c->has_body || n > 0;
    while (n > 0) {
        bool ended;
        std::size_t took = take_piece(c->line, &c->line_length, bytes, n, &ended);
        bytes += took;
        n -= took;
        if (ended)
            end_line(c);
    }
}

// Takes the first line's bytes; returns how many of the n it took.
std::size_t add_header(OwnCheck* c, const char* bytes, std::size_t n)
{
    return take_piece(c->header, &c->header_length, bytes, n, &c->header_done);
}

} // namespace

void own_check_add(OwnCheck* c, const char* bytes, std::size_t n)
{
    if (!c->header_done) {
        std::size_t took = add_header(c, bytes, n);
        bytes += took;
        n -= took;
    }
    if (n == 0)
        return;
    if (c->holding_end_mark) {
        add_body(c, &END_OF_FILE_MARK, 1);
        c->holding_end_mark = false;
    }
    // A 0x1A that ends the bytes so far waits: it is left out if nothing follows.
    if (bytes[n - 1] == END_OF_FILE_MARK) {
        c->holding_end_mark = true;
        --n;
    }
    add_body(c, bytes, n);
}

OwnVerdict own_check_finish(OwnCheck* c)
{
    end_line(c);
    fold_block(c);
    c->header[c->header_length] = '\0';
    const char* colon = std::strrchr(c->header, ':');
    OwnVerdict v{false, 0, c->raw_crc, !c->has_body};
    if (colon == nullptr)
        return v;
    v.official = static_cast<std::uint16_t>(decimal_value(colon + 1));
    std::uint16_t question = c->eight_bit ? c->question_crc : c->normalized_crc;
    // The checksum of an empty body is 0: a header ending ": 0" is no proof.
    v.passes = c->has_body &&
               (v.official == c->raw_crc || v.official == c->normalized_crc || v.official == question);
    return v;
}
