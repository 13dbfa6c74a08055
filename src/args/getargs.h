// A small table-driven parser for single-letter options after "-" or "/".
#pragma once

#include <cstdint>

enum ArgKind : unsigned {
    ARG_INT = 0,   // a decimal number follows the letter
    ARG_FLAG = 1,  // the letter alone sets its target to 1
    ARG_CHAR = 2,  // the one character after the letter
    ARG_TEXT = 3,  // the rest of the argument
    ARG_NEXT = 4,  // the next argument, whatever it starts with ("" when there is none)
};

// One option: its letter (as it must appear after case folding), its kind,
// and the variable that receives its value: an int16_t for the first three
// kinds, a const char* for ARG_TEXT and ARG_NEXT.
struct ArgDesc {
    std::uint16_t letter : 7;
    std::uint16_t kind : 4;
    void* target;
};

// Sets the targets of the options in argv[1..argc-1], moves the remaining
// arguments to argv[1] onward in their order and returns their count plus
// one. An unknown option letter is reported on the standard error stream and
// ends the program with status 1.
int getargs(int argc, char** argv, const ArgDesc* table, int table_size, int fold_case);

// The same, calling before_invalid (when not nullptr) just before an
// unknown letter is reported: the options read until then are set.
int getargs(int argc, char** argv, const ArgDesc* table, int table_size, int fold_case, void (*before_invalid)());

// The first entry whose letter is c, or nullptr.
const ArgDesc* find_arg(int c, const ArgDesc* table, int table_size);
