// Random cases for comparing the program with the model: directories of
// nodelists and nodediffs, command lines and keystrokes.
#pragma once

#include <cstdint>

#include "model/model.h"

// The case of the given number in the run of the given seed; the same on
// every machine and with every standard library, but for this host's name
// in the hidden files that some cases leave.
ModelCase generate_case(std::uint64_t seed, std::uint64_t number);
