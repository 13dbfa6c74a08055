// Packed nodelists and nodediffs: a ZIP, LHA, RAR, 7z, ARJ or ARC file of
// a family (NODEDIFF.Z03) stands for the first member inside named for that
// family (NODEDIFF.003), and is read as that member, without unpacking it to
// a file first. The archive library is loaded only when a packed file is met,
// so a run over plain files costs nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/entry.h"
#include "platform/stream.h"

// The packer that made a file, told by its first bytes.
enum class Packer { NONE, ZIP, LHA, RAR, SEVEN_ZIP, ARJ, ARC };

// Bytes that packer_of looks at.
constexpr std::size_t PACKER_SIGNATURE_SIZE = 8;

// Which packer the first n bytes of a file show; NONE for any other file.
Packer packer_of(const unsigned char* bytes, std::size_t n);

// What looking into a family's file found.
enum class Packed {
    PLAIN,       // not a packed file: its extension starts with a digit, or its bytes show no packer
    MEMBER,      // a packed file with a member named for its family
    NO_MEMBER,   // a packed file without one (or the library is missing here)
    NOT_OPENED,  // could not be opened, or is no regular file
    NOT_READ,    // a read failed
};

// True when the name's extension starts with a digit: a plain numbered file,
// never looked into.
bool has_numbered_extension(const char* name);

// Looks into the family's file `name` (BASE.EXT): when its extension does not
// start with a digit and its first bytes show a packer, puts the name of the
// first member that is BASE + "." + three digits (directories dropped, case
// folded; as spelled inside) in `member`, a NAME_BUFFER_SIZE buffer.
Packed packed_member(const char* name, char* member);

// How opening a family's file for reading ended.
enum class Opened { OPENED, NOT_OPENED, NOT_READ, NOT_UNPACKED };

// Opens the file `name` as it is, through open_entry, with *id its identity.
Opened open_plain_file(Stream* s, const char* name, char* buffer, FileId* id);

// Opens `name` as open_plain_file does, or, when it is a packed file, its
// member: read through the same buffer as a plain file, a buffer at a
// time, with the member's size as the stream's length where the archive
// says it. NOT_READ when a read failed on the way; NOT_UNPACKED when the
// member cannot be unpacked (a packer or method the library cannot read, an
// encrypted member, no member for the family, data that fail at once).
// Data that turn out damaged later mark the stream failed and damaged.
// Nothing stays open after a failure. The entry's identity, as open_entry
// took it, goes to *id when given.
Opened open_family_file(Stream* s, const char* name, char* buffer, FileId* id = nullptr);
