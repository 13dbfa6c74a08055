// Newest-of-family search by the day numbers in the extensions.
#include "driver/discover.h"

#include <cstring>

#include "driver/state.h"
#include "platform/decimal.h"
#include "platform/find_entry.h"
#include "platform/status.h"

namespace {

// Day numbers this far apart or more are not compared as one year's.
constexpr int YEAR_TURN = 300;

// True when the name's extension begins with a digit. Other members of a
// family (NODELIST, NODELIST.ZIP, NODEDIFF.Z03) carry no day of their own.
bool is_numbered(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && dot[1] >= '0' && dot[1] <= '9';
}

// Replaces the pattern in name with its newest match, never choosing an
// entry that matches `passed_over`.
Search find_newest(char* name, const char* passed_over)
{
    char entry[NAME_BUFFER_SIZE];
    char best[NAME_BUFFER_SIZE];
    bool found = false;
    for (int more = find_entry_first(name, entry); more == SUCCESS; more = find_entry_next(entry)) {
        if (passed_over != nullptr && entry_matches(passed_over, entry))
            continue;
        if (!found || replaces_choice(entry, best))
            std::strcpy(best, entry);
        found = true;
    }
    // A search cut short by a read error could have missed the newest one.
    if (find_entry_failed())
        return Search::UNREADABLE;
    if (found)
        std::strcpy(name, best);
    return found ? Search::FOUND : Search::NONE;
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

bool replaces_choice(const char* entry, const char* chosen)
{
    bool numbered = is_numbered(entry);
    if (numbered != is_numbered(chosen))
        return numbered;
    return is_newer_day(day_number(entry), day_number(chosen));
}

Search find_nodelist(const char* passed_over)
{
    return find_newest(nodelist_name, passed_over);
}

Search find_nodediff()
{
    Search found = find_newest(nodediff_name, nullptr);
    if (found == Search::FOUND)
        choose_nodediff(nodediff_name);
    return found;
}

void choose_nodediff(const char* name)
{
    if (name != nodediff_name)
        std::strcpy(nodediff_name, name);
    if (const char* dot = std::strrchr(nodediff_name, '.'))
        std::strcat(output_name, dot + 1);  // fits: base, dot and at most three
}
