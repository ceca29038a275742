// Conversions of the numeric entry fields: text as the user typed it into numbers.
#pragma once

#include <cstdint>

namespace vorndemo {

// Decimal integer (leading blanks, optional sign, digits up to the first other character; no
// digits gives 0), kept in its low 16 bits.
std::int16_t text_to_units(const char *text);

// Decimal real number (leading blanks, optional sign, digits with an optional point and
// exponent); anything else, hexadecimal and the words for infinity and NaN included, gives 0.
double text_to_real(const char *text);

} // namespace vorndemo
