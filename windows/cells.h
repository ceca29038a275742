// Cell access shared by the library's sources.
#pragma once

#include <cstdint>

namespace windows::detail {

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;
constexpr int screen_bytes = screen_rows * screen_cols * 2;

// (background << 4) | text colour of the active window.
std::uint8_t active_attr();

// Cell writes and reads by byte offset. An offset off the screen (a cursor moved before the
// first row by a position of 0) is ignored rather than written outside the cell array.
void set_cell(int pos, std::uint8_t ch, std::uint8_t attr);
void set_char(int pos, std::uint8_t ch);
std::uint8_t char_at(int pos);

// w_putc without telling the console; callers that write many cells tell it once.
void put_glyph(std::uint8_t c);

} // namespace windows::detail
