// Choosing the newest nodelist and nodediff of their families.
#pragma once

#include <cstdint>

// The day number of a file name: the decimal value at the start of its
// extension; 0 without a dot or when the extension starts with no digit.
std::int16_t day_number(const char* name);

// True when a file of day d should replace the current choice of day best:
// d is newer by less than 300 days, or older by more than 300 (the year has
// turned in between).
bool is_newer_day(std::int16_t d, std::int16_t best);

// True when the entry should replace the chosen name as the newest of their
// family: a numbered name always wins over an unnumbered one and never loses
// to one; between names of one kind the newer day wins.
bool replaces_choice(const char* entry, const char* chosen);

// How a search of the current directory ended.
enum class Search { FOUND, NONE, UNREADABLE, UNOPENED };

// Puts the newest match of the pattern in nodelist_name there, passing over
// entries that match the name `passed_over` (when given); when nothing
// matches or the directory cannot be read, the pattern stays.
Search find_nodelist(const char* passed_over = nullptr);

// The same for nodediff_name, and completes output_name with the chosen
// nodediff's extension.
Search find_nodediff();

// Takes the named nodediff as the run's, as a search would have chosen it,
// and completes output_name with its extension.
void choose_nodediff(const char* name);
