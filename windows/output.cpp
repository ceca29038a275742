// Output, cursor movement, colours and scrolling in the active window.
#include "windows/windows.h"

#include "console/console.h"

namespace windows {

namespace {

// (background << 4) | text colour of the active window.
std::uint8_t active_attr() {
    return static_cast<std::uint8_t>((w_bkgrnd << 4) | w_color);
}

// The cell at a byte offset of the cell memory, as w_pos and w_xpos give it; null off the
// screen (a cursor moved before the first row by a position of 0), which is then left alone.
console::Cell *cell_at(int offset) {
    return console::screen().cell_at_offset(offset);
}

// w_putc without telling the console; callers that write many cells tell it once.
void put_glyph(std::uint8_t c) {
    if (c == 0x0A) {
        w_col = w_ecol;
        w_adv();
        return;
    }
    if (console::Cell *cell = cell_at(w_pos)) *cell = {c, active_attr()};
    w_adv();
}

// Rewrites `count` cells from the cursor with their own characters in the active attribute.
// Recolouring must not move text, so a run past the last cell wraps even with w_scroll on.
void recolour_run(long count) {
    const std::uint8_t scroll = w_scroll;
    w_scroll = 0;
    for (long i = 0; i < count; ++i) {
        const console::Cell *cell = cell_at(w_pos);
        put_glyph(cell ? cell->ch : 0x20);
    }
    w_scroll = scroll;
}

long usable_cells() {
    return static_cast<long>(w_ecol - w_scol + 1) * (w_erow - w_srow + 1);
}

} // namespace

std::int16_t w_xpos(std::uint8_t row, std::uint8_t col) {
    return static_cast<std::int16_t>((row - 1) * 160 + (col - 1) * 2);
}

std::int16_t w_adv() {
    ++w_col;
    if (w_col > w_ecol) {
        w_col = w_scol;
        ++w_row;
        if (w_row > w_erow) {
            if (w_scroll != 0) {
                w_row = w_erow;
                w_scup();
            } else {
                w_row = w_srow;
            }
        }
    }
    w_pos = w_xpos(w_row, w_col);
    return w_pos;
}

std::int16_t w_bak() {
    --w_col;
    if (w_col < w_scol) {
        w_col = w_ecol;
        --w_row;
        if (w_row < w_srow) w_row = w_srow;
    }
    w_pos = w_xpos(w_row, w_col);
    return w_pos;
}

std::int16_t w_bksp() {
    w_bak();
    if (console::Cell *cell = cell_at(w_pos)) cell->ch = 0x20;
    console::changed();
    return w_pos;
}

std::int16_t w_putc(std::uint8_t c) {
    put_glyph(c);
    console::changed();
    return w_pos;
}

void w_puts(const char *str) {
    while (*str != '\0')
        put_glyph(static_cast<std::uint8_t>(*str++));
    console::changed();
}

std::int16_t w_pc(std::uint8_t r, std::uint8_t c) {
    w_row = static_cast<std::uint8_t>(r + w_srow - 1);
    w_col = static_cast<std::uint8_t>(c + w_scol - 1);
    if (w_row > w_erow) w_row = w_erow;
    if (w_col > w_ecol) w_col = w_ecol;
    w_pos = w_xpos(w_row, w_col);
    return w_pos;
}

void w_putp(std::uint8_t r, std::uint8_t c, const char *s) {
    w_pc(r, c);
    w_puts(s);
}

void w_clr() {
    w_pc(1, 1);
    for (long i = usable_cells(); i > 0; --i)
        put_glyph(0x20);
    console::changed();
    w_pc(1, 1);
}

void w_lblank(std::int16_t nb) {
    const std::uint8_t attr = active_attr();
    for (int c = w_col, n = 0; c <= w_ecol && (nb <= 0 || n < nb); ++c, ++n)
        if (console::Cell *cell = cell_at(w_xpos(w_row, static_cast<std::uint8_t>(c))))
            *cell = {0x20, attr};
    console::changed();
}

void w_setc(std::uint8_t txt, std::uint8_t bkg) {
    w_bkgrnd = bkg;
    w_color = txt;
    frame[w_cframe].bcolor = bkg;
    frame[w_cframe].tcolor = txt;
}

void w_cget(std::uint8_t *t, std::uint8_t *b) {
    *t = w_color;
    *b = w_bkgrnd;
}

void w_cchange(std::int16_t f, std::int16_t b) {
    const std::uint8_t row = w_row, col = w_col;
    w_setc(static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(b));
    w_pc(1, 1);
    recolour_run(usable_cells());
    console::changed();
    w_row = row;
    w_col = col;
    w_pos = w_xpos(w_row, w_col);
}

void w_satt(std::int16_t f, std::int16_t b, std::int16_t row, std::int16_t col,
            std::int16_t count) {
    // Without a count the run covers the rest of the starting row and stops at its end.
    const long n = count < 1 ? static_cast<long>(w_ecol) - w_scol + 2 - col : count;
    if (n < 1 || row < 1) return;
    std::uint8_t t = 0, bk = 0;
    w_cget(&t, &bk);
    w_setc(static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(b));
    w_pc(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
    recolour_run(n);
    console::changed();
    w_setc(t, bk);
}

void w_scup() {
    console::scroll_up(1, active_attr(), w_srow - 1, w_scol - 1, w_erow - 1, w_ecol - 1);
}

void w_scdn() {
    console::scroll_down(1, active_attr(), w_srow - 1, w_scol - 1, w_erow - 1, w_ecol - 1);
}

void beep() {
    console::putch(0x07);
}

} // namespace windows
