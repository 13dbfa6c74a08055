// Definitions of the run's state, and its starting values.
#include "driver/state.h"

#include <cstring>

#include "driver/publish.h"

// Holds the storage the driver's steps share and rebuilds it in two layers. reset_state sets base
// names and options, then calls start_run, which derives the names from those bases and clears the
// per-run results.
char nodelist_base[BASE_BUFFER_SIZE];
char nodediff_base[BASE_BUFFER_SIZE];
char nodelist_name[NAME_BUFFER_SIZE];
char nodediff_name[NAME_BUFFER_SIZE];
char output_name[NAME_BUFFER_SIZE];
char newest_nodelist[NAME_BUFFER_SIZE];

std::int16_t use_bios;
std::int16_t catch_up;
std::int16_t force_update;
std::int16_t keep_files;

std::uint16_t actual_crc;
std::uint16_t official_crc;

Stream old_list;
Stream diff_file;
Stream new_list;

void reset_state()
{
    std::strcpy(nodelist_base, "NODELIST");
    std::strcpy(nodediff_base, "NODEDIFF");
    use_bios = catch_up = force_update = keep_files = 0;
    // Comes last because it builds the patterns from the base names set above.
    start_run();
}

void family_pattern(char* pattern, const char* base)
{
    std::strcpy(pattern, base);
    std::strcat(pattern, ".*");  // fits: a base is at most eight characters
}

void start_run()
{
    family_pattern(nodelist_name, nodelist_base);
    family_pattern(nodediff_name, nodediff_base);
    std::strcpy(output_name, nodelist_base);
    // Gives "NODELIST." by default; unpack_run appends the digits with strcat, so skipping this
    // before another run would append them twice.
    std::strcat(output_name, ".");
    newest_nodelist[0] = '\0';
    publish_start();
    actual_crc = official_crc = 0;
    old_list = Stream{};
    diff_file = Stream{};
    new_list = Stream{};
}
