#include "console/key_decode.h"

#include "console/cp437.h"
#include "console/keys.h"

#include <curses.h>

namespace console::detail {

namespace {

// A key of console/keys.h as getch() delivers it: one byte, or 00h and the second code.
std::string dos_bytes(int k) {
    if (!key::is_extended(k)) return std::string(1, static_cast<char>(k));
    return std::string{static_cast<char>(key::extended_prefix),
                       static_cast<char>(key::second_code(k))};
}

std::string function_key(int n) {
    int k = key::f(n);
    return k ? dos_bytes(k) : std::string{};
}

// The number in "[<n>~" sequences of VT-style terminals.
std::string tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return dos_bytes(key::home);
    case 2:
        return dos_bytes(key::ins);
    case 3:
        return dos_bytes(key::del);
    case 4:
    case 8:
        return dos_bytes(key::end);
    case 5:
        return dos_bytes(key::pgup);
    case 6:
        return dos_bytes(key::pgdn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return function_key(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return function_key(n - 11);
    case 23:
    case 24:
        return function_key(n - 12);
    default:
        return {};
    }
}

// The final letter of "[A", "OA", "[1;5A" and the like.
std::string letter_key(char c) {
    switch (c) {
    case 'A':
        return dos_bytes(key::up);
    case 'B':
        return dos_bytes(key::down);
    case 'C':
        return dos_bytes(key::right);
    case 'D':
        return dos_bytes(key::left);
    case 'H':
        return dos_bytes(key::home);
    case 'F':
        return dos_bytes(key::end);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return function_key(c - 'P' + 1);
    case 'Z':
        return dos_bytes(key::backtab);
    case 'M':
        return dos_bytes(key::enter); // Enter on the keypad
    default:
        return {};
    }
}

} // namespace

std::string dos_key_for_code(int code) {
    if (code >= KEY_F(1) && code <= KEY_F(12)) return function_key(code - KEY_F0);
    switch (code) {
    case KEY_UP:
        return dos_bytes(key::up);
    case KEY_DOWN:
        return dos_bytes(key::down);
    case KEY_LEFT:
        return dos_bytes(key::left);
    case KEY_RIGHT:
        return dos_bytes(key::right);
    case KEY_HOME:
    case KEY_FIND:
    case KEY_A1:
        return dos_bytes(key::home);
    case KEY_END:
    case KEY_SELECT:
    case KEY_C1:
        return dos_bytes(key::end);
    case KEY_PPAGE:
    case KEY_A3:
        return dos_bytes(key::pgup);
    case KEY_NPAGE:
    case KEY_C3:
        return dos_bytes(key::pgdn);
    case KEY_IC:
        return dos_bytes(key::ins);
    case KEY_DC:
        return dos_bytes(key::del);
    case KEY_BTAB:
        return dos_bytes(key::backtab);
    case KEY_ENTER:
        return dos_bytes(key::enter);
    case KEY_BACKSPACE:
        return dos_bytes(key::backspace);
    default:
        return {};
    }
}

std::string dos_key_for_char(char32_t ch) {
    switch (ch) {
    case 0:
        return dos_bytes(key::ctrl_at); // Ctrl-@, as the PC keyboard reports it
    case U'\n':
    case U'\r':
        return dos_bytes(key::enter);
    case 0x7F:
    case 0x08:
        return dos_bytes(key::backspace);
    default:
        break;
    }
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    int c = unicode_to_cp437(ch);
    if (c < 0) return {};
    return std::string(1, static_cast<char>(c));
}

namespace {

// The key of the sequence at the front of `s`, its length in `used`; `used` 0 when there is
// no whole sequence.
std::string sequence_key(std::string_view s, std::size_t &used) {
    used = 0;
    if (s.size() >= 2 && s[0] == 'O') {
        used = 2;
        return letter_key(s[1]);
    }
    if (s.empty() || s[0] != '[') return {};
    std::size_t i = 1;
    int first = 0;
    bool in_first = true;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
        if (s[i] == ';')
            in_first = false;
        else if (in_first && first < 1000)
            first = first * 10 + (s[i] - '0');
        ++i;
    }
    if (i == s.size() || s[i] < 0x40 || s[i] > 0x7E) {
        used = 0;
        return {};
    }
    used = i + 1;
    return s[i] == '~' ? tilde_key(first) : letter_key(s[i]);
}

// Esc and a printable key at once is how a terminal sends Alt with that key. Alt with a key the
// PC keyboard gives no extended code for is no key at all, except Alt+Space, which is a space.
std::string alt_key(char c) {
    if (c == ' ') return " ";
    int k = key::alt(c);
    return k ? dos_bytes(k) : std::string{};
}

} // namespace

std::string dos_keys_for_escape(std::string_view s) {
    std::string out;
    bool escape = true;
    std::size_t i = 0;
    for (;;) {
        if (escape) {
            std::size_t used = 0;
            std::string decoded = sequence_key(s.substr(i), used);
            if (used) {
                out += decoded;
                i += used;
            } else if (i < s.size() && s[i] >= 0x20 && s[i] < 0x7F) {
                out += alt_key(s[i++]);
            } else {
                out += dos_bytes(key::esc);
            }
            escape = false;
        }
        if (i >= s.size()) break;
        char c = s[i++];
        if (c == key::esc)
            escape = true;
        else
            out += dos_key_for_char(static_cast<unsigned char>(c));
    }
    return out;
}

} // namespace console::detail
