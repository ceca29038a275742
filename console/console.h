// Platform screen and keyboard: the text screen, cursor, scrolling, keys, bell and pauses that
// the programs had from DOS, on one emulated 80 x 25 screen shown by a back end.
//
// The back end is chosen by start(): the terminal when standard input is a terminal, otherwise
// the script back end, which takes each byte of standard input as one key. On both, the last
// screen is written to standard output as UTF-8 text when the program ends. A terminal type
// that terminfo does not know is replaced by a basic one (named on standard error at the end);
// a terminal that cannot be set up at all ends the program with one line and status 1.
#pragma once

#include "console/screen.h"

#include <cstdarg>
#include <cstdint>

namespace console {

// The screen the programs write to. Call changed() after writing cells directly, so that the
// terminal is brought up to date in time.
Screen &screen();
// The same cells as the adapter's cell memory: row after row, two bytes a cell (code page 437
// character, attribute with the background in bits 4-7 and the text colour in bits 0-3).
std::uint8_t *cells();
void changed();

// Text mode: 3 (colour), or 7 when CONSOLE_MONO is set in the environment.
struct text_info {
    int currmode;
};
void gettextinfo(text_info *ti);

// Hardware cursor, 0-based; a row of 25 or more hides it.
void get_cursor(int &row, int &col);
void set_cursor(int row, int col);

// Scroll the rectangle (0-based, inclusive corners) by `lines` (0 blanks it), filling the new
// lines with blanks in `attr`.
void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right);
void scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right);

// Keyboard: waits for a key, no echo. An extended key gives 0 and then its second code.
int getch();

// Console output at the cursor in the current text attribute.
void putch(int c);         // 07h bell, 08h left without erasing, 0Dh column 1, 0Ah next line
void gotoxy(int x, int y); // column first, 1-based
void clrscr();             // blanks in the text attribute, cursor at 1,1
void textattr(std::uint8_t attr);
// The programs' standard output, their printf and puts of old, under names of the console's
// own so that no call can be taken for the C library's (which writes to the real stdout).
int print(const char *fmt, ...) __attribute__((format(printf, 1, 2))); // printf
int vprint(const char *fmt, std::va_list ap);                          // vprintf
int print_line(const char *s); // puts: the text and a line end
void cputs(const char *s);     // the text alone
void bell();
void delay(unsigned ms);

// A line for the user before the screen opens, written to standard error after the program's
// name. When standard input and standard error are both a terminal, the program then waits for
// Enter: the screen would cover the line at once, or clear it where there is no alternate
// screen.
void notice_before_start(const char *line);

// Program life. start() picks the back end once (it is called by the first service used, if
// not before); finish() writes the final screen and restores the terminal; it runs at exit.
void start();
void finish();

// SIGINT, SIGTERM and SIGHUP (and SIGQUIT and SIGABRT) restore the terminal, run the cleanups
// registered here (they must be async-signal-safe), then end the process with the signal.
void at_signal(void (*cleanup)());

} // namespace console
