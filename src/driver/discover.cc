// Newest-of-family search by the day numbers in the extensions.
#include "driver/discover.h"

#include <cstring>

#include "driver/state.h"
#include "platform/decimal.h"
#include "platform/find_entry.h"

namespace {

// Day numbers this far apart or more are not compared as one year's.
constexpr int YEAR_TURN = 300;

// Replaces the pattern in name with its newest match; 1 when none matches.
int find_newest(char* name)
{
    char entry[NAME_BUFFER_SIZE];
    if (find_entry_first(name, entry) != 0)
        return 1;
    std::strcpy(name, entry);
    std::int16_t best = day_number(name);
    while (find_entry_next(entry) == 0) {
        std::int16_t d = day_number(entry);
        if (is_newer_day(d, best)) {
            std::strcpy(name, entry);
            best = d;
        }
    }
    return 0;
}

} // namespace

std::int16_t day_number(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? 0 : decimal_value(dot + 1);
}

bool is_newer_day(std::int16_t d, std::int16_t best)
{
    return (d > best && d - best < YEAR_TURN) || (d < best && best - d > YEAR_TURN);
}

void find_nodelist()
{
    find_newest(nodelist_name);
}

int find_nodediff()
{
    if (find_newest(nodediff_name) != 0)
        return 1;
    if (const char* dot = std::strrchr(nodediff_name, '.'))
        std::strcat(output_name, dot + 1);  // fits: base, dot and at most three
    return 0;
}
