// Applying the nodediff's commands to write the new nodelist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_types.h"

// Nearly every line of a nodediff is a letter A, C or D, a few digits and
// its line end. When the n bytes at p begin with such a line, returns its
// length and sets what the general reading of the line would give; else 0.
std::size_t plain_command(const char* p, std::size_t n, char* command, std::int64_t* count);

// Reads the nodediff's commands from its second line on and writes the new
// nodelist, with progress on the screen and Esc to abort; every end but a
// match has its message.
Merge apply_nodediff(Run& run);
