// Packed files: which packer made a file, the member a packed file stands
// for, and reading that member through a stream as if it were the file.
#include <gtest/gtest.h>

#include <string>

#include "archives.h"
#include "platform/find_entry.h"
#include "platform/packed.h"
#include "platform/status.h"
#include "support.h"

namespace {

std::string some_lines(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "," + std::to_string(i) + ",Node_" + std::to_string(i * 7919 % 1000) + ",Town,Sysop,1-555-0100,9600\r\n";
    return s;
}

TEST(Packer, ToldByTheFirstBytes)
{
    struct Case {
        std::string bytes;
        Packer packer;
    };
    const Case cases[] = {
        {zip_of("NODEDIFF.003", "x"), Packer::ZIP},
        {std::string("PK\x05\x06", 4), Packer::ZIP},  // an empty ZIP file
        {std::string("Rar!\x1a\x07\x00", 7), Packer::RAR},
        {std::string("Rar!\x1a\x07\x01\x00", 8), Packer::RAR},
        {seven_zip_of("NODEDIFF.003", "x"), Packer::SEVEN_ZIP},
        {lha_of("NODEDIFF.003", "x"), Packer::LHA},
        {std::string("\x20\x00-lz5-", 7), Packer::LHA},
        {arj_of("NODEDIFF.003", "x"), Packer::ARJ},
        {arc_of("NODEDIFF.003", "x"), Packer::ARC},
        {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 12345\r\n", Packer::NONE},
        {std::string("PK\x03", 3), Packer::NONE},       // cut short
        {std::string("\x1a\x00", 2), Packer::NONE},     // an ARC end mark alone
        {std::string("\x1a\x0c", 2), Packer::NONE},     // no ARC method
        {std::string("\x60\xea\x00\x00", 4), Packer::NONE},  // an ARJ end mark alone
        {"", Packer::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 8));
        EXPECT_EQ(packer_of(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.packer);
    }
}

// The member a packed file stands for: the first whose name, without its
// directories and in either case, is the family's base, a dot and three
// digits.
TEST(PackedMember, FirstMemberNamedForTheFamily)
{
    struct Case {
        const char* name;
        std::string bytes;
        Packed found;
        const char* member;
    };
    const Case cases[] = {
        {"NODEDIFF.Z03", zip_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
        {"nodediff.z03", zip_of("net/2/nodediff.003", "x", true), Packed::MEMBER, "nodediff.003"},
        {"NODEDIFF.Z03", zip_of("dir\\NodeDiff.003", "x"), Packed::MEMBER, "NodeDiff.003"},
        {"NODEDIFF.S03", seven_zip_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
        {"NODEDIFF.L03", lha_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
        {"NODEDIFF.A03", arc_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
        {"NODEDIFF.J03", arj_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
        {"NODEDIFF.Z03", zip_of("README.TXT", "x"), Packed::NO_MEMBER, ""},
        {"NODEDIFF.Z03", zip_of("NODELIST.003", "x"), Packed::NO_MEMBER, ""},  // another family's
        {"NODEDIFF.Z03", zip_of("NODEDIFF.03", "x"), Packed::NO_MEMBER, ""},   // two digits
        {"NODEDIFF.Z03", zip_of("NODEDIFF.0033", "x"), Packed::NO_MEMBER, ""},
        {"NODEDIFF.A03", arc_of("NODEDIFF.TXT", "x"), Packed::NO_MEMBER, ""},
        {"NODEDIFF.J03", arj_of("NODEDIFF.TXT", "x"), Packed::NO_MEMBER, ""},
        {"NODEDIFF.Z03", std::string("PK\x03\x04", 4), Packed::NO_MEMBER, ""},  // damaged
        {"NODEDIFF.Z03", "plain text", Packed::PLAIN, ""},
        {"NODEDIFF.003", zip_of("NODEDIFF.003", "x"), Packed::PLAIN, ""},  // a numbered name is plain
        {"NODEDIFF", zip_of("NODEDIFF.003", "x"), Packed::MEMBER, "NODEDIFF.003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.member);
        ScratchDir dir;
        dir.write(c.name, c.bytes);
        InDirectory in(dir.path());
        char member[NAME_BUFFER_SIZE] = "";
        EXPECT_EQ(packed_member(c.name, member), c.found);
        if (c.found == Packed::MEMBER) {
            EXPECT_STREQ(member, c.member);
        }
    }
}

TEST(PackedMember, ThatCannotBeOpened)
{
    ScratchDir dir;
    dir.make_directory("NODEDIFF.Z03");
    InDirectory in(dir.path());
    char member[NAME_BUFFER_SIZE];
    EXPECT_EQ(packed_member("NODEDIFF.Z03", member), Packed::NOT_OPENED);
    EXPECT_EQ(packed_member("NODEDIFF.Z04", member), Packed::NOT_OPENED);  // absent
}

// Everything a stream yields, and how it ended.
std::string read_all(Stream* s, bool* failed, bool* damaged)
{
    std::string text;
    for (;;) {
        std::size_t n;
        const char* p = stream_peek(s, &n);
        if (n == 0)
            break;
        text.append(p, n);
        stream_skip(s, n);
    }
    *failed = s->failed;
    *damaged = s->damaged;
    stream_close(s);
    return text;
}

char buffer[STREAM_READ_BUFFER_SIZE];

// A chosen packed file is read as its member, in 4096-byte blocks, with
// the member's size as its length; a plain file of a family as before.
TEST(OpenFamilyFile, ReadsTheMember)
{
    const std::string member = some_lines(3000);  // many blocks
    struct Case {
        const char* name;
        std::string bytes;
        bool sized;  // the archive says the member's size before its data
    };
    const Case cases[] = {
        {"NODEDIFF.Z03", zip_of("NODEDIFF.003", member), true},
        {"NODEDIFF.Z03", zip_of("NODEDIFF.003", member, true), true},
        {"NODEDIFF.Z03", streamed_zip_of("NODEDIFF.003", member), false},  // the packed file's size stands in
        {"NODEDIFF.S03", seven_zip_of("NODEDIFF.003", member), true},
        {"NODEDIFF.L03", lha_of("NODEDIFF.003", member), true},
        {"NODEDIFF.003", member, false},
        {"NODEDIFF.IDX", member, false},  // no packer's signature: a plain file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write(c.name, c.bytes);
        InDirectory in(dir.path());
        Stream s;
        ASSERT_EQ(open_family_file(&s, c.name, buffer), Opened::OPENED);
        EXPECT_EQ(stream_length(&s), static_cast<std::int64_t>(c.sized ? member.size() : c.bytes.size()));
        bool failed, damaged;
        EXPECT_TRUE(read_all(&s, &failed, &damaged) == member);
        EXPECT_FALSE(failed);
        EXPECT_FALSE(damaged);
    }
}

// What cannot be unpacked is known when the file is opened.
TEST(OpenFamilyFile, WhatCannotBeUnpacked)
{
    const std::string member = some_lines(50);
    const std::string zip = zip_of("NODEDIFF.003", member);
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        Opened opened;
    };
    const Case cases[] = {
        {"ARC", "NODEDIFF.A03", arc_of("NODEDIFF.003", member), Opened::NOT_UNPACKED},
        {"ARJ", "NODEDIFF.J03", arj_of("NODEDIFF.003", member), Opened::NOT_UNPACKED},
        {"Implode", "NODEDIFF.Z03", imploded_zip_of("NODEDIFF.003", member), Opened::NOT_UNPACKED},
        {"encrypted", "NODEDIFF.Z03", encrypted_zip_of("NODEDIFF.003", member), Opened::NOT_UNPACKED},
        {"encrypted and empty", "NODEDIFF.Z03", encrypted_zip_of("NODEDIFF.003", ""), Opened::NOT_UNPACKED},
        {"truncated", "NODEDIFF.Z03", zip.substr(0, zip.size() / 2), Opened::NOT_UNPACKED},
        {"no member", "NODEDIFF.Z03", zip_of("NODELIST.003", member), Opened::NOT_UNPACKED},
        {"only a signature", "NODEDIFF.Z03", std::string("PK\x03\x04", 4), Opened::NOT_UNPACKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write(c.name, c.bytes);
        InDirectory in(dir.path());
        Stream s;
        EXPECT_EQ(open_family_file(&s, c.name, buffer), c.opened);
        EXPECT_FALSE(stream_is_open(&s));
    }
    ScratchDir dir;
    dir.make_directory("NODEDIFF.Z03");
    InDirectory in(dir.path());
    Stream s;
    EXPECT_EQ(open_family_file(&s, "NODEDIFF.Z03", buffer), Opened::NOT_OPENED);
    EXPECT_EQ(open_family_file(&s, "NODEDIFF.003", buffer), Opened::NOT_OPENED);
}

// Data that fail only later, after the first block: the stream ends there,
// failed and damaged, as a read error ends a plain file.
TEST(OpenFamilyFile, DamageFoundWhileReading)
{
    const std::string member = some_lines(5000);
    std::string zip = zip_of("NODEDIFF.003", member, true);
    std::size_t late = zip.find(",4000,");
    ASSERT_NE(late, std::string::npos);
    zip[late + 1] = 'X';  // the stored data no longer have their CRC-32
    ScratchDir dir;
    dir.write("NODEDIFF.Z03", zip);
    InDirectory in(dir.path());
    Stream s;
    ASSERT_EQ(open_family_file(&s, "NODEDIFF.Z03", buffer), Opened::OPENED);
    bool failed, damaged;
    std::string got = read_all(&s, &failed, &damaged);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(damaged);
    EXPECT_LE(got.size(), member.size());
}

} // namespace
