#include "console/keys.h"

#include "console/cp437.h"

#include <curses.h>

namespace console::detail {

namespace {

std::string extended(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}

// Scan codes of the PC keyboard for the keys beyond ASCII.
constexpr int scan_f1 = 0x3B, scan_f11 = 0x85, scan_home = 0x47, scan_up = 0x48, scan_pgup = 0x49,
              scan_left = 0x4B, scan_right = 0x4D, scan_end = 0x4F, scan_down = 0x50,
              scan_pgdn = 0x51, scan_ins = 0x52, scan_del = 0x53, scan_backtab = 0x0F;

std::string function_key(int n) {
    if (n >= 1 && n <= 10) return extended(scan_f1 + n - 1);
    if (n == 11 || n == 12) return extended(scan_f11 + n - 11);
    return {};
}

// The number in "[<n>~" sequences of VT-style terminals.
std::string tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return extended(scan_home);
    case 2:
        return extended(scan_ins);
    case 3:
        return extended(scan_del);
    case 4:
    case 8:
        return extended(scan_end);
    case 5:
        return extended(scan_pgup);
    case 6:
        return extended(scan_pgdn);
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
        return extended(scan_up);
    case 'B':
        return extended(scan_down);
    case 'C':
        return extended(scan_right);
    case 'D':
        return extended(scan_left);
    case 'H':
        return extended(scan_home);
    case 'F':
        return extended(scan_end);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return function_key(c - 'P' + 1);
    case 'Z':
        return extended(scan_backtab);
    case 'M':
        return "\r"; // Enter on the keypad
    default:
        return {};
    }
}

} // namespace

std::string dos_key_for_code(int code) {
    if (code >= KEY_F(1) && code <= KEY_F(12)) return function_key(code - KEY_F0);
    switch (code) {
    case KEY_UP:
        return extended(scan_up);
    case KEY_DOWN:
        return extended(scan_down);
    case KEY_LEFT:
        return extended(scan_left);
    case KEY_RIGHT:
        return extended(scan_right);
    case KEY_HOME:
    case KEY_FIND:
    case KEY_A1:
        return extended(scan_home);
    case KEY_END:
    case KEY_SELECT:
    case KEY_C1:
        return extended(scan_end);
    case KEY_PPAGE:
    case KEY_A3:
        return extended(scan_pgup);
    case KEY_NPAGE:
    case KEY_C3:
        return extended(scan_pgdn);
    case KEY_IC:
        return extended(scan_ins);
    case KEY_DC:
        return extended(scan_del);
    case KEY_BTAB:
        return extended(scan_backtab);
    case KEY_ENTER:
        return "\r";
    case KEY_BACKSPACE:
        return "\b";
    default:
        return {};
    }
}

std::string dos_key_for_char(char32_t ch) {
    switch (ch) {
    case 0:
        return extended(0x03); // Ctrl-@, as the PC keyboard reports it
    case U'\n':
    case U'\r':
        return "\r";
    case 0x7F:
    case 0x08:
        return "\b";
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

} // namespace

std::string dos_keys_for_escape(std::string_view s) {
    std::string out;
    bool escape = true;
    std::size_t i = 0;
    for (;;) {
        if (escape) {
            std::size_t used = 0;
            std::string key = sequence_key(s.substr(i), used);
            out += used ? key : std::string("\x1b");
            i += used;
            escape = false;
        }
        if (i >= s.size()) break;
        char c = s[i++];
        if (c == 0x1B)
            escape = true;
        else
            out += dos_key_for_char(static_cast<unsigned char>(c));
    }
    return out;
}

} // namespace console::detail
