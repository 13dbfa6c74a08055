// Case folding as the program needs it: the letters a to z only, whatever
// the locale.
#pragma once

// c in upper case when it is a letter from a to z, else c itself.
constexpr char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
