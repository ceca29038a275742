/*
 * Places text and reads entry fields for the demo directly on the console, without a window layer.
 * Positions are given row first and swapped for the console, which wants the column first. The
 * field editor keeps buffer and screen in step one character at a time, and hands back the key
 * that ended the entry so that callers can tell Enter from Esc.
 */
#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "vorndemo/demo.h"

#include <cstring>

namespace vorndemo {

namespace {

namespace key = console::key;

constexpr int bell = 0x07;

// A backspace only moves the cursor, so each character takes three steps: back, overwrite with a
// blank, back again. The caller's pos ends at 0.
void erase_field(int &pos) {
    for (; pos > 0; --pos) {
        console::putch(key::backspace);
        console::putch(' ');
        console::putch(key::backspace);
    }
}

} // namespace

void w_putp(int row, int col, const char *str) {
    console::gotoxy(col, row);
    // The text goes through "%s" so that a percent sign in it is printed and not read as a format.
    console::print("%s", str);
}

void w_pc(int row, int col) {
    console::gotoxy(col, row);
}

int w_penter(int row, int col, char *str, int count) {
    w_pc(row, col);
    return w_enter(str, count);
}

// str must hold a terminated string on entry and have room for count characters plus the zero. The
// edited text is stored on Esc as well as on Enter.
int w_enter(char *str, int count, echo mode) {
    int pos = str[0] != 0 ? static_cast<int>(std::strlen(str)) : 0;
    str[pos] = 0;
    // A starting value is shown, and the first printable key replaces it.
    bool x = pos > 0;
    if (x) {
        if (mode == echo::masked)
            for (int i = 0; i < pos; ++i)
                console::putch('*');
        else
            console::print("%s", str);
    }
    int c;
    for (;;) {
        c = console::get_key();
        // Del wipes the field; no extended key is ever taken as a character.
        if (key::is_extended(c)) {
            if (c == key::del) erase_field(pos);
            // 0xFF is neither an ending key nor a backspace and lies above the accepted range, so
            // it ends at the bell.
            c = 0xFF;
        }
        if (c == key::esc || c == key::enter) break;
        if (x) {
            // Backspace is below 0x20 and keeps the starting value for editing: on "ABC" it leaves
            // "AB", whereas typing x leaves "X".
            if (c >= 0x20) erase_field(pos);
            x = false;
        }
        if (c == key::backspace) {
            if (pos == 0) {
                console::putch(bell);
            } else {
                console::putch(key::backspace);
                console::putch(' ');
                console::putch(key::backspace);
                --pos;
            }
        } else if (pos >= count || c < 0x20 || c >= 0x7F) {
            console::putch(bell);
        } else {
            c = console::upper_key(c);
            str[pos++] = static_cast<char>(c);
            console::putch(mode == echo::masked ? '*' : c);
        }
    }
    // Erasing only lowers pos, so old characters may remain beyond it until this zero cuts them
    // off.
    str[pos] = 0;
    return c;
}

void error(const char *es) {
    console::putch(bell);
    w_putp(24, 2, es);
    console::get_key();
    w_putp(24, 2, "                                                      ");
}

} // namespace vorndemo
