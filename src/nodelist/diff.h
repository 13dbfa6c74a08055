// The line diff behind a made nodediff: which runs of a list's lines to
// copy, drop and add to turn it into another, found on the lines' hashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/array.h"

// A run of the edit script: 'C' copies count lines of the old list, 'D'
// drops them, 'A' adds the next count lines of the new one.
struct EditRun {
    char command;
    std::size_t count;
};

// The hash the diff compares lines by: of a line's bytes as the merge writes
// it (normalized), so that two lines the merge writes alike are one line.
std::uint64_t line_hash(const char* bytes, std::size_t n);

// The edit script that turns the lines a[0, n) into b[0, m): runs in the
// order the merge carries them out, no two neighbours of one kind, and
// between two copies at most one drop and then one add. It is the shortest
// (Myers' O(ND) search, in linear space) where that search stays within its
// bound, which a weekly list with a few thousand changes does; beyond it,
// lines that occur once in each part anchor the script (the longest run of
// such lines in the same order, as patience diffs take them), and the parts
// between anchors are diffed in turn. The script is failed when memory ran
// out.
Array<EditRun> line_diff(const std::uint64_t* a, std::size_t n, const std::uint64_t* b, std::size_t m);
