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
