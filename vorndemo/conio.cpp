#include "console/console.h"
#include "vorndemo/demo.h"

#include <cstring>

namespace vorndemo {

namespace {

constexpr int key_bs = 0x08;
constexpr int key_enter = 0x0D;
constexpr int key_esc = 0x1B;
constexpr int key_del = 0x53;
constexpr int bell = 0x07;

void erase_field(int &pos) {
    for (; pos > 0; --pos) {
        console::putch(key_bs);
        console::putch(' ');
        console::putch(key_bs);
    }
}

int capital(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

} // namespace

void w_putp(int row, int col, const char *str) {
    console::gotoxy(col, row);
    console::printf("%s", str);
}

void w_pc(int row, int col) {
    console::gotoxy(col, row);
}

int w_penter(int row, int col, char *str, int count) {
    w_pc(row, col);
    return w_enter(str, count);
}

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
            console::printf("%s", str);
    }
    int c;
    for (;;) {
        c = console::getch();
        if (c == 0) {
            if (console::getch() == key_del) erase_field(pos);
            c = 0xFF;
        }
        if (c == key_esc || c == key_enter) break;
        if (x) {
            if (c >= 0x20) erase_field(pos);
            x = false;
        }
        if (c == key_bs) {
            if (pos == 0) {
                console::putch(bell);
            } else {
                console::putch(key_bs);
                console::putch(' ');
                console::putch(key_bs);
                --pos;
            }
        } else if (pos >= count || c < 0x20 || c >= 0x7F) {
            console::putch(bell);
        } else {
            c = capital(c);
            str[pos++] = static_cast<char>(c);
            console::putch(mode == echo::masked ? '*' : c);
        }
    }
    str[pos] = 0;
    return c;
}

int get_key() {
    int c = console::getch();
    if (c == 0) {
        console::getch();
        return 0;
    }
    return c;
}

void error(const char *es) {
    console::putch(bell);
    w_putp(24, 2, es);
    get_key();
    w_putp(24, 2, "                                                      ");
}

} // namespace vorndemo
