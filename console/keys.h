// The keys a program reads, by name. getch() gives a plain key as one code and an extended key
// as 00h followed by its second code (the PC keyboard's scan code); get_key() reads either as
// one value: the plain code, or extended(second code) for an extended key.
#pragma once

namespace console {

namespace key {

inline constexpr int backspace = 0x08;
inline constexpr int tab = 0x09;
inline constexpr int enter = 0x0D;
inline constexpr int esc = 0x1B;

// The first code getch() gives for an extended key.
inline constexpr int extended_prefix = 0x00;

constexpr int extended(int second) {
    return 0x100 | second;
}
constexpr bool is_extended(int k) {
    return k >= 0x100;
}
constexpr int second_code(int k) {
    return k & 0xFF;
}

inline constexpr int backtab = extended(0x0F);
inline constexpr int home = extended(0x47);
inline constexpr int up = extended(0x48);
inline constexpr int pgup = extended(0x49);
inline constexpr int left = extended(0x4B);
inline constexpr int right = extended(0x4D);
inline constexpr int end = extended(0x4F);
inline constexpr int down = extended(0x50);
inline constexpr int pgdn = extended(0x51);
inline constexpr int ins = extended(0x52);
inline constexpr int del = extended(0x53);
// Ctrl-@, which the PC keyboard reports as an extended key.
inline constexpr int ctrl_at = extended(0x03);

// F1 to F12; 0 for any other number.
constexpr int f(int n) {
    if (n >= 1 && n <= 10) return extended(0x3B + n - 1);
    if (n == 11 || n == 12) return extended(0x85 + n - 11);
    return 0;
}

// Alt with a letter (either case), a digit, '-' or '='; 0 for any other character.
constexpr int alt(char c) {
    constexpr const char *rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr int first_scan[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i] != '\0'; ++i)
            if (rows[r][i] == c) return extended(first_scan[r] + i);
    if (c >= '1' && c <= '9') return extended(0x78 + c - '1');
    if (c == '0') return extended(0x81);
    if (c == '-') return extended(0x82);
    if (c == '=') return extended(0x83);
    return 0;
}

} // namespace key

// Waits for one key, no echo: a plain key as its code, an extended key as key::extended().
int get_key();

} // namespace console
