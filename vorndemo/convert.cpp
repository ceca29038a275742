#include "vorndemo/convert.h"

#include <cstdlib>
#include <string>

namespace vorndemo {

namespace {

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::int16_t text_to_units(const char *text) {
    const char *p = text;
    while (is_blank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Only the low 16 bits are kept, so the sum may wrap freely in unsigned arithmetic.
    std::uint16_t value = 0;
    for (; is_digit(*p); ++p)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

double text_to_real(const char *text) {
    const char *p = text;
    while (is_blank(*p))
        ++p;
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; is_digit(*p); ++p)
            ++digits;
    if (digits == 0) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q))
            for (p = q; is_digit(*p); ++p) {
            }
    }
    // Only the checked prefix reaches strtod, which would also take hexadecimal, INF and NAN.
    std::string number(start, p);
    return std::strtod(number.c_str(), nullptr);
}

} // namespace vorndemo
