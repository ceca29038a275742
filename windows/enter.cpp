// Field entry with a block cursor drawn in the cells.
#include "windows/windows.h"

#include "console/keys.h"

#include <cstring>

namespace windows {

namespace {

namespace key = console::key;

// Lies above 0x7E, so the printable range test turns it down with a beep like any other unusable
// key.
constexpr int refused = 0xFF;
constexpr std::uint8_t block = 0xDB;

bool in_numtbl(int c) {
    for (const char *p = numtbl; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) == c) return true;
    return false;
}

void erase_field(std::int16_t &pos) {
    for (; pos > 0; --pos)
        w_bksp();
}

} // namespace

// str needs room for the count's absolute value in characters plus the terminator. pos is both the
// length of the text and the number of cells drawn for it, so each change to one goes with the
// other.
std::int16_t w_enter(char *str, std::int16_t count, std::int16_t eflg) {
    std::int16_t pos = eflg != 0 ? static_cast<std::int16_t>(std::strlen(str)) : 0;
    str[pos] = '\0';
    bool numflag = false;
    int len = count;
    if (len < 0) {
        numflag = true;
        len = -len;
    }
    bool x = false;
    if (pos > 0) {
        w_puts(str);
        x = true;
    }

    int c = 0;
    for (;;) {
        w_putc(block);
        c = console::get_key();
        // Blanks the block and steps back, so the key is handled with the cursor where it stood
        // before.
        w_bksp();
        if (key::is_extended(c)) {
            if (c == key::del) erase_field(pos);
            c = refused;
        }
        if (c == key::esc || c == key::enter) break;
        // Only the first key is tested: from 0x20 up it replaces the starting text, while a lower
        // code leaves it to be edited.
        if (x) {
            x = false;
            if (c >= 0x20) erase_field(pos);
        }
        if (c == key::backspace) {
            if (pos == 0) {
                beep();
            } else {
                w_bksp();
                --pos;
            }
        } else if (pos >= len) {
            // A starting value longer than the field may be edited but never grown, so that
            // nothing is stored past the buffer that held it.
            beep();
        } else {
            // Tested before capitals are made, so a lower-case letter must itself be in numtbl.
            if (numflag && !in_numtbl(c)) c = refused;
            if (c < 0x20 || c >= 0x7F) {
                beep();
            } else {
                if (w_upcase != 0 && c >= 'a' && c <= 'z') c -= 'a' - 'A';
                str[pos++] = static_cast<char>(c);
                w_putc(static_cast<std::uint8_t>(c));
            }
        }
    }
    // Esc also leaves the edited text in str; the returned key tells it from Enter.
    str[pos] = '\0';
    w_upcase = 0;
    return static_cast<std::int16_t>(c);
}

} // namespace windows
