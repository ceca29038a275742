// Byte totals for display: whole numbers with thousands commas in a fixed width.
#include "vornadm/vornadm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

void fmtval(double x, char *s, int p) {
    bool neg = x < 0;
    // Room for the widest double in fixed notation.
    char num[400];
    std::snprintf(num, sizeof num, "%17.2f", std::fabs(x));
    const char *digits = num;
    while (*digits == ' ')
        ++digits;
    int len = 0;
    while (std::isdigit(static_cast<unsigned char>(digits[len])))
        ++len;

    std::string text = neg ? "-" : "";
    for (int i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0) text += ',';
        text += digits[i];
    }

    int n = static_cast<int>(text.size());
    if (n > p) {
        std::memset(s, '*', static_cast<std::size_t>(p));
    } else {
        std::memset(s, ' ', static_cast<std::size_t>(p - n));
        std::memcpy(s + (p - n), text.data(), static_cast<std::size_t>(n));
    }
    s[p] = '\0';
}
