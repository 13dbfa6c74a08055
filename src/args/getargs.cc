// The option table parser.
#include "args/getargs.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/decimal.h"
#include "platform/status.h"

// Parses options against a caller's table, storing values through each entry's target and packing
// the remaining arguments at the front of argv. getargs walks an option argument letter by letter;
// find_arg looks the letter up, and set_arg stores its value and returns where the next letter
// starts. An unknown letter ends the program.
const ArgDesc* find_arg(int c, const ArgDesc* table, int table_size)
{
    for (int i = 0; i < table_size; ++i)
        if (table[i].letter == c)
            return &table[i];
    return nullptr;
}

namespace {

// Stores the value of the option whose letter stands just before p and
// returns where scanning of the argument resumes.
char* set_arg(const ArgDesc* entry, char* p)
{
    switch (entry->kind) {
    case ARG_INT:
        *static_cast<std::int16_t*>(entry->target) = decimal_value(p);
        // Skipping the digits lets more letters follow: in -n12v, with n an integer, scanning
        // resumes at v.
        while (*p >= '0' && *p <= '9')
            ++p;
        return p;
    case ARG_FLAG:
        *static_cast<std::int16_t*>(entry->target) = 1;
        return p;
    case ARG_CHAR:
        *static_cast<std::int16_t*>(entry->target) = static_cast<unsigned char>(*p);
        // At the argument's end 0 is stored, and p stays on the NUL so the caller's loop stops.
        return *p != '\0' ? p + 1 : p;
    case ARG_TEXT:
        *static_cast<const char**>(entry->target) = p;
        while (*p != '\0')
            ++p;
        return p;
    default:
        std::fputs("getargs() internal error (bad type)\n", stderr);
        return p;
    }
}

} // namespace

int getargs(int argc, char** argv, const ArgDesc* table, int table_size, int fold_case)
{
    return getargs(argc, argv, table, table_size, fold_case, nullptr);
}

int getargs(int argc, char** argv, const ArgDesc* table, int table_size, int fold_case, void (*before_invalid)())
{
    int count = 1;
    // Packing in place works because out never passes argv[i], so no unread argument is
    // overwritten.
    char** out = argv + 1;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '/') {
            *out++ = arg;
            ++count;
            continue;
        }
        char* p = arg + 1;
        // A lone - or / has no letters, so it is dropped uncounted.
        while (*p != '\0') {
            int c = static_cast<unsigned char>(fold_case ? ascii_upper(*p) : *p);
            const ArgDesc* entry = find_arg(c, table, table_size);
            if (entry == nullptr) {
                if (before_invalid != nullptr)
                    before_invalid();
                std::fprintf(stderr, "Parameter '%c' invalid\n", *p);
                std::exit(FAILURE);
            }
            // Handled here because it advances i, so the argument taken is not itself scanned,
            // even if it starts with -.
            if (entry->kind == ARG_NEXT) {
                // The rest of the argument is still read as options.
                *static_cast<const char**>(entry->target) = i + 1 < argc ? argv[++i] : "";
                ++p;
                continue;
            }
            p = set_arg(entry, p + 1);
        }
    }
    return count;
}
