// Terminal keys to DOS key codes.
#include "console/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace {

using console::detail::dos_key_for_char;
using console::detail::dos_key_for_code;
using console::detail::dos_keys_for_escape;

std::string ext(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}

TEST(Keys, CursesKeyCodesBecomeExtendedKeys) {
    struct Case {
        int code;
        std::string dos;
    } cases[] = {
        {KEY_UP, ext(0x48)},     {KEY_DOWN, ext(0x50)},  {KEY_LEFT, ext(0x4B)},
        {KEY_RIGHT, ext(0x4D)},  {KEY_HOME, ext(0x47)},  {KEY_END, ext(0x4F)},
        {KEY_PPAGE, ext(0x49)},  {KEY_NPAGE, ext(0x51)}, {KEY_IC, ext(0x52)},
        {KEY_DC, ext(0x53)},     {KEY_F(1), ext(0x3B)},  {KEY_F(10), ext(0x44)},
        {KEY_F(11), ext(0x85)},  {KEY_F(12), ext(0x86)}, {KEY_FIND, ext(0x47)},
        {KEY_SELECT, ext(0x4F)}, {KEY_BTAB, ext(0x0F)},  {KEY_ENTER, "\r"},
        {KEY_BACKSPACE, "\b"},   {KEY_F(13), ""},        {KEY_MOUSE, ""},
    };
    for (const auto &t : cases)
        EXPECT_EQ(dos_key_for_code(t.code), t.dos) << t.code;
}

TEST(Keys, CharactersBecomeOneByte) {
    struct Case {
        char32_t ch;
        std::string dos;
    } cases[] = {
        {U'a', "a"},    {U'\n', "\r"},  {U'\r', "\r"},     {0x7F, "\b"},   {0x08, "\b"},
        {U'\t', "\t"},  {0x1B, "\x1b"}, {0x00, ext(0x03)}, {U'é', "\x82"}, {U'£', "\x9C"},
        {U'ß', "\xE1"}, {U'☺', ""},     {U'€', ""},
    };
    for (const auto &t : cases)
        EXPECT_EQ(dos_key_for_char(t.ch), t.dos) << static_cast<unsigned>(t.ch);
}

TEST(Keys, SequencesAfterAnUnmatchedEscDecodeThemselves) {
    struct Case {
        const char *after_esc;
        std::string dos;
    } cases[] = {
        {"", "\x1b"},
        {"[A", ext(0x48)},
        {"OD", ext(0x4B)},
        {"[1;5C", ext(0x4D)},
        {"[3~", ext(0x53)},
        {"[5~", ext(0x49)},
        {"[H", ext(0x47)},
        {"OF", ext(0x4F)},
        {"OQ", ext(0x3C)},
        {"[15~", ext(0x3F)},
        {"[17~", ext(0x40)},
        {"[24~", ext(0x86)},
        {"[99~", ""},     // unknown: dropped whole
        {"x", ext(0x2D)}, // Alt+X
        {"X", ext(0x2D)}, // Alt+Shift+X: the same scan code
        {"a", ext(0x1E)},
        {"4", ext(0x7B)},
        {"0", ext(0x81)},
        {"=", ext(0x83)},
        {"O", ext(0x18)},                    // Alt+O, not the start of a sequence
        {" ", " "},                          // Alt+Space is a space
        {".", ""},                           // no extended code: no key
        {"\r", "\x1b\r"},                    // not printable: Esc, then the key
        {"\x1bq", "\x1b" + ext(0x10)},       // Esc, then Alt+Q
        {"\x1b", "\x1b\x1b"},                // two Esc presses
        {"[A\x1b[B", ext(0x48) + ext(0x50)}, // two keys in one burst
        {"[Aq", ext(0x48) + "q"},
        {"[12", "12"}, // cut short: Alt+[ (no key), then the bytes as typed
    };
    for (const auto &t : cases)
        EXPECT_EQ(dos_keys_for_escape(t.after_esc), t.dos) << t.after_esc;
}

} // namespace
