// Directory enumeration with DOS-style matching of short names.
#include "platform/find_entry.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "platform/ascii.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

DIR* search_dir = nullptr;
bool search_failed = false;
char search_pattern[NAME_BUFFER_SIZE];  // BASE.* or an exact 8.3 name: both fit a name buffer

bool same_folded(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    return true;
}

// True for a name of 8.3 shape: a stem of one to eight characters and an
// optional extension of up to three, with at most the one dot between.
bool is_short_name(const char* entry)
{
    std::size_t len = std::strlen(entry);
    const char* dot = std::strchr(entry, '.');
    if (dot == nullptr)
        return len >= 1 && len <= 8;
    std::size_t stem = static_cast<std::size_t>(dot - entry);
    std::size_t ext = len - stem - 1;
    return stem >= 1 && stem <= 8 && ext <= 3 && std::strchr(dot + 1, '.') == nullptr;
}

// Advances the open enumeration to the next match: SUCCESS, or FAILURE
// after the last one.
int next_match(char* name)
{
    if (search_dir == nullptr)
        return FAILURE;
    for (;;) {
        errno = 0;  // readdir tells its end from an error only by errno
        struct dirent* e = readdir(search_dir);
        if (e == nullptr) {
            search_failed = errno != 0;
            if (search_failed)
                reason_note_error(errno);
            break;
        }
        if (entry_matches(search_pattern, e->d_name)) {
            std::strcpy(name, e->d_name);  // fits: a short name is at most 12 characters
            return SUCCESS;
        }
    }
    closedir(search_dir);
    search_dir = nullptr;
    return FAILURE;
}

} // namespace

bool entry_matches(const char* pattern, const char* entry)
{
    if (!is_short_name(entry))
        return false;
    std::size_t plen = std::strlen(pattern);
    std::size_t elen = std::strlen(entry);
    if (plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*') {
        std::size_t base = plen - 2;
        if (elen < base || !same_folded(pattern, entry, base))
            return false;
        // The stem must end where the base does: BASE or BASE.EXT.
        return elen == base || entry[base] == '.';
    }
    return elen == plen && same_folded(pattern, entry, plen);
}

int find_entry_first(const char* pattern, char* name)
{
    if (search_dir != nullptr)
        closedir(search_dir);
    search_dir = nullptr;
    search_failed = false;
    if (std::strlen(pattern) >= sizeof search_pattern)
        return FAILURE;
    std::strcpy(search_pattern, pattern);
    reason_clear();
    search_dir = opendir(".");
    if (search_dir == nullptr) {
        reason_note_error(errno);
        search_failed = true;
        return FAILURE;
    }
    return next_match(name);
}

int find_entry_next(char* name)
{
    return next_match(name);
}

bool find_entry_failed()
{
    return search_failed;
}
