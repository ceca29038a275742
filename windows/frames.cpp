// Screen set-up, the frame table, opening, activating and deleting windows.
#include "windows/windows.h"

#include "console/console.h"
#include "fault/alloc.h"

#include <cstring>
#include <new>

namespace windows {

fr frame[10];

std::uint8_t w_srow = 1;
std::uint8_t w_erow = 25;
std::uint8_t w_scol = 1;
std::uint8_t w_ecol = 80;
std::uint8_t w_row = 1;
std::uint8_t w_col = 1;
std::int16_t w_pos = 0;
std::uint8_t w_cframe = 0;
std::uint8_t w_b = 0;
std::uint8_t w_bkgrnd = 0;
std::uint8_t w_color = 0;
std::uint8_t w_scroll = 0;
std::uint8_t w_hex = 0;
std::uint8_t w_upcase = 0;

// Its 27 characters and terminator are the longest set copied into numtbl.
char hnums[28] = "0123456789ABCDEFX+-.abcdefx";
char nnums[14] = "0123456789+-.";
char numtbl[30] = "";

std::uint8_t *w_scr = nullptr;
std::int16_t w_crsav = 0;
std::int16_t w_ccsav = 0;

namespace {

struct border_set {
    std::uint8_t vert, horiz, ul, ur, ll, lr;
};

border_set border_for(std::uint8_t b) {
    switch (b) {
    case 1:
        return {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9};
    case 2:
        return {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC};
    case 3:
        return {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0};
    default:
        // Styles without characters of their own keep the border cell, shown blank.
        return {0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    }
}

// A window must lie on the screen, and a bordered one needs a usable cell inside: otherwise
// its erow could come out 0 and the open window would look free.
bool fits_screen(std::uint8_t sr, std::uint8_t er, std::uint8_t sc, std::uint8_t ec,
                 bool bordered) {
    // A bordered window on rows 1 to 3 is the smallest height that passes: 3 - 1 is 2, which
    // leaves row 2 usable.
    if (sr < 1 || er > console::rows || sc < 1 || ec > console::cols) return false;
    if (sr > er || sc > ec) return false;
    return !bordered || (er - sr >= 2 && ec - sc >= 2);
}

} // namespace

std::int16_t w_init(std::int16_t f, std::int16_t b) {
    // w_hex is read here alone, so it must be set before this call to have an effect on numeric
    // fields.
    std::strcpy(numtbl, w_hex ? hnums : nnums);

    // Frame 0 covers nothing and has no save buffer; w_del turns it away, so the null is not read.
    frame[0] = fr{
        0, 1, 25, 1, 80, nullptr, 1, 1, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(f)};
    w_bkgrnd = static_cast<std::uint8_t>(b);
    w_color = static_cast<std::uint8_t>(f);
    // Marks the slots free without releasing their save buffers, so no window may be open at this
    // point.
    for (int i = 1; i < 10; ++i)
        frame[i].erow = 0;

    // The monochrome and the colour adapter kept their cells at two addresses; the emulated
    // screen has one cell array that stands for both.
    console::text_info ti{};
    console::gettextinfo(&ti);
    w_scr = console::cells();

    int row = 0, col = 0;
    console::get_cursor(row, col);
    w_crsav = static_cast<std::int16_t>(row);
    w_ccsav = static_cast<std::int16_t>(col);
    // Counted from 0, row 25 lies one below the last screen row, 24. The position read just before
    // is kept for w_quit.
    console::set_cursor(25, 0);
    return static_cast<std::int16_t>(ti.currmode);
}

// Every check and the allocation come before the first cell is changed, so a return of 0 leaves
// the screen and the active window as they were.
int w_add(std::uint8_t sr, std::uint8_t er, std::uint8_t sc, std::uint8_t ec, std::uint8_t b,
          std::uint8_t text, std::uint8_t bkgrnd, const char *fname) {
    if (!fits_screen(sr, er, sc, ec, b != 0)) return 0;
    int fnum = 1;
    // Takes the lowest free slot, so a deleted window's number is used again and numbers need not
    // follow the order of opening.
    while (fnum < 10 && frame[fnum].erow != 0)
        ++fnum;
    if (fnum == 10) return 0;

    // Two bytes a cell, border included: rows 5 to 7 and columns 11 to 20 give 3 * 10 * 2 = 60.
    std::size_t bytes = static_cast<std::size_t>(er - sr + 1) * (ec - sc + 1) * 2;
    std::uint8_t *save = nullptr;
    if (!fault::alloc_fails()) save = new (std::nothrow) std::uint8_t[bytes];
    if (save == nullptr) return 0;

    const std::uint8_t attr = static_cast<std::uint8_t>((bkgrnd << 4) | text);
    console::Screen &screen = console::screen();
    // 1-based, as the frame table counts.
    auto cell = [&screen](int r, int c) -> console::Cell & { return screen.at(r - 1, c - 1); };
    // Saved row by row, character then attribute; w_del reads the bytes back in this same order.
    std::uint8_t *s = save;
    for (int r = sr; r <= er; ++r)
        for (int c = sc; c <= ec; ++c) {
            *s++ = cell(r, c).ch;
            *s++ = cell(r, c).attr;
            cell(r, c) = {0x20, attr};
        }

    if (b != 0) {
        const border_set bs = border_for(b);
        for (int r = sr; r <= er; ++r) {
            cell(r, ec).ch = bs.vert;
            cell(r, sc).ch = bs.vert;
        }
        for (int c = sc; c <= ec; ++c) {
            cell(sr, c).ch = bs.horiz;
            cell(er, c).ch = bs.horiz;
        }
        // The title starts two cells in and is cut at the right edge. The corners are drawn after
        // it, so with columns 1 to 10 it can fill 3 to 10, but the corner takes 10 and seven
        // characters remain.
        for (int c = sc + 2; *fname != '\0' && c <= ec; ++c)
            cell(sr, c).ch = static_cast<std::uint8_t>(*fname++);
        cell(sr, sc).ch = bs.ul;
        cell(sr, ec).ch = bs.ur;
        cell(er, sc).ch = bs.ll;
        cell(er, ec).ch = bs.lr;
    }
    console::changed();

    // Any border style counts as one cell on each side, so this is 1 for styles 2 and 3 too. Outer
    // rows 5 to 7 then give the usable row 6.
    w_b = b != 0 ? 1 : 0;
    frame[fnum] = fr{w_b,
                     static_cast<std::uint8_t>(sr + w_b),
                     static_cast<std::uint8_t>(er - w_b),
                     static_cast<std::uint8_t>(sc + w_b),
                     static_cast<std::uint8_t>(ec - w_b),
                     save,
                     static_cast<std::uint8_t>(sr + w_b),
                     static_cast<std::uint8_t>(sc + w_b),
                     bkgrnd,
                     text};
    // w_row and w_col still hold the previous window's cursor here, and w_act stores it before
    // loading the new one.
    w_act(static_cast<std::uint8_t>(fnum));
    return fnum;
}

void w_act(std::uint8_t fnum) {
    if (fnum > 9 || frame[fnum].erow == 0) return;
    // A frame just deleted has erow 0, and its cursor is not kept. Colours need no saving, since
    // w_setc writes them to the frame table at once.
    if (w_cframe <= 9 && frame[w_cframe].erow != 0) {
        frame[w_cframe].crow = w_row;
        frame[w_cframe].ccol = w_col;
    }
    const fr &f = frame[fnum];
    w_b = f.bdr;
    w_srow = f.srow;
    w_erow = f.erow;
    w_scol = f.scol;
    w_ecol = f.ecol;
    w_row = f.crow;
    w_col = f.ccol;
    w_bkgrnd = f.bcolor;
    w_color = f.tcolor;
    w_pos = w_xpos(w_row, w_col);
    w_cframe = fnum;
}

// Puts back the cells as they were when the window opened, so where windows overlap, the one
// opened later must be deleted first.
void w_del(std::int16_t win) {
    if (win <= 0 || win > 9 || frame[win].erow == 0) return;
    fr &f = frame[win];
    // Adding the border back gives the outer rectangle that w_add saved: usable row 6 with bdr 1
    // becomes rows 5 to 7.
    const int sr = f.srow - f.bdr, er = f.erow + f.bdr;
    const int sc = f.scol - f.bdr, ec = f.ecol + f.bdr;
    console::Screen &screen = console::screen();
    const std::uint8_t *s = f.save;
    for (int r = sr; r <= er; ++r)
        for (int c = sc; c <= ec; ++c) {
            console::Cell &cell = screen.at(r - 1, c - 1);
            cell.ch = *s++;
            cell.attr = *s++;
        }
    console::changed();
    // Freed before w_act(0), so that w_act does not store a cursor in the dead frame. Frame 0 is
    // active afterwards, whichever window was deleted; a caller who wants another must activate
    // it.
    f.erow = 0;
    w_act(0);
    delete[] f.save;
    f.save = nullptr;
}

void w_quit() {
    for (int i = 9; i >= 1; --i)
        if (frame[i].erow != 0) w_del(static_cast<std::int16_t>(i));
    // Both values are 0 until w_init has stored the cursor it found.
    console::set_cursor(w_crsav, w_ccsav);
}

} // namespace windows
