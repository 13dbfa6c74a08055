// The lenient decimal conversion.
#include "platform/decimal.h"

// Both conversions make one pass: blanks, one optional sign, then digits gathered as a positive
// value that is negated last. They differ in overflow, where the first wraps and the second stays
// at the limit.
std::int16_t decimal_value(const char* text, std::size_t limit)
{
    std::size_t i = 0;
    while (i < limit && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < limit && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps exactly as a 16-bit accumulator would.
    std::uint16_t value = 0;
    for (; i < limit && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative)
        value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

std::int64_t decimal_count(const char* text)
{
    std::size_t i = 0;
    while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))
        ++i;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tested before multiplying, as signed overflow is undefined. Once at INT64_MAX the test
        // holds for each further digit, and negating that value still fits.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}
