// Case folding as DOS does it: only the letters A to Z and a to z change; every other code
// (digits, punctuation, codes of 80h and above, extended keys) comes back as it is.
#pragma once

namespace console {

constexpr int lower_key(int c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

constexpr int upper_key(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Turns a text into capitals in place.
constexpr void to_capitals(char *s) {
    for (; *s; ++s)
        *s = static_cast<char>(upper_key(*s));
}

} // namespace console
