// A fresh run's starting values.
#include "driver/run_types.h"

#include <cstring>

// The output name ends at its dot, as in "NODELIST.", because choose_packed_nodelist appends the
// extension with strcat; reusing a Run would append a second one.
Run::Run(const Options& options, bool is_locked) : locked(is_locked)
{
    family_pattern(names.nodelist, options.nodelist_base);
    family_pattern(names.nodediff, options.nodediff_base);
    std::strcpy(names.output, options.nodelist_base);
    std::strcat(names.output, ".");
    // When one base serves both, looks.nodediff_base keeps its initial value.
    if (std::strcmp(options.nodelist_base, options.nodediff_base) != 0)
        std::strcpy(looks.nodediff_base, options.nodediff_base);
}
