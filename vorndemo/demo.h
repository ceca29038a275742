// The course demonstration's own routines. They share names with the window library's but are
// simpler console routines of this program alone, so they live in their own namespace.
#pragma once

#include "vorndemo/courserec.h"

namespace vorndemo {

// The one course record of the program and its file image, shared by maintenance and the list.
extern courserec course;

// Positioned console output and field entry; row first, unlike console::gotoxy.
void w_putp(int row, int col, const char *str);
void w_pc(int row, int col);

enum class echo { plain, masked };
int w_enter(char *str, int count, echo mode = echo::plain);
int w_penter(int row, int col, char *str, int count);

// Shows a message on row 24 with the bell until a key is pressed, then wipes it.
void error(const char *es);

// Looks course.cnum up from its home position; 1 when found (course then holds the record and
// vorn::rec its number), 0 when the file has no such course, -1 when the lookup failed.
int rf_course();

void mcourse();
void courselist();

} // namespace vorndemo
