// Archives for the tests.
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes one member with libarchive's writer in the format and options.
std::string write_archive(int (*set_format)(archive*), const char* options, const char* passphrase,
                          const std::string& name, const std::string& bytes)
{
    archive* a = archive_write_new();
    set_format(a);
    if ((options != nullptr && archive_write_set_options(a, options) != ARCHIVE_OK) ||
        (passphrase != nullptr && archive_write_set_passphrase(a, passphrase) != ARCHIVE_OK))
        std::abort();
    std::vector<char> out(bytes.size() * 2 + 65536);
    std::size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        std::abort();
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 860000000, 0);
    if (archive_write_header(a, e) != ARCHIVE_OK ||
        archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size()))
        std::abort();
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return std::string(out.data(), used);
}

void put16(std::string* s, unsigned v)
{
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string* s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The CRC-16 of ARC and LHA: polynomial 0x8005, reflected, from 0.
unsigned crc16_arc(const std::string& bytes)
{
    unsigned crc = 0;
    for (char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int i = 0; i < 8; ++i)
            crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// An ARJ header block: its id, size, the basic header, its CRC-32 (not
// checked by the reader here, so zero) and no extended header.
std::string arj_block(const std::string& basic)
{
    std::string b = "\x60\xEA";
    put16(&b, static_cast<unsigned>(basic.size()));
    b += basic;
    put32(&b, 0);
    put16(&b, 0);
    return b;
}

// ARJ's fixed part of a basic header: 30 bytes, its own size first.
std::string arj_fixed(unsigned char file_type, std::uint32_t size)
{
    std::string h;
    h.push_back(30);         // first header size
    h.push_back(11);         // archiver version
    h.push_back(1);          // version needed
    h.push_back(0);          // host: MS-DOS
    h.push_back(0);          // flags
    h.push_back(0);          // method: stored
    h.push_back(static_cast<char>(file_type));
    h.push_back(0);          // reserved
    put32(&h, 0x22760000);   // date and time
    put32(&h, size);         // compressed size
    put32(&h, size);         // original size
    put32(&h, 0);            // CRC-32
    put16(&h, 0);            // where the name starts
    put16(&h, 0);            // access mode
    put16(&h, 0);            // host data
    return h;
}

} // namespace

std::string zip_of(const std::string& name, const std::string& bytes, bool stored)
{
    return write_archive(archive_write_set_format_zip, stored ? "zip:compression=store" : nullptr, nullptr, name,
                         bytes);
}

std::string streamed_zip_of(const std::string& name, const std::string& bytes)
{
    std::string z = zip_of(name, bytes);
    if ((z[6] & 8) == 0)
        std::abort();  // the writer gave the sizes before the data after all
    for (std::size_t i = 18; i < 26; ++i)
        z[i] = 0;  // the local header's sizes: only the descriptor says them
    // Without the end record nothing leads to the central directory.
    return z.substr(0, z.rfind(std::string("PK\x05\x06", 4)));
}

std::string encrypted_zip_of(const std::string& name, const std::string& bytes)
{
    if (!bytes.empty())
        return write_archive(archive_write_set_format_zip, "zip:encryption=zipcrypt", "secret", name, bytes);
    std::string z = zip_of(name, bytes, true);
    z[6] |= 1;  // the encryption flag in the local header
    std::size_t central = z.rfind(std::string("PK\x01\x02", 4));
    z[central + 8] |= 1;
    return z;
}

std::string imploded_zip_of(const std::string& name, const std::string& bytes)
{
    std::string z = zip_of(name, bytes, true);
    z[8] = 6;  // the method in the local header
    std::size_t central = z.rfind(std::string("PK\x01\x02", 4));
    z[central + 10] = 6;
    return z;
}

std::string seven_zip_of(const std::string& name, const std::string& bytes)
{
    return write_archive(archive_write_set_format_7zip, nullptr, nullptr, name, bytes);
}

std::string lha_of(const std::string& name, const std::string& bytes)
{
    std::string h = "-lh0-";
    put32(&h, static_cast<std::uint32_t>(bytes.size()));
    put32(&h, static_cast<std::uint32_t>(bytes.size()));
    put32(&h, 0x22760000);  // DOS time and date
    h.push_back(0x20);      // attribute: archive
    h.push_back(0);         // header level 0
    h.push_back(static_cast<char>(name.size()));
    h += name;
    put16(&h, crc16_arc(bytes));
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    std::string file;
    file.push_back(static_cast<char>(h.size()));
    file.push_back(static_cast<char>(sum & 0xFF));
    return file + h + bytes + std::string(1, '\0');
}

std::string arc_of(const std::string& name, const std::string& bytes)
{
    std::string a = "\x1a\x02";  // stored, in the newer header
    std::string field = name.substr(0, 12);
    field.resize(13, '\0');
    a += field;
    put32(&a, static_cast<std::uint32_t>(bytes.size()));
    put32(&a, 0x22760000);
    put16(&a, crc16_arc(bytes));
    put32(&a, static_cast<std::uint32_t>(bytes.size()));
    return a + bytes + std::string("\x1a\0", 2);
}

std::string arj_of(const std::string& name, const std::string& bytes)
{
    std::string main = arj_fixed(2, 0) + "NODEDIFF.ARJ" + std::string(2, '\0');
    std::string local = arj_fixed(0, static_cast<std::uint32_t>(bytes.size())) + name + std::string(2, '\0');
    return arj_block(main) + arj_block(local) + bytes + std::string("\x60\xEA\0\0", 4);
}

std::string header_encrypted_seven_zip()
{
    // Made once with `7z a -t7z -mhe=on -psecret -mx=0`, as no library
    // writes such a file: the member is "x\r\n".
    static const char bytes[] =
        "\x37\x7a\xbc\xaf\x27\x1c\x00\x04\xe7\x1f\x67\x7d\x90\x00\x00\x00\x00\x00\x00\x00\x2f\x00\x00\x00"
        "\x00\x00\x00\x00\x67\x71\xb3\xa9\xc1\x61\x76\x0f\xf9\x87\xdf\x7f\x07\x43\xef\x10\x9c\x10\x2c\xdc"
        "\x3a\xc1\x73\xbc\xa9\xa8\x35\x96\x1a\x66\xbf\x08\x0c\x71\x43\xd8\xa4\x97\x7b\x10\x49\x5b\x50\x30"
        "\xf3\x51\x64\x4d\xd4\x77\x9d\x7f\xf7\x59\xf9\x3e\x3a\x48\x83\x04\x51\x1e\x77\x2c\xd9\x5e\xdd\xa7"
        "\x27\xc5\xbe\x13\x0d\xf0\xbd\x92\x5d\x79\x77\xd1\x26\x81\x84\x59\x85\x45\xd4\x7a\x76\x10\x62\xcb"
        "\x54\xa1\x74\x4b\x0f\x18\x61\x39\x5a\xb6\x18\xcc\x8c\x67\xb4\xbe\xbf\xdd\x1e\x5f\x6b\x52\x5f\xe0"
        "\xbc\xf3\x94\x3b\x7a\xf0\xde\xbb\xe4\xbe\xcc\x07\x84\x4a\xf7\x08\x62\x98\x06\x0a\x3c\x94\xef\x3c"
        "\xf3\x70\x07\x3b\xac\x5e\x98\x01\x17\x06\x10\x01\x09\x80\x80\x00\x07\x0b\x01\x00\x01\x24\x06\xf1"
        "\x07\x01\x12\x53\x0f\x3b\x58\x90\x4c\xc1\x26\x11\x06\x42\xe0\x4e\xe1\x15\x11\x8a\x0e\x0c\x72\x0a"
        "\x01\x97\xdd\xb8\xc6\x00\x00";
    return std::string(bytes, sizeof bytes - 1);
}
