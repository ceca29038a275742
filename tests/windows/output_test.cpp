// Output, cursor movement, blanking, colours and scrolling in the active window.
#include "window_fixture.h"

namespace window_tests {
namespace {

using namespace windows;

// The FILE RESIZE window: usable rows 3-24 and columns 2-79 (22 x 78 cells), attribute 03h.
class ResizeWindow : public WindowTest {
  protected:
    // The base set-up has to run first: it resets the library's globals and calls w_init, and
    // w_add then opens this window over the patterned screen. The result 1 is the number under
    // which tests look the window up in frame[].
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(w_add(2, 25, 1, 80, 2, 3, 0, "FILE RESIZE"), 1);
    }
};

// A row holds 78 cells, so i = 77 fills column 79 and i = 78 wraps to row 4, column 2. With
// w_scroll at 0 the last cell leads back to the first, and the text already there is overwritten.
TEST_F(ResizeWindow, WrapsAtRowEndAndBackToTheTopWithoutScroll) {
    for (int i = 0; i < 79; ++i)
        w_putc(static_cast<std::uint8_t>('0' + i % 10));
    EXPECT_EQ(ch(3, 79), '0' + 77 % 10);
    EXPECT_EQ(ch(4, 2), '0' + 78 % 10); // the 79th character: row 2, column 1 of the window
    expect_cursor(4, 3);
    EXPECT_EQ(ch(4, 1), 0xBA);

    // w_pc counts from the window's first usable cell, so (22, 78) is absolute (24, 79), while ch,
    // w_xpos and expect_cursor take absolute positions.
    w_pc(22, 78);
    EXPECT_EQ(w_putc('L'), w_xpos(3, 2));
    EXPECT_EQ(ch(24, 79), 'L');
    expect_cursor(3, 2);
    w_putc('T');
    EXPECT_EQ(ch(3, 2), 'T');
    EXPECT_EQ(ch(25, 2), 0xCD);
}

TEST_F(ResizeWindow, ScrollsAtTheLastCellWhenScrollIsOn) {
    // The fixture's SetUp puts w_scroll back to 0, so this setting does not leak into the next
    // test.
    w_scroll = 1;
    w_putp(22, 1, "bottom line");
    w_putp(2, 1, "second");
    // The colours change after the text is written, so the line scrolled in can be told apart: 1 x
    // 16 + 14 = 0x1E against the 0x03 of the older cells.
    w_setc(14, 1);
    w_pc(22, 78);
    w_putc('L');
    // Writing the last cell scrolls at once: L and the bottom line move up to row 23, and the
    // cursor waits at the start of the fresh row 24.
    expect_cursor(24, 2);
    EXPECT_EQ(shown().cells(23, 2, 12), "bottom line");
    EXPECT_EQ(ch(23, 79), 'L');
    EXPECT_EQ(shown().cells(3, 2, 7), "second");
    for (int c = 2; c <= 79; ++c) {
        ASSERT_EQ(ch(24, c), ' ') << c;
        ASSERT_EQ(at(24, c), 0x1E) << c;
    }
    // The border does not move.
    EXPECT_EQ(shown().cells(2, 3, 13), "FILE RESIZE");
    EXPECT_EQ(ch(25, 1), 0xC8);
    EXPECT_EQ(ch(24, 80), 0xBA);
}

// The line feed moves to the start of the next row and stores nothing, so the rest of row 3 stays
// blank. The carriage return is stored like any other character and advances the cursor from
// column 3 to 4.
TEST_F(ResizeWindow, LineFeedMovesOnAndCarriageReturnIsAGlyph) {
    w_puts("A\nB\r");
    EXPECT_EQ(ch(3, 2), 'A');
    EXPECT_EQ(shown().cells(3, 3, 79), std::string(77, ' '));
    EXPECT_EQ(ch(4, 2), 'B');
    EXPECT_EQ(ch(4, 3), 0x0D);
    EXPECT_EQ(at(4, 3), 0x03);
    expect_cursor(4, 4);
}

TEST_F(ResizeWindow, PositionIsClampedAtBottomAndRight) {
    EXPECT_EQ(w_pc(30, 90), w_xpos(24, 79));
    expect_cursor(24, 79);
    // Row and column are clamped separately: row 5 is in range and becomes absolute 7, and only
    // column 90 is cut to 79.
    w_pc(5, 90);
    expect_cursor(7, 79);
    w_putp(1, 1, "x");
    EXPECT_EQ(ch(3, 2), 'x');
}

// Stepping back from column 1 goes to the end of the row above. The top row has none above it, so
// the cursor stays in that row and both starts end at (3, 79).
TEST_F(ResizeWindow, BackFromTopLeftGoesToEndOfTopRow) {
    w_pc(1, 1);
    EXPECT_EQ(w_bak(), w_xpos(3, 79));
    expect_cursor(3, 79);
    w_pc(2, 1);
    w_bak();
    expect_cursor(3, 79);
}

TEST_F(ResizeWindow, BackspaceBlanksTheCharacterOnly) {
    w_puts("AB");
    // A colour change before the backspace shows that only the character is replaced: the cell
    // keeps 0x03 and does not take the current 0x1E.
    w_setc(14, 1);
    EXPECT_EQ(w_bksp(), w_xpos(3, 3));
    EXPECT_EQ(ch(3, 3), ' ');
    EXPECT_EQ(at(3, 3), 0x03);
    EXPECT_EQ(ch(3, 2), 'A');
}

TEST_F(ResizeWindow, LineBlankCounts) {
    struct Case {
        std::int16_t nb;
        int col; // window-relative start
        int blanked;
    };
    // Window column 17 is absolute 18, so a count of zero or less blanks 79 - 18 + 1 = 62 cells to
    // the row's end. Ten cells from window column 75 (absolute 76) are cut to the 4 left in the
    // row and do not wrap.
    const Case cases[] = {{0, 17, 62}, {-3, 17, 62}, {10, 17, 10}, {10, 75, 4}, {1, 1, 1}};
    for (const Case &k : cases) {
        for (int i = 0; i < 78; ++i)
            w_putp(4, static_cast<std::uint8_t>(i + 1), "#");
        w_setc(14, 1);
        w_pc(4, static_cast<std::uint8_t>(k.col));
        w_lblank(k.nb);
        const int first = k.col + 1; // absolute column
        // Blanking leaves the cursor where it was, unlike w_putc.
        expect_cursor(6, first);
        for (int c = 2; c <= 79; ++c) {
            const bool blank = c >= first && c < first + k.blanked;
            ASSERT_EQ(ch(6, c), blank ? ' ' : '#') << k.nb << " from " << k.col << ": " << c;
            ASSERT_EQ(at(6, c), blank ? 0x1E : 0x03) << k.nb << " from " << k.col << ": " << c;
        }
        EXPECT_EQ(ch(6, 80), 0xBA);
        // Back to 3 on 0, so that the next case refills the row with # in 0x03, which the loop
        // above expects outside the blanked run.
        w_setc(3, 0);
    }
}

TEST_F(ResizeWindow, ClearBlanksTheUsableAreaOnly) {
    w_puts("some text");
    // The blanks take the colours current at the call: 4 x 16 + 15 = 0x4F.
    w_setc(15, 4);
    w_pc(10, 10);
    w_clr();
    expect_cursor(3, 2);
    for (int r = 3; r <= 24; ++r)
        for (int c = 2; c <= 79; ++c) {
            ASSERT_EQ(ch(r, c), ' ');
            ASSERT_EQ(at(r, c), 0x4F);
        }
    EXPECT_EQ(shown().cells(2, 3, 13), "FILE RESIZE");
    EXPECT_EQ(at(2, 3), 0x03);
    // Cell (1, 1) lies above the frame and must still hold the fixture's pattern.
    EXPECT_EQ(ch(1, 1), pattern_char(1, 1));
}

TEST_F(ResizeWindow, ColourChangeRecoloursEveryUsableCell) {
    w_putp(1, 1, "hello");
    w_putp(22, 70, "end");
    w_pc(5, 7);
    w_cchange(14, 1);
    expect_cursor(7, 8);
    EXPECT_EQ(shown().cells(3, 2, 6), "hello");
    EXPECT_EQ(shown().cells(24, 71, 73), "end");
    for (int r = 3; r <= 24; ++r)
        for (int c = 2; c <= 79; ++c)
            ASSERT_EQ(at(r, c), 0x1E) << r << "," << c;
    EXPECT_EQ(at(2, 1), 0x03);
    // The window's own entry takes the new colours too, and the Q written next shows that later
    // output uses them.
    EXPECT_EQ(frame[1].tcolor, 14);
    EXPECT_EQ(frame[1].bcolor, 1);
    w_putc('Q');
    EXPECT_EQ(ch(7, 8), 'Q');
    EXPECT_EQ(at(7, 8), 0x1E);
}

TEST_F(ResizeWindow, AttributeRunRecolours) {
    struct Case {
        std::int16_t row, col, count;
        int first_row, first_col; // absolute first recoloured cell
        int cells;
    };
    const Case cases[] = {
        {3, 5, 4, 5, 6, 4},    // four cells, the cursor stops after them
        {3, 1, 0, 5, 2, 78},   // no count from column 1: the whole row
        {3, 5, -2, 5, 6, 74},  // no count from a later column: to the end of that row
        {3, 75, 10, 5, 76, 10} // an explicit count wraps into the next row
    };
    for (const Case &k : cases) {
        w_setc(3, 0);
        w_clr();
        w_putp(static_cast<std::uint8_t>(k.row), static_cast<std::uint8_t>(k.col), "abcdef");
        // Parks the cursor away from the run, so that its final position can only come from
        // w_satt.
        w_pc(1, 1);
        w_satt(12, 2, k.row, k.col, k.count);
        int r = k.first_row, c = k.first_col;
        for (int i = 0; i < k.cells; ++i) {
            ASSERT_EQ(at(r, c), 0x2C) << "case col " << k.col << " cell " << i;
            // Follows the run across the row's end: ten cells from (5, 76) take columns 76 to 79,
            // then 2 to 7 of row 6, and leave (6, 8) as the next cell. That cell must be unchanged
            // and hold the cursor.
            if (++c > 79) c = 2, ++r;
        }
        EXPECT_EQ(at(r, c), 0x03) << "case col " << k.col << ": one cell too many";
        expect_cursor(r, c);
        EXPECT_EQ(ch(k.first_row, k.first_col), 'a');
        // The run's colours, 12 on 2, apply to its cells only; the current colours and the
        // window's entry stay 3 on 0.
        EXPECT_EQ(w_color, 3);
        EXPECT_EQ(w_bkgrnd, 0);
        EXPECT_EQ(frame[1].tcolor, 3);
    }
}

// Both calls pass over cell (24, 79), where w_putc would scroll with w_scroll on. The text must
// stay in its rows, the cursor wraps to the top, and w_scroll must still be 1 afterwards.
TEST_F(ResizeWindow, RecolouringNeverScrolls) {
    w_scroll = 1;
    w_putp(1, 1, "top");
    w_putp(22, 1, "bottom");
    w_pc(10, 10);
    w_cchange(14, 1);
    w_satt(12, 2, 22, 1, 0);
    EXPECT_EQ(shown().cells(3, 2, 4), "top");
    EXPECT_EQ(shown().cells(24, 2, 7), "bottom");
    EXPECT_EQ(at(3, 2), 0x1E);
    EXPECT_EQ(at(24, 79), 0x2C);
    EXPECT_EQ(w_scroll, 1);
    expect_cursor(3, 2);
}

TEST_F(ResizeWindow, AttributeRunFromRowZeroChangesNothing) {
    w_pc(4, 4);
    // The copy holds characters and attributes of the whole screen, so a change in colour alone
    // would show as well.
    const auto before = screen();
    w_satt(12, 2, 0, 1, 5);
    EXPECT_EQ(screen(), before);
    expect_cursor(6, 5);
}

TEST_F(ResizeWindow, ColourQueryHandsTextColourFirst) {
    w_setc(9, 6);
    std::uint8_t t = 0, b = 0;
    w_cget(&t, &b);
    EXPECT_EQ(t, 9);
    EXPECT_EQ(b, 6);
}

// Each row moves down one, the bottom row's text is lost and the new top row takes the current
// colours. The cursor keeps its place on the screen and does not follow the text.
TEST_F(ResizeWindow, ScrollDownBringsABlankTopLine) {
    w_putp(1, 1, "first");
    w_putp(22, 1, "last");
    w_setc(14, 1);
    w_pc(3, 3);
    w_scdn();
    expect_cursor(5, 4);
    EXPECT_EQ(shown().cells(4, 2, 6), "first");
    for (int c = 2; c <= 79; ++c) {
        ASSERT_EQ(ch(3, c), ' ');
        ASSERT_EQ(at(3, c), 0x1E);
    }
    EXPECT_EQ(shown().cells(24, 2, 5), std::string(4, ' '));
    EXPECT_EQ(shown().cells(2, 3, 13), "FILE RESIZE");
}

TEST_F(ResizeWindow, BeepRingsWithoutTouchingTheScreen) {
    const auto before = screen();
    const int bells = console::bell_count();
    beep();
    EXPECT_EQ(console::bell_count(), bells + 1);
    EXPECT_EQ(screen(), before);
    expect_cursor(3, 2);
}

// Runs on the bare screen without a framed window. Row 0 is not clamped as rows past the bottom
// are, so each output call has to leave the screen alone while the cursor is up there.
TEST_F(WindowTest, CursorAboveTheScreenWritesNothing) {
    const auto before = screen();
    w_pc(0, 1);
    w_putc('X');
    w_lblank(0);
    w_bksp();
    EXPECT_EQ(screen(), before);
}

} // namespace
} // namespace window_tests
