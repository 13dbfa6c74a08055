// The merge's line reader: one pass copies a line out of the read buffer and
// notes whether it needs normalizing beyond its line end.
#pragma once

#include <cstddef>

#include "platform/stream.h"

// Reads one line as stream_read_line does, into a LINE_BUFFER_SIZE buffer
// (bytes after its NUL may change), and sets *plain when none of its bytes
// is odd (NUL, or from 0x80 up).
std::size_t read_nodelist_line(Stream* s, char* line, bool* plain);

// Passes over the line read_nodelist_line would read; returns its length.
std::size_t skip_nodelist_line(Stream* s);
