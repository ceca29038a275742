// The maintenance utility's globals and the routines its functions share. Everything here lives
// in the global namespace; the engine's and the window library's names are written with their
// namespaces, vorn:: and windows::.
#pragma once

#include "vorn/format.h"

#include <cstdint>
#include <functional>

// The DOS filename entered last (optional drive and directory, keyed file name without its
// extension), offered again by every filename prompt and upper-cased once accepted.
extern char dosfn[48];

// Filename prompt at (row, col) of the active window. With opnflg the name is opened as engine
// file 1, asking again until it opens. 1 when a name was accepted, 0 on Esc.
int dfopen(int row, int col, int opnflg);
// After a failed engine call on file 1: true when it met a file that another program replaced
// (a resize) and the new file is now open as file 1 under the name entered. Otherwise false,
// with vrerror as the call left it; when the new file cannot be opened, file 1 is closed.
bool reopened_after_replace();
// Waits for y, n (either case, returned in lower case) or Esc.
int getyn();
// Waits for Enter (0Dh) or Esc (1Bh).
int cresp();
// Bell, msg at (r, c) until a key is pressed, then the row is blank from c rightwards.
void emsg(int r, int c, const char *msg);
// x as a whole number with thousands commas, right-aligned in exactly p characters (p asterisks
// when it does not fit); s holds at least p + 1 bytes.
void fmtval(double x, char *s, int p);
// Labels of the file-definition layout at column 2 of the active window.
void dispfd();
// Values of engine file 1's table entry beside those labels, from column 17: the DOS filename
// on dosrow, the rest on rows 4 to 10.
void show_definition(int dosrow);
// Key slots per hash block of engine file 1: its kpb, but never more than fit in hbuf, so that a
// damaged header cannot lead a scan outside the buffer.
int block_slots();

// The counter of a new file's layout as create and resize show it before each write in the
// active window: a hash block's number ("%5ld") at (row, 27), the records written ("%7ld") at
// (row + 1, 31).
void show_layout_count(const vorn::layout_piece &p, int row);

// The two windows of the maintenance functions, both over the full width from row 2: the
// definition screens (create, status, definition) down to row 24 in a single line, with the
// labels of dispfd and the file prompt on row 2; the listings (all others) down to row 25 in a
// double line, with the file prompt after "DOS Filename:" on row 1.
enum class window_shape { definition, listing };
// How a function asks for the next file once one is done: the press line on row 22, the end of
// file line below the last text, or straight back to the file prompt.
enum class next_file { press_line, end_of_file_line, file_prompt };

// Opens a function's window over the menu; its number for w_del.
int open_function_window(window_shape shape, const char *title);
// The window for functions with prompts of their own: `pass` runs until it returns false, then
// the window is deleted, which brings the menu back.
void in_function_window(window_shape shape, const char *title, const std::function<bool()> &pass);
// The skeleton of the functions that work on one file after another: for each file the file
// prompt of the shape, `body` with the file open as engine file 1, the file closed, and the
// question for the next one, until Esc at the file prompt or at that question.
void for_each_file(window_shape shape, const char *title, next_file next,
                   const std::function<void()> &body);

// The whole program: title, menu and dispatch until Esc, then the completion line.
int run_utility();

// The menu functions.
void finit();
void fstatus();
void fresize();
void vrndef();
void hashdump();
void chkhc();
void recdump();
void dirchk();
