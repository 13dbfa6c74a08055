// The run's state: fixed-size storage that lives for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/find_entry.h"
#include "platform/stream.h"

// A base name is at most eight characters.
constexpr std::size_t BASE_BUFFER_SIZE = 9;

extern char nodelist_base[BASE_BUFFER_SIZE];
extern char nodediff_base[BASE_BUFFER_SIZE];

// Each holds a search pattern (BASE.*) until a search puts the chosen
// entry's name there; output_name holds the nodelist base and a dot until
// the nodediff's extension completes it.
extern char nodelist_name[NAME_BUFFER_SIZE];
extern char nodediff_name[NAME_BUFFER_SIZE];
extern char output_name[NAME_BUFFER_SIZE];

// The newest nodelist as the search at the start of the run found it,
// before option F passed anything over.
extern char newest_nodelist[NAME_BUFFER_SIZE];

// Options B, C, F and K; every failure sets keep_files as well.
extern std::int16_t use_bios;
extern std::int16_t catch_up;
extern std::int16_t force_update;
extern std::int16_t keep_files;

// The checksum computed over the new body, and the one its header announces.
extern std::uint16_t actual_crc;
extern std::uint16_t official_crc;

extern Stream old_list;
extern Stream diff_file;
extern Stream new_list;

// Puts every piece of state back as the program starts; a test may run many.
void reset_state();

// Writes the search pattern of a family, BASE.*, to pattern.
void family_pattern(char* pattern, const char* base);

// Puts back what one update run changes, keeping the options and base
// names: the three names hold their search patterns again.
void start_run();
