// A nodelist's own check: the body's checksum, as it stands or as a merge
// would copy it, against the number after the first line's last colon.
#include <gtest/gtest.h>

#include <string>

#include "nodelist/own_check.h"
#include "support.h"

namespace {

// Feeds a nodelist to the own check in pieces and compares the verdict with checksums worked out
// separately by reference_crc. Each call starts a fresh OwnCheck, adds the pieces in order and
// finishes once, so no state passes from one list to the next. The table pairs each list with its
// expected verdict, and the loop at the end runs each row at three piece sizes. The piece must not
// be 0, or the loop would never advance; an empty list is finished without one add.
OwnVerdict check_of(const std::string& list, std::size_t piece)
{
    OwnCheck c;
    for (std::size_t at = 0; at < list.size(); at += piece)
        own_check_add(&c, list.data() + at, std::min(piece, list.size() - at));
    return own_check_finish(&c);
}

TEST(OwnCheck, BodyAgainstTheHeader)
{
    // Already tidy and 7-bit, so its checksum is the same as it stands, tidied or with "?" marks.
    const std::string body = ";S A net\r\n,1,Node,Town,Sysop,1-555-0100,9600\r\n";
    const std::string untidy = ";S A net  \n,1,N\xe9ud,Town,Sysop,1-555-0100,9600\r\n";  // as a merge would tidy it
    // The two blanks before the first line's end are gone and its bare LF is now CR LF; the byte
    // 0xE9 stays.
    const std::string tidied = ";S A net\r\n,1,N\xe9ud,Town,Sysop,1-555-0100,9600\r\n";
    const std::string tidied_marks = ";S A net\r\n,1,N?ud,Town,Sysop,1-555-0100,9600\r\n";
    // Tidy already, with 8-bit text after a 7-bit line: the "?" form is the
    // first line's checksum and the second's taken on from there.
    const std::string eight_bit = body + ";S M\xc3\xbcnchen\r\n";
    // One "?" for each high byte, not each character: the two bytes of the UTF-8 letter give two.
    const std::string eight_bit_marks = body + ";S M??nchen\r\n";
    const std::string long_line = std::string(300, 'x') + "\r\n";  // read in pieces of 255
    // 300 characters split as 255 and 45, each part with a line end of its own.
    const std::string long_tidied = std::string(255, 'x') + "\r\n" + std::string(45, 'x') + "\r\n";
    struct Case {
        const char* what;
        std::string list;
        bool passes;
        // The actual number is the checksum of the body as it stands, even where a row passes by
        // another form; official is 0 when the first line has no colon.
        unsigned official, actual;
    };
    // A single 0x1A at the end is left out of the sum, so a list passes with or without it.
    const Case cases[] = {
        {"as published", make_nodelist(3, body), true, reference_crc(body), reference_crc(body)},
        {"without its 0x1A", header_line(3, reference_crc(body)) + body, true, reference_crc(body),
         reference_crc(body)},
        {"two 0x1A: one is body", make_nodelist(3, body) + "\x1a", false, reference_crc(body),
         reference_crc(body + "\x1a")},
        {"as a merge would copy it", make_nodelist(3, untidy, reference_crc(tidied)), true, reference_crc(tidied),
         reference_crc(untidy)},
        {"as a merge would copy it, high bytes as \"?\"", make_nodelist(3, untidy, reference_crc(tidied_marks)), true,
         reference_crc(tidied_marks), reference_crc(untidy)},
        {"8-bit text as published", make_nodelist(3, eight_bit, reference_crc(eight_bit)), true,
         reference_crc(eight_bit), reference_crc(eight_bit)},
        {"8-bit text with high bytes as \"?\"", make_nodelist(3, eight_bit, reference_crc(eight_bit_marks)), true,
         reference_crc(eight_bit_marks), reference_crc(eight_bit)},
        {"8-bit text with a wrong checksum", make_nodelist(3, eight_bit, 4242), false, 4242, reference_crc(eight_bit)},
        {"a long line as the reader takes it", make_nodelist(3, long_line, reference_crc(long_tidied)), true,
         reference_crc(long_tidied), reference_crc(long_line)},
        {"a wrong checksum", make_nodelist(3, body, 4242), false, 4242, reference_crc(body)},
        {"the improper-CRC line", header_line(3, reference_crc(body)) + body +
                                      ";A This nodelist file has an improper CRC!\r\n\x1a",
         false, reference_crc(body), reference_crc(body + ";A This nodelist file has an improper CRC!\r\n")},
        {"left by Esc", header_line(3, reference_crc(body)) + body.substr(0, 10) + "\x1a", false,
         reference_crc(body), reference_crc(body.substr(0, 10))},
        {"no colon in the first line", ";A no number here\r\n" + body, false, 0, reference_crc(body)},
        // The checksum of an empty body is 0: a list without nodes is never sound.
        {"a header alone", header_line(3, 0), false, 0, 0},
        {"a header and its 0x1A", header_line(3, 0) + "\x1a", false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    // Pieces of 1 split each CR LF, 7 cuts lines at arbitrary places, and 4096 takes each of these
    // lists whole; the verdict must not depend on the cuts.
    for (const Case& c : cases)
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.what) + " in pieces of " + std::to_string(piece));
            OwnVerdict v = check_of(c.list, piece);
            EXPECT_EQ(v.passes, c.passes);
            EXPECT_EQ(v.official, c.official);
            EXPECT_EQ(v.actual, c.actual);
        }
}

} // namespace
