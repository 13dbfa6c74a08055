// Packed files through libarchive (ZIP, LHA, RAR, 7z), loaded with dlopen
// the first time a packed file is met: linked in, it and what it needs would
// cost every run a few megabytes of memory. ARC and ARJ, which it cannot
// read, are placed by the name in their first local header.
#include "platform/packed.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/descriptor.h"
#include "platform/eintr.h"
#include "platform/find_entry.h"
#include "platform/reason.h"
#include "platform/status.h"

#ifndef SPLICER_LIBARCHIVE
#define SPLICER_LIBARCHIVE "libarchive.so.13"
#endif

namespace {

// The calls the program makes of the library.
struct Library {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_support_format_zip) support_zip;
    decltype(&archive_read_support_format_lha) support_lha;
    decltype(&archive_read_support_format_rar) support_rar;
    decltype(&archive_read_support_format_rar5) support_rar5;
    decltype(&archive_read_support_format_7zip) support_7zip;
    decltype(&archive_read_set_callback_data) set_callback_data;
    decltype(&archive_read_set_read_callback) set_read_callback;
    decltype(&archive_read_set_seek_callback) set_seek_callback;
    decltype(&archive_read_open1) open1;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_read_free) read_free;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_size_is_set) entry_size_is_set;
    decltype(&archive_entry_size) entry_size;
    decltype(&archive_entry_is_encrypted) entry_is_encrypted;
    decltype(&archive_read_has_encrypted_entries) has_encrypted_entries;
    decltype(&archive_filter_bytes) filter_bytes;
};

Library lib;
enum class Load { NOT_TRIED, LOADED, MISSING } load_state = Load::NOT_TRIED;

template <class F>
bool find_symbol(void* handle, F* to, const char* name)
{
    *to = reinterpret_cast<F>(dlsym(handle, name));
    return *to != nullptr;
}

bool load_library()
{
    if (load_state != Load::NOT_TRIED)
        return load_state == Load::LOADED;
    load_state = Load::MISSING;
    void* h = dlopen(SPLICER_LIBARCHIVE, RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr)
        return false;
    bool all = find_symbol(h, &lib.read_new, "archive_read_new") &&
               find_symbol(h, &lib.support_zip, "archive_read_support_format_zip") &&
               find_symbol(h, &lib.support_lha, "archive_read_support_format_lha") &&
               find_symbol(h, &lib.support_rar, "archive_read_support_format_rar") &&
               find_symbol(h, &lib.support_rar5, "archive_read_support_format_rar5") &&
               find_symbol(h, &lib.support_7zip, "archive_read_support_format_7zip") &&
               find_symbol(h, &lib.set_callback_data, "archive_read_set_callback_data") &&
               find_symbol(h, &lib.set_read_callback, "archive_read_set_read_callback") &&
               find_symbol(h, &lib.set_seek_callback, "archive_read_set_seek_callback") &&
               find_symbol(h, &lib.open1, "archive_read_open1") &&
               find_symbol(h, &lib.next_header, "archive_read_next_header") &&
               find_symbol(h, &lib.read_data, "archive_read_data") &&
               find_symbol(h, &lib.read_free, "archive_read_free") &&
               find_symbol(h, &lib.entry_pathname, "archive_entry_pathname") &&
               find_symbol(h, &lib.entry_size_is_set, "archive_entry_size_is_set") &&
               find_symbol(h, &lib.entry_size, "archive_entry_size") &&
               find_symbol(h, &lib.entry_is_encrypted, "archive_entry_is_encrypted") &&
               find_symbol(h, &lib.has_encrypted_entries, "archive_read_has_encrypted_entries") &&
               find_symbol(h, &lib.filter_bytes, "archive_filter_bytes");
    if (all)
        load_state = Load::LOADED;
    return all;
}

// One archive being read, over the packed file's descriptor. Streams of the
// family files (the previous nodelist, the nodediff, a candidate whose first
// line is read, a list being checked) are open at most four at a time.
// All zero at the start, so that a run without packed files never touches
// their memory.
struct Unpacker {
    bool in_use = false;
    int fd = 0;  // set when a file is looked into
    archive* a = nullptr;
    bool read_failed = false;
    char raw[STREAM_BUFFER_SIZE] = {};  // the packed file's bytes, a buffer at a time
};
constexpr int UNPACKERS = 4;
Unpacker unpackers[UNPACKERS];

Unpacker* take_unpacker()
{
    for (Unpacker& u : unpackers)
        if (!u.in_use) {
            u.in_use = true;
            u.read_failed = false;
            u.a = nullptr;
            return &u;
        }
    return nullptr;
}

void release(Unpacker* u)
{
    if (u->a != nullptr)
        lib.read_free(u->a);
    u->a = nullptr;
    u->in_use = false;
}

la_ssize_t read_packed(archive*, void* context, const void** buffer)
{
    auto* u = static_cast<Unpacker*>(context);
    ssize_t got = retry_on_eintr([&] { return read(u->fd, u->raw, sizeof u->raw); });
    if (got < 0) {
        reason_note_error(errno);
        u->read_failed = true;
        return ARCHIVE_FATAL;
    }
    *buffer = u->raw;
    return got;
}

la_int64_t seek_packed(archive*, void* context, la_int64_t offset, int whence)
{
    auto* u = static_cast<Unpacker*>(context);
    off_t at = lseek(u->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? ARCHIVE_FATAL : static_cast<la_int64_t>(at);
}

// Notes that the library gave up on the archive, unless a read failed
// (which noted its own reason). Its own words differ from one version and
// one way of reading to the next; these stay.
void note_library_reason(const Unpacker* u)
{
    if (!u->read_failed)
        reason_note("damaged data");
}

// The same where the archive's headers could not be read: a 7z archive with
// encrypted headers fails before any member is seen, and the library still
// tells that it holds encrypted entries. Only a 7z reader is asked, and
// only then: past its headers, or of another format, the question is not
// safe to put.
void note_header_failure(const Unpacker* u, Packer packer)
{
    if (!u->read_failed && packer == Packer::SEVEN_ZIP && u->a != nullptr && lib.has_encrypted_entries(u->a) > 0)
        reason_note("encrypted member");
    else
        note_library_reason(u);
}

// Notes that the packed file `name` holds no member for its family.
void note_no_member(const char* name)
{
    char text[48] = "no member ";
    std::size_t at = std::strlen(text);
    for (const char* p = name; *p != '\0' && *p != '.' && at < sizeof text - 16; ++p)
        text[at++] = ascii_upper(*p);
    std::strcpy(text + at, ".ddd inside");
    reason_note(text);
}

// Starts reading the archive with the library, for the one packer.
bool open_archive(Unpacker* u, Packer packer)
{
    u->a = lib.read_new();
    if (u->a == nullptr)
        return false;
    switch (packer) {
    case Packer::ZIP:
        lib.support_zip(u->a);
        break;
    case Packer::LHA:
        lib.support_lha(u->a);
        break;
    case Packer::RAR:
        lib.support_rar(u->a);
        lib.support_rar5(u->a);
        break;
    case Packer::SEVEN_ZIP:
        lib.support_7zip(u->a);
        break;
    default:
        return false;
    }
    lib.set_callback_data(u->a, u);
    lib.set_read_callback(u->a, read_packed);
    lib.set_seek_callback(u->a, seek_packed);
    return lib.open1(u->a) == ARCHIVE_OK;
}

// The last part of a member's path: directories are dropped.
const char* leaf_of(const char* path)
{
    const char* leaf = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            leaf = p + 1;
    return leaf;
}

// True when `leaf` is STEM.ddd for the stem of `name` (before its dot), in
// either case.
bool is_family_member(const char* leaf, const char* name)
{
    const char* dot = std::strchr(name, '.');
    std::size_t stem = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (std::strlen(leaf) != stem + 4 || leaf[stem] != '.')
        return false;
    for (std::size_t i = 0; i < stem; ++i)
        if (ascii_upper(leaf[i]) != ascii_upper(name[i]))
            return false;
    for (std::size_t i = stem + 1; i < stem + 4; ++i)
        if (leaf[i] < '0' || leaf[i] > '9')
            return false;
    return true;
}

// The outcome of looking for the member, with the library.
enum class Found { MEMBER, NONE, READ_FAILED };

// Moves the archive to the first member named for the family of `name`.
Found find_member(Unpacker* u, Packer packer, const char* name, char* member, archive_entry** entry)
{
    if (!open_archive(u, packer)) {
        note_header_failure(u, packer);
        return u->read_failed ? Found::READ_FAILED : Found::NONE;
    }
    for (;;) {
        int r = lib.next_header(u->a, entry);
        if (r == ARCHIVE_EOF)
            note_no_member(name);
        else if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            note_header_failure(u, packer);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return u->read_failed ? Found::READ_FAILED : Found::NONE;
        const char* path = lib.entry_pathname(*entry);
        if (path != nullptr && is_family_member(leaf_of(path), name)) {
            std::strcpy(member, leaf_of(path));  // fits: the stem and four more
            return Found::MEMBER;
        }
    }
}

// Reads exactly n bytes at offset; false when the file has fewer or the
// read fails (*failed then says which).
bool read_at(int fd, unsigned char* to, std::size_t n, off_t offset, bool* failed)
{
    ssize_t got = retry_on_eintr([&] { return pread(fd, to, n, offset); });
    if (got < 0) {
        reason_note_error(errno);
        *failed = true;
    }
    return got == static_cast<ssize_t>(n);
}

unsigned little16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

// A NUL-terminated name of at most `room` bytes at p, copied to `name` (a
// buffer of `room` + 1 bytes); false when no NUL ends it in time.
bool copy_header_name(const unsigned char* p, std::size_t room, char* name)
{
    for (std::size_t i = 0; i < room; ++i) {
        name[i] = static_cast<char>(p[i]);
        if (p[i] == 0)
            return true;
    }
    return false;
}

// The longest header of an ARJ file and of its name field.
constexpr std::size_t ARJ_HEADER_MAX = 2600;
constexpr unsigned char ARJ_ID[2] = {0x60, 0xEA};
// An ARC header: 0x1A, the method, then a name of 13 bytes with its NUL.
constexpr std::size_t ARC_NAME_SIZE = 13;
constexpr std::size_t ARC_METHOD_LAST = 11;

unsigned char header[ARJ_HEADER_MAX + 4];
char header_name[ARJ_HEADER_MAX + 1];

// The name of the first member of an ARC file; false when there is none.
bool first_arc_name(int fd, bool* failed)
{
    if (!read_at(fd, header, 2 + ARC_NAME_SIZE, 0, failed) || header[1] == 0)
        return false;  // method 0 ends the archive
    return copy_header_name(header + 2, ARC_NAME_SIZE, header_name);
}

// The name of the first member of an ARJ file, from the local header after
// the main one and its extended headers; false when there is none.
bool first_arj_name(int fd, bool* failed)
{
    off_t at = 0;
    for (int block = 0; block < 2; ++block) {
        if (!read_at(fd, header, 4, at, failed) || std::memcmp(header, ARJ_ID, 2) != 0)
            return false;
        std::size_t size = little16(header + 2);
        if (size == 0 || size > ARJ_HEADER_MAX)
            return false;  // the end of the archive, or no header
        if (block == 1) {
            if (!read_at(fd, header, size, at + 4, failed) || header[0] >= size)
                return false;
            return copy_header_name(header + header[0], size - header[0], header_name);
        }
        at += 4 + static_cast<off_t>(size) + 4;  // the header and its CRC-32
        for (;;) {
            if (!read_at(fd, header, 2, at, failed))
                return false;
            std::size_t extended = little16(header);
            at += 2;
            if (extended == 0)
                break;
            at += static_cast<off_t>(extended) + 4;
        }
    }
    return false;
}

// Opens `name` and tells its packer; -1 as the descriptor when it cannot be
// opened, and *unreadable when its first bytes cannot be read.
int open_and_tell(const char* name, Packer* packer, bool* unreadable, FileId* id)
{
    *packer = Packer::NONE;
    *unreadable = false;
    int fd = open_entry(name, id);
    if (fd < 0)
        return -1;
    unsigned char first[PACKER_SIGNATURE_SIZE];
    ssize_t got = retry_on_eintr([&] { return pread(fd, first, sizeof first, 0); });
    if (got < 0) {
        reason_note_error(errno);
        *unreadable = true;
    } else {
        *packer = packer_of(first, static_cast<std::size_t>(got));
    }
    return fd;
}

// Finds the member of a packed file open as fd, leaving the library's
// reader, if one was used, in `u` (positioned at the member).
Packed look_inside(int fd, Packer packer, const char* name, char* member, Unpacker* u, archive_entry** entry)
{
    bool failed = false;
    if (packer == Packer::ARC || packer == Packer::ARJ) {
        bool named = packer == Packer::ARC ? first_arc_name(fd, &failed) : first_arj_name(fd, &failed);
        if (failed)
            return Packed::NOT_READ;
        if (!named || !is_family_member(leaf_of(header_name), name)) {
            note_no_member(name);
            return Packed::NO_MEMBER;
        }
        std::strcpy(member, leaf_of(header_name));
        return Packed::MEMBER;
    }
    // Without the library here, no member can be found.
    if (u == nullptr || !load_library()) {
        reason_note(u == nullptr ? "too many packed files open" : "the archive library cannot be loaded");
        return Packed::NO_MEMBER;
    }
    u->fd = fd;
    switch (find_member(u, packer, name, member, entry)) {
    case Found::MEMBER:
        return Packed::MEMBER;
    case Found::NONE:
        return Packed::NO_MEMBER;
    case Found::READ_FAILED:
        break;
    }
    return Packed::NOT_READ;
}

std::ptrdiff_t read_member(void* context, char* to, std::size_t n)
{
    auto* u = static_cast<Unpacker*>(context);
    la_ssize_t got = lib.read_data(u->a, to, n);
    if (got >= 0)
        return static_cast<std::ptrdiff_t>(got);
    note_library_reason(u);
    return u->read_failed ? SOURCE_READ_FAILED : SOURCE_DAMAGED;
}

void close_member(void* context)
{
    release(static_cast<Unpacker*>(context));
}

// The packed bytes the library has used, where the member's size is not
// known: a member is read through them from start to end.
std::int64_t packed_bytes_taken(void* context)
{
    return static_cast<std::int64_t>(lib.filter_bytes(static_cast<Unpacker*>(context)->a, -1));
}

const StreamSource MEMBER_SOURCE = {read_member, close_member, packed_bytes_taken};

} // namespace

Opened open_plain_file(Stream* s, const char* name, char* buffer, FileId* id)
{
    int fd = open_entry(name, id);
    if (fd < 0)
        return Opened::NOT_OPENED;
    stream_attach(s, fd, buffer, false);
    return Opened::OPENED;
}

bool has_numbered_extension(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && dot[1] >= '0' && dot[1] <= '9';
}

Packer packer_of(const unsigned char* b, std::size_t n)
{
    auto starts = [&](const char* sig, std::size_t len) { return n >= len && std::memcmp(b, sig, len) == 0; };
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4))
        return Packer::ZIP;
    if (starts("Rar!\x1a\x07", 6))
        return Packer::RAR;
    if (starts("7z\xbc\xaf\x27\x1c", 6))
        return Packer::SEVEN_ZIP;
    if (n >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-')
        return Packer::LHA;
    if (n >= 4 && b[0] == ARJ_ID[0] && b[1] == ARJ_ID[1] && little16(b + 2) != 0 && little16(b + 2) <= ARJ_HEADER_MAX)
        return Packer::ARJ;
    if (n >= 2 && b[0] == 0x1A && b[1] >= 1 && b[1] <= ARC_METHOD_LAST)
        return Packer::ARC;
    return Packer::NONE;
}

Packed packed_member(const char* name, char* member)
{
    if (has_numbered_extension(name))
        return Packed::PLAIN;
    Packer packer;
    bool unreadable;
    FileId id;
    Descriptor fd(open_and_tell(name, &packer, &unreadable, &id));
    if (!fd.is_open())
        return Packed::NOT_OPENED;
    if (unreadable || packer == Packer::NONE)
        return unreadable ? Packed::NOT_READ : Packed::PLAIN;
    Unpacker* u = take_unpacker();
    archive_entry* entry = nullptr;
    Packed found = look_inside(fd.get(), packer, name, member, u, &entry);
    if (u != nullptr)
        release(u);
    return found;
}

Opened open_family_file(Stream* s, const char* name, char* buffer, FileId* id)
{
    FileId own;
    if (id == nullptr)
        id = &own;
    if (has_numbered_extension(name))
        return open_plain_file(s, name, buffer, id);
    Packer packer;
    bool unreadable;
    Descriptor opened(open_and_tell(name, &packer, &unreadable, id));
    if (!opened.is_open())
        return Opened::NOT_OPENED;
    if (unreadable)
        return Opened::NOT_READ;
    // From here the stream owns the descriptor.
    int fd = opened.release();
    stream_attach(s, fd, buffer, false);
    if (packer == Packer::NONE)
        return Opened::OPENED;
    Unpacker* u = take_unpacker();
    char member[NAME_BUFFER_SIZE];
    archive_entry* entry = nullptr;
    Packed found = look_inside(fd, packer, name, member, u, &entry);
    // ARC and ARJ are placed by their member's name but cannot be read, nor
    // can an encrypted member, even one without data, which reads as empty.
    bool has_member = found == Packed::MEMBER && u != nullptr;
    if (has_member && u->a == nullptr)
        reason_note(packer == Packer::ARC ? "ARC files cannot be read here; unpack it first"
                                          : "ARJ files cannot be read here; unpack it first");
    else if (has_member && lib.entry_is_encrypted(entry) != 0)
        reason_note("encrypted member");
    if (found != Packed::MEMBER || u == nullptr || u->a == nullptr || lib.entry_is_encrypted(entry) != 0) {
        if (u != nullptr)
            release(u);
        stream_close(s);
        return found == Packed::NOT_READ ? Opened::NOT_READ : Opened::NOT_UNPACKED;
    }
    std::int64_t size = lib.entry_size_is_set(entry) ? static_cast<std::int64_t>(lib.entry_size(entry)) : -1;
    stream_read_from(s, &MEMBER_SOURCE, u, size);
    // A method the library cannot read fails at the first block.
    if (stream_prefetch(s) != SUCCESS) {
        bool damaged = s->damaged;
        stream_close(s);
        return damaged ? Opened::NOT_UNPACKED : Opened::NOT_READ;
    }
    return Opened::OPENED;
}
