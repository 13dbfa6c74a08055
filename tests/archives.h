// Packed files the tests make themselves: ZIP and 7z by libarchive's
// writer, and the few header bytes of LHA, ARC and ARJ files laid down by
// hand, as the packers of those formats write them.
#pragma once

#include <string>

// A ZIP file with one member, deflated or stored.
std::string zip_of(const std::string& name, const std::string& bytes, bool stored = false);

// A ZIP file with one deflated member whose sizes only the data descriptor
// after its data gives, and no end record to find the central directory
// by: a reader learns the member's size only at its end.
std::string streamed_zip_of(const std::string& name, const std::string& bytes);

// A ZIP file with one member encrypted (traditional PKWARE encryption). The
// writer encrypts no empty member: one of no bytes is only flagged so.
std::string encrypted_zip_of(const std::string& name, const std::string& bytes);

// A stored ZIP member relabelled as packed by PKZIP's old Implode method.
std::string imploded_zip_of(const std::string& name, const std::string& bytes);

// A 7z file with one member.
std::string seven_zip_of(const std::string& name, const std::string& bytes);

// A 7z file whose headers are encrypted, so that not even its member's name
// can be read: NODEDIFF.088 inside.
std::string header_encrypted_seven_zip();

// An LHA file with one stored (-lh0-) member, in a level 0 header.
std::string lha_of(const std::string& name, const std::string& bytes);

// An ARC file with one stored member.
std::string arc_of(const std::string& name, const std::string& bytes);

// An ARJ file with one stored member.
std::string arj_of(const std::string& name, const std::string& bytes);
