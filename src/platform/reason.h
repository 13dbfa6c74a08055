// Why the last operation on a file failed, for the message that says so: the
// system's error text, or what was wrong with a packed file. Each operation
// that can fail clears it when it starts, so a refusal that no failed call
// caused (a directory, another user's link) carries none.
#pragma once

#include <cstddef>

// Room for a reason and its NUL; a longer one is cut.
constexpr std::size_t REASON_SIZE = 96;

// Forgets any reason noted.
void reason_clear();

// Notes the system's error text of `error` (an errno value), in the C locale.
void reason_note_error(int error);

// Notes a reason of Splicer's own, or one the archive library gives; it is
// copied, cut to fit.
void reason_note(const char* text);

// The reason noted, or nullptr when there is none; forgets it.
const char* reason_take();
