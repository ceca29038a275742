// Hex digits as the tool writes them (lower case) and reads them (either case).
#pragma once

namespace vorntool {

inline constexpr char hex_digits[] = "0123456789abcdef";

// The value of one hex digit, or -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace vorntool
