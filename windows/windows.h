// The text window library: overlapping framed windows drawn straight into the text screen's
// cells, output and cursor movement inside the active window, and validated field entry.
//
// Rows and columns are 1-based. Routines take no window argument: they work on the active
// window, whose state is the w_ globals below. w_init runs once before anything else.
#pragma once

#include <cstdint>

namespace windows {

// One entry of the frame table. The rows and columns are those of the usable area; bdr puts
// the border back around them. A slot is free exactly when erow is 0.
struct fr {
    std::uint8_t bdr;
    std::uint8_t srow;
    std::uint8_t erow;
    std::uint8_t scol;
    std::uint8_t ecol;
    std::uint8_t *save; // the cells the outer rectangle covered, row by row
    std::uint8_t crow;  // cursor kept while the frame is not active
    std::uint8_t ccol;
    std::uint8_t bcolor;
    std::uint8_t tcolor;
};

// Frame 0 is the whole screen and always in use; frames 1 to 9 are windows.
extern fr frame[10];

// The active window.
extern std::uint8_t w_srow;
extern std::uint8_t w_erow;
extern std::uint8_t w_scol;
extern std::uint8_t w_ecol;
extern std::uint8_t w_row; // cursor, absolute
extern std::uint8_t w_col;
extern std::int16_t w_pos; // byte offset of the cursor cell in w_scr
extern std::uint8_t w_cframe;
extern std::uint8_t w_b;
extern std::uint8_t w_bkgrnd;
extern std::uint8_t w_color;

extern std::uint8_t w_scroll; // 1: running past the last row scrolls; 0: it wraps to the top
extern std::uint8_t w_hex;    // read by w_init: numeric fields take the hexadecimal set
extern std::uint8_t w_upcase; // the next w_enter stores capitals; reset by w_enter

extern char hnums[28];
extern char nnums[14];
extern char numtbl[30]; // the numeric set in force, chosen by w_init

extern std::uint8_t *w_scr; // the cell array: 25 rows of 80 cells, character then attribute

extern std::int16_t w_crsav; // hardware cursor found by w_init, 0-based
extern std::int16_t w_ccsav;

// Screen, frames and window stack.
std::int16_t w_init(std::int16_t f, std::int16_t b); // returns the text mode
int w_add(std::uint8_t sr, std::uint8_t er, std::uint8_t sc, std::uint8_t ec, std::uint8_t b,
          std::uint8_t text, std::uint8_t bkgrnd, const char *fname); // frame 1-9, or 0
void w_act(std::uint8_t fnum);
void w_del(std::int16_t win);
void w_quit();

// Output and cursor. w_pc, w_putp and w_satt take positions relative to the usable area.
std::int16_t w_putc(std::uint8_t c);
void w_puts(const char *str);
void w_putp(std::uint8_t r, std::uint8_t c, const char *s);
std::int16_t w_pc(std::uint8_t r, std::uint8_t c);
void w_clr();
void w_lblank(std::int16_t nb);
std::int16_t w_adv();
std::int16_t w_bak();
std::int16_t w_bksp();
std::int16_t w_xpos(std::uint8_t row, std::uint8_t col);
void w_setc(std::uint8_t txt, std::uint8_t bkg);
void w_cget(std::uint8_t *t, std::uint8_t *b);
void w_cchange(std::int16_t f, std::int16_t b);
void w_satt(std::int16_t f, std::int16_t b, std::int16_t row, std::int16_t col, std::int16_t count);
void w_scup();
void w_scdn();
void beep();

// Field entry: returns 0Dh (Enter) or 1Bh (Esc); str holds the text of the field. A negative
// count asks for a numeric field of -count characters; eflg not 0 starts from str's contents.
std::int16_t w_enter(char *str, std::int16_t count, std::int16_t eflg);

} // namespace windows
