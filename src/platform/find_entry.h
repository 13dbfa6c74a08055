// Enumerates the current directory for names of the BASE.* family, or for
// one exact name, as short 8.3 names.
#pragma once

#include <cstddef>

// An 8.3 name and its NUL.
constexpr std::size_t NAME_BUFFER_SIZE = 13;

// Starts an enumeration of the current directory. The pattern is either
// BASE.* (BASE, or BASE.EXT with an extension of up to three characters) or
// an exact name. Letters match in either case. Only names of 8.3 shape
// qualify: up to eight characters, then optionally a dot and up to three
// more, no second dot. Every kind of entry counts, directories included;
// "." and ".." never do. Returns SUCCESS and the first match's own spelling in
// `name`, or FAILURE when nothing matches (and the enumeration is over).
int find_entry_first(const char* pattern, char* name);

// The next match of the enumeration begun by find_entry_first; SUCCESS or FAILURE as
// there. Entries come in the order the directory yields them.
int find_entry_next(char* name);

// True when the enumeration last begun ended because the directory could
// not be opened or read, not because it had no more matches.
bool find_entry_failed();

// Matches one directory entry's name against a pattern, as the enumeration
// does; true on a match.
bool entry_matches(const char* pattern, const char* entry);
