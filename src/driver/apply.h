// Applying the nodediff's commands to write the new nodelist.
#pragma once

#include <cstdint>

// The percentage shown for `written` bytes of a `total`-byte previous
// nodelist: truncated, never above 99, and 0 when the nodelist is empty.
int progress_percent(std::int64_t written, std::int64_t total);

// Reads the nodediff's commands from its second line on and writes the new
// nodelist, with progress on the screen and Esc to abort. SUCCESS when the
// new nodelist is complete, on disk and its checksum matches the one its
// header announces; FAILURE otherwise, after a message. Sets
// new_list_complete when the file may get its name (a match, an improper
// checksum, or Esc).
int apply_nodediff();
