// The PC's code page 437: the glyph each byte shows on the text screen.
#pragma once

#include <cstddef>

// The Unicode code point of the glyph that byte c shows. Control bytes have
// glyphs too (0x1B is the left arrow); 0x00 shows as a blank.
char32_t cp437_glyph(unsigned char c);

// Writes the glyph of byte c in UTF-8 to out (room for 3 bytes); returns the
// number of bytes written.
std::size_t cp437_to_utf8(unsigned char c, char* out);
