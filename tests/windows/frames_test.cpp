// Screen set-up, border styles, the frame table and save areas.
#include "window_fixture.h"

#include <cstdlib>
#include <ostream>

namespace window_tests {
namespace {

using namespace windows;

// The cursor is hidden by parking it: counted from 0, row 25 lies just below the last row, 24.
TEST_F(WindowTest, InitHidesCursorAndLeavesTheScreen) {
    int row = -1, col = -1;
    console::get_cursor(row, col);
    EXPECT_EQ(row, 25);
    EXPECT_EQ(col, 0);
    EXPECT_STREQ(numtbl, "0123456789+-.");
    EXPECT_EQ(frame[0].tcolor, 7);
    EXPECT_EQ(frame[0].bcolor, 1);
    // An erow of 0 marks a free slot in the frame table.
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(frame[i].erow, 0) << i;
    // The screen is left as it was.
    EXPECT_EQ(ch(1, 1), pattern_char(1, 1));
}

// Frame 0 is the whole screen, so slots 1 to 9 are left for windows. w_add returns the slot it
// took, which lets 0 mean refusal.
TEST_F(WindowTest, TenthWindowIsRefusedAndChangesNothing) {
    for (int i = 1; i <= 9; ++i)
        ASSERT_EQ(w_add(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 4), 1, 20, 1, 3,
                        0, "W"),
                  i);
    const auto before = screen();
    const std::uint8_t row = w_row, col = w_col;
    EXPECT_EQ(w_add(10, 20, 30, 60, 2, 3, 0, "TEN"), 0);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(w_cframe, 9);
    expect_cursor(row, col);
}

// Slot 1 is free again and is reused although window 2 is still open, so a slot number says
// nothing about the order of opening.
TEST_F(WindowTest, NewWindowTakesLowestFreeSlot) {
    ASSERT_EQ(w_add(2, 10, 2, 40, 1, 3, 0, "A"), 1);
    ASSERT_EQ(w_add(5, 15, 20, 60, 1, 3, 0, "B"), 2);
    w_del(1);
    EXPECT_EQ(w_add(8, 12, 8, 30, 2, 3, 0, "C"), 1);
}

// In the top row the corner, one line cell and the 11 title characters take 13 cells; 66 more line
// cells and the right corner make 80. The 22 middle rows are 3 to 24.
TEST_F(WindowTest, FileResizeFrameCellByCell) {
    ASSERT_EQ(w_add(2, 25, 1, 80, 2, 3, 0, "FILE RESIZE"), 1);
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    std::string row1;
    for (int c = 1; c <= 80; ++c)
        row1 += static_cast<char>(pattern_char(1, c));
    // The whole screen in one comparison: row 1 untouched, the frame over rows 2-25.
    EXPECT_EQ(shown().text(), row1 + "\n╔═FILE RESIZE" + repeat("═", 66) + "╗\n" +
                                  repeat("║" + std::string(78, ' ') + "║\n", 22) + "╚" +
                                  repeat("═", 78) + "╝\n");
    // The border has the window's own attribute too: colour 3 on background 0.
    for (int r = 2; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            ASSERT_EQ(at(r, c), 0x03) << r << "," << c;
    EXPECT_EQ(w_srow, 3);
    EXPECT_EQ(w_erow, 24);
    EXPECT_EQ(w_scol, 2);
    EXPECT_EQ(w_ecol, 79);
    EXPECT_EQ(w_b, 1);
    EXPECT_EQ(w_cframe, 1);
    expect_cursor(3, 2);
}

// A border style and the character codes expected for its sides and corners.
struct StyleCase {
    std::uint8_t style;
    std::uint8_t vert, horiz, ul, ur, ll, lr;
};

void PrintTo(const StyleCase &s, std::ostream *os) {
    *os << "style " << int(s.style);
}

class BorderStyle : public WindowTest, public ::testing::WithParamInterface<StyleCase> {};

// Outer rectangle rows 5-9, columns 10-30.
TEST_P(BorderStyle, DrawsBorderTitleAndUsableArea) {
    const StyleCase &s = GetParam();
    // Colour 14 on background 1 gives the attribute 0x1E, the background being the high four bits.
    ASSERT_EQ(w_add(5, 9, 10, 30, s.style, 14, 1, "TITLE"), 1);
    EXPECT_EQ(ch(5, 10), s.ul);
    EXPECT_EQ(ch(5, 30), s.ur);
    EXPECT_EQ(ch(9, 10), s.ll);
    EXPECT_EQ(ch(9, 30), s.lr);
    EXPECT_EQ(shown().cells(5, 12, 16), "TITLE");
    // The title starts two columns right of the corner, so TITLE covers columns 12 to 16 and
    // column 11 still shows the border line.
    for (int c = 11; c <= 29; ++c) {
        if (c < 12 || c > 16) {
            EXPECT_EQ(ch(5, c), s.horiz) << c;
        }
        EXPECT_EQ(ch(9, c), s.horiz) << c;
    }
    for (int r = 6; r <= 8; ++r) {
        EXPECT_EQ(ch(r, 10), s.vert);
        EXPECT_EQ(ch(r, 30), s.vert);
        EXPECT_EQ(shown().cells(r, 11, 29), std::string(19, ' '));
    }
    for (int r = 5; r <= 9; ++r)
        for (int c = 10; c <= 30; ++c)
            ASSERT_EQ(at(r, c), 0x1E);
    EXPECT_EQ(w_b, 1);
    EXPECT_EQ(w_srow, 6);
    EXPECT_EQ(w_erow, 8);
    EXPECT_EQ(w_scol, 11);
    EXPECT_EQ(w_ecol, 29);
    expect_cursor(6, 11);
}

// Styles 4 and 9 draw a border of blanks. It still takes up its cells, so the usable area shrinks
// as with a visible one, unlike style 0.
INSTANTIATE_TEST_SUITE_P(Styles, BorderStyle,
                         ::testing::Values(StyleCase{1, 0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9},
                                           StyleCase{2, 0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC},
                                           StyleCase{3, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0},
                                           StyleCase{4, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
                                           StyleCase{9, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}));

// Without a border the usable area is the whole rectangle, and the title is dropped. The columns
// on either side, 9 and 31, must keep their pattern.
TEST_F(WindowTest, StyleZeroHasNoBorderNoTitle) {
    ASSERT_EQ(w_add(5, 9, 10, 30, 0, 14, 1, "TITLE"), 1);
    for (int r = 5; r <= 9; ++r) {
        EXPECT_EQ(shown().cells(r, 10, 30), std::string(21, ' '));
        EXPECT_EQ(ch(r, 9), pattern_char(r, 9));
        EXPECT_EQ(ch(r, 31), pattern_char(r, 31));
    }
    EXPECT_EQ(w_b, 0);
    EXPECT_EQ(frame[1].bdr, 0);
    EXPECT_EQ(w_srow, 5);
    EXPECT_EQ(w_erow, 9);
    EXPECT_EQ(w_scol, 10);
    EXPECT_EQ(w_ecol, 30);
    expect_cursor(5, 10);
}

// From column 42 up to the corner at 45 there is room for three letters, so the title is cut to
// "ABC".
TEST_F(WindowTest, TitleStopsAtRightEdgeUnderCorner) {
    ASSERT_EQ(w_add(10, 12, 40, 45, 1, 3, 0, "ABCDEFGH"), 1);
    EXPECT_EQ(shown().cells(10, 42, 44), "ABC");
    EXPECT_EQ(ch(10, 45), 0xBF);
    EXPECT_EQ(ch(10, 46), pattern_char(10, 46));
}

TEST_F(WindowTest, RectanglesThatCannotHoldAWindowAreRefused) {
    struct Rect {
        std::uint8_t sr, er, sc, ec, b;
    };
    // The first four leave the 25 by 80 screen, the next two have their ends the wrong way round,
    // and the last three are too small for a border around at least one usable cell: rows 1-2
    // leave nothing between the lines.
    const Rect cases[] = {{0, 5, 1, 10, 1}, {1, 26, 1, 10, 1}, {1, 5, 0, 10, 1},
                          {1, 5, 1, 81, 1}, {6, 5, 1, 10, 0},  {1, 5, 11, 10, 0},
                          {1, 2, 1, 10, 1}, {1, 5, 1, 2, 2},   {1, 1, 1, 1, 3}};
    const auto before = screen();
    for (const Rect &r : cases) {
        EXPECT_EQ(w_add(r.sr, r.er, r.sc, r.ec, r.b, 3, 0, "X"), 0)
            << int(r.sr) << "-" << int(r.er) << " x " << int(r.sc) << "-" << int(r.ec);
        EXPECT_EQ(screen(), before);
        EXPECT_EQ(w_cframe, 0);
    }
    // A single borderless cell and the whole screen are fine.
    EXPECT_EQ(w_add(25, 25, 80, 80, 0, 3, 0, ""), 1);
    EXPECT_EQ(w_add(1, 25, 1, 80, 2, 3, 0, ""), 2);
}

// Only the first allocation from here on fails. The same w_add then succeeds in slot 1, so the
// failed call kept no slot.
TEST_F(WindowTest, FailedSaveAreaAllocationChangesNothing) {
    const auto before = screen();
    dosio::fail_nth(dosio::op::alloc, 1);
    EXPECT_EQ(w_add(3, 10, 5, 50, 1, 3, 0, "NOMEM"), 0);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(w_cframe, 0);
    EXPECT_EQ(frame[1].erow, 0);
    EXPECT_EQ(w_add(3, 10, 5, 50, 1, 3, 0, "NOMEM"), 1);
}

// Two overlapping windows with text written into each.
class OverlapTest : public WindowTest {
  protected:
    // The screen is copied before A, after A's text and after B's text, so each test can say which
    // stage a cell must have gone back to.
    void SetUp() override {
        WindowTest::SetUp();
        before = screen();
        a = w_add(3, 12, 5, 40, 1, 3, 0, "A");
        w_puts("window A text");
        after_a = screen();
        b = w_add(8, 20, 20, 60, 2, 14, 1, "B");
        w_puts("window B text");
        after_b = screen();
        ASSERT_EQ(a, 1);
        ASSERT_EQ(b, 2);
    }

    static bool in_a(int r, int c) { return r >= 3 && r <= 12 && c >= 5 && c <= 40; }
    static bool in_b(int r, int c) { return r >= 8 && r <= 20 && c >= 20 && c <= 60; }
    // A cell is two bytes and a row 160, with rows and columns counted from 1: row 8, column 20 is
    // at 7 * 160 + 19 * 2 = 1158.
    static int offset(int r, int c) { return (r - 1) * 160 + (c - 1) * 2; }

    int a = 0, b = 0;
    std::vector<std::uint8_t> before, after_a, after_b;
};

// Each window puts back the cells it covered, which gives an exact restore only when the newest
// goes first.
TEST_F(OverlapTest, DeletingInReverseOrderRestoresEveryCell) {
    w_del(b);
    EXPECT_EQ(screen(), after_a);
    w_del(a);
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(frame[1].erow, 0);
    EXPECT_EQ(frame[2].erow, 0);
}

// A writes its saved cells back over its whole rectangle, even where B lies on top: row 10, column
// 30 is in both and returns to `before`. Outside A nothing changes.
TEST_F(OverlapTest, DeletingTheLowerWindowFirstPutsItsCellsOverTheUpper) {
    w_del(a);
    const auto now = screen();
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            const int o = offset(r, c);
            const auto &want = in_a(r, c) ? before : after_b;
            ASSERT_EQ(now[o], want[o]) << r << "," << c;
            ASSERT_EQ(now[o + 1], want[o + 1]) << r << "," << c;
        }
    // B's save area still holds what A showed when B opened.
    w_del(b);
    // The overlap now shows A's characters again although A is closed, because those are the cells
    // B saved.
    const auto last = screen();
    for (int r = 8; r <= 20; ++r)
        for (int c = 20; c <= 60; ++c) {
            const int o = offset(r, c);
            ASSERT_EQ(last[o], after_a[o]) << r << "," << c;
        }
}

// Deleting B does not return to A, the window active before: frame 0 takes over, with the cursor
// at 1, 1 and the colours from w_init. Callers that want another window must call w_act. Z is
// drawn in colour 7 on background 1, hence 0x17.
TEST_F(OverlapTest, DeleteActivatesFrameZero) {
    w_act(a);
    w_del(b);
    EXPECT_EQ(w_cframe, 0);
    EXPECT_EQ(w_srow, 1);
    EXPECT_EQ(w_erow, 25);
    EXPECT_EQ(w_scol, 1);
    EXPECT_EQ(w_ecol, 80);
    EXPECT_EQ(w_b, 0);
    expect_cursor(1, 1);
    EXPECT_EQ(w_color, 7);
    EXPECT_EQ(w_bkgrnd, 1);
    w_putc('Z');
    EXPECT_EQ(ch(1, 1), 'Z');
    EXPECT_EQ(at(1, 1), 0x17);
}

// The colour and cursor calls act on B, the active window. Its usable area starts at row 9, column
// 21, so w_pc(2, 5) means row 10, column 25. A starts at column 6 and its 13 characters leave the
// cursor at 19.
TEST_F(OverlapTest, ActivationKeepsEachWindowsCursorAndColours) {
    w_setc(12, 4);
    w_pc(2, 5);
    w_act(a);
    expect_cursor(4, 19); // after "window A text" in A's first usable row
    EXPECT_EQ(w_color, 3);
    EXPECT_EQ(w_bkgrnd, 0);
    w_act(a); // the active frame again: same cursor
    expect_cursor(4, 19);
    w_act(b);
    expect_cursor(10, 25);
    EXPECT_EQ(w_color, 12);
    EXPECT_EQ(w_bkgrnd, 4);
    EXPECT_EQ(w_cframe, 2);
}

// Activating or deleting a free slot does nothing, and frame 0 cannot be deleted.
TEST_F(OverlapTest, FreeFramesAndFrameZeroAreLeftAlone) {
    const auto now = screen();
    w_act(5);
    EXPECT_EQ(w_cframe, 2);
    w_del(0);
    w_del(5);
    EXPECT_EQ(screen(), now);
    EXPECT_EQ(w_cframe, 2);
}

// C overlaps both A and B, so the first screen comes back only if w_quit deletes 3, then 2, then
// 1.
TEST_F(OverlapTest, QuitDeletesFromTheTopAndGivesTheCursorBack) {
    ASSERT_EQ(w_add(1, 25, 30, 79, 3, 2, 0, "C"), 3);
    w_quit();
    EXPECT_EQ(screen(), before);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(frame[i].erow, 0);
    int row = -1, col = -1;
    console::get_cursor(row, col);
    EXPECT_EQ(row, w_crsav);
    EXPECT_EQ(col, w_ccsav);
}

// The cursor must be placed before w_init, which saves it and then hides it.
TEST(WindowInit, CursorFoundAtInitComesBackAtQuit) {
    testing_support::ScratchDir scratch;
    console::use_memory();
    console::set_cursor(7, 12);
    windows::w_init(3, 0);
    EXPECT_EQ(windows::w_crsav, 7);
    EXPECT_EQ(windows::w_ccsav, 12);
    windows::w_quit();
    int row = -1, col = -1;
    console::get_cursor(row, col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 12);
}

// Both adapters' cell memories are the one cell array of the emulated screen.
TEST(WindowInit, ReturnsTheTextModeAndTakesTheConsolesCellsInBoth) {
    testing_support::ScratchDir scratch;
    struct Case {
        bool mono;
        std::int16_t mode;
    };
    // The variable has to be set before w_init looks at the adapter. Modes 3 and 7 are the PC's
    // colour and monochrome text modes.
    for (const Case &k : {Case{false, 3}, Case{true, 7}}) {
        console::use_memory();
        if (k.mono)
            setenv("CONSOLE_MONO", "1", 1);
        else
            unsetenv("CONSOLE_MONO");
        EXPECT_EQ(windows::w_init(3, 0), k.mode);
        EXPECT_EQ(windows::w_scr, console::cells());
        unsetenv("CONSOLE_MONO");
        windows::w_quit();
    }
}

// w_init builds numtbl from w_hex once. Clearing w_hex afterwards leaves the hexadecimal set in
// force until the next w_init.
TEST(WindowInit, HexadecimalSetChosenAtInit) {
    testing_support::ScratchDir scratch;
    console::use_memory();
    windows::w_hex = 1;
    windows::w_init(3, 0);
    windows::w_hex = 0;
    EXPECT_STREQ(windows::numtbl, "0123456789ABCDEFX+-.abcdefx");
    windows::w_init(3, 0);
    EXPECT_STREQ(windows::numtbl, "0123456789+-.");
}

} // namespace
} // namespace window_tests
