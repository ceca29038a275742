// A fresh in-memory screen filled with a known pattern, and the window library set up on it.
#pragma once

#include "console/console.h"
#include "console/testing.h"
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "support/scratch_dir.h"
#include "support/screen_text.h"
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace window_tests {

// Absolute 1-based positions, as the library counts them, on the console's screen.
inline console::Cell &cell(int row, int col) {
    return console::screen().at(row - 1, col - 1);
}
inline std::uint8_t ch(int row, int col) {
    return cell(row, col).ch;
}
inline std::uint8_t at(int row, int col) {
    return cell(row, col).attr;
}

// The screen as text, read as every test reads screens.
inline testing_support::ScreenText shown() {
    return testing_support::ScreenText(console::screen().to_string());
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
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c)
                cell(r, c) = {pattern_char(r, c), pattern_attr(r, c)};
        w_init(7, 1);
    }

    void TearDown() override {
        windows::w_quit();
        dosio::clear_faults();
    }

    static std::vector<std::uint8_t> screen() {
        const std::uint8_t *bytes = console::screen().bytes();
        return {bytes, bytes + console::cell_bytes};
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
