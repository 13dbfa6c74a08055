// Case folding as the program needs it: the letters a to z only, whatever
// the locale.
#pragma once

constexpr char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
