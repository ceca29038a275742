// A fresh in-memory screen filled with a known pattern, and the window library set up on it.
#pragma once

#include "console/console.h"
#include "dosio/dosio.h"
#include "support/scratch_dir.h"
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window_tests {

// Absolute 1-based cell access on the console's own cell array.
inline std::uint8_t ch(int row, int col) {
    return console::cells()[(row - 1) * 160 + (col - 1) * 2];
}
inline std::uint8_t at(int row, int col) {
    return console::cells()[(row - 1) * 160 + (col - 1) * 2 + 1];
}

// The characters of one row from `col` for `n` cells.
inline std::string text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c)
        s += static_cast<char>(ch(row, c));
    return s;
}

// The pattern the screen holds before any window opens.
inline std::uint8_t pattern_char(int row, int col) {
    return static_cast<std::uint8_t>('a' + (row * 80 + col) % 26);
}
inline std::uint8_t pattern_attr(int row, int col) {
    return static_cast<std::uint8_t>((row * 7 + col) & 0x7F);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        console::use_memory();
        dosio::clear_faults();
        using namespace windows;
        w_srow = 1, w_erow = 25, w_scol = 1, w_ecol = 80;
        w_row = 1, w_col = 1, w_pos = 0, w_cframe = 0, w_b = 0;
        w_scroll = 0, w_hex = 0, w_upcase = 0;
        std::uint8_t *cells = console::cells();
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) {
                cells[(r - 1) * 160 + (c - 1) * 2] = pattern_char(r, c);
                cells[(r - 1) * 160 + (c - 1) * 2 + 1] = pattern_attr(r, c);
            }
        w_init(7, 1);
    }

    void TearDown() override {
        windows::w_quit();
        dosio::clear_faults();
    }

    static std::vector<std::uint8_t> screen() {
        return {console::cells(), console::cells() + console::cell_bytes};
    }

    // The cursor triple must always agree.
    static void expect_cursor(int row, int col) {
        EXPECT_EQ(windows::w_row, row);
        EXPECT_EQ(windows::w_col, col);
        EXPECT_EQ(windows::w_pos, (row - 1) * 160 + (col - 1) * 2);
    }

    testing_support::ScratchDir scratch;
};

} // namespace window_tests
