// The reason of the last failure, in fixed storage.
#include "platform/reason.h"

#include <cstring>

namespace {

char reason[REASON_SIZE];
char taken[REASON_SIZE];

} // namespace

void reason_clear()
{
    reason[0] = '\0';
}

void reason_note_error(int error)
{
    reason_note(std::strerror(error));
}

void reason_note(const char* text)
{
    std::strncpy(reason, text, REASON_SIZE - 1);
    // strncpy adds no NUL when text has 95 characters or more.
    reason[REASON_SIZE - 1] = '\0';
}

const char* reason_take()
{
    if (reason[0] == '\0')
        return nullptr;
    // The copy keeps the returned text intact while new reasons are noted, until a later take
    // overwrites it.
    std::strcpy(taken, reason);
    reason[0] = '\0';
    return taken;
}
