// The text screen as a value: 25 rows of 80 cells, the cursor and the attribute that console
// output is written in. The console keeps one and hands it to the back end that shows it.
#pragma once

#include "console/cp437.h"

#include <array>
#include <cstdint>
#include <string>

namespace console {

inline constexpr int cols = 80;
inline constexpr int rows = 25;
inline constexpr int cell_bytes = cols * rows * 2;

// One cell: the code page 437 character, then its attribute (background in bits 4-7, text
// colour in bits 0-3), as the adapter's cell memory holds them.
struct Cell {
    std::uint8_t ch = 0x20;
    std::uint8_t attr = 0x07;
    friend bool operator==(const Cell &, const Cell &) = default;
};
static_assert(sizeof(Cell) == 2);

// 0-based; a row of `rows` is below the screen, where the cursor is out of sight.
struct Cursor {
    int row = 0;
    int col = 0;
    friend bool operator==(const Cursor &, const Cursor &) = default;
};

class Screen {
  public:
    // Blanks in light grey (07h), the cursor at the top left, console output in 07h.
    Screen() = default;

    // The cell at a 0-based row and column, which must be on the screen.
    Cell &at(int row, int col) { return cells_[index(row, col)]; }
    const Cell &at(int row, int col) const { return cells_[index(row, col)]; }
    static bool contains(int row, int col) {
        return row >= 0 && row < rows && col >= 0 && col < cols;
    }

    // The cell whose character byte lies at the even byte `offset` of the cell memory; null
    // when that is off the screen.
    Cell *cell_at_offset(int offset) {
        return offset >= 0 && offset < cell_bytes ? &cells_[static_cast<std::size_t>(offset / 2)]
                                                  : nullptr;
    }

    // The cells as the bytes of the cell memory, row after row, character then attribute.
    std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(cells_.data()); }
    const std::uint8_t *bytes() const {
        return reinterpret_cast<const std::uint8_t *>(cells_.data());
    }

    Cursor cursor() const { return cursor_; }
    bool cursor_on_screen() const { return cursor_.row < rows; }
    void set_cursor(Cursor c) { cursor_ = c; }

    std::uint8_t attribute() const { return attribute_; }
    void set_attribute(std::uint8_t attr) { attribute_ = attr; }

    // Blanks in `attr` over the rectangle of 0-based inclusive corners, clipped to the screen.
    void fill(std::uint8_t attr, int top, int left, int bottom, int right);
    // Moves the rectangle's cells by `lines` rows (0, or its height or more, blanks it) and
    // blanks the rows that come in, in `attr`; nothing outside the rectangle moves.
    void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right);
    void scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right);

    // One 0-based row as UTF-8, trailing spaces kept.
    std::string row_text(int row) const;
    // The whole screen as UTF-8, one line per row with trailing spaces removed, each ending in
    // a line feed: what a program leaves behind when it ends.
    std::string to_string() const;

    friend bool operator==(const Screen &, const Screen &) = default;

  private:
    static std::size_t index(int row, int col) {
        return static_cast<std::size_t>(row * cols + col);
    }

    std::array<Cell, rows * cols> cells_{};
    Cursor cursor_{};
    std::uint8_t attribute_ = 0x07;
};

} // namespace console
