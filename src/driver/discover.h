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

// Puts the newest match of the pattern in nodelist_name there; when nothing
// matches, the pattern stays.
void find_nodelist();

// The same for nodediff_name, and completes output_name with the chosen
// nodediff's extension. 1 when no nodediff exists, else 0.
int find_nodediff();
