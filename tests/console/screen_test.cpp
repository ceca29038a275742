// The emulated screen in memory: output at the cursor, scrolling, keys and the code page.
#include "console/console.h"
#include "console/cp437.h"
#include "console/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

class Screen : public ::testing::Test {
  protected:
    // The console is state of the whole process, so each test starts from a new screen in memory,
    // with the cursor, text attribute and bell count reset.
    void SetUp() override { console::use_memory(); }

    // Row first and counted from 0, unlike gotoxy(), which takes the column first and counts from
    // 1: after gotoxy(7, 3) this returns {2, 6}.
    static std::pair<int, int> cursor() {
        int r, c;
        console::get_cursor(r, c);
        return {r, c};
    }
    // Both the letter and the attribute tell which row a cell came from: row 0 is 'A' with
    // attribute 0, row 24 is 'Y' with 24. After a scroll the content of a cell therefore names its
    // source row.
    static void fill_rows_with_letters() {
        for (int r = 0; r < console::rows; ++r)
            for (int c = 0; c < console::cols; ++c)
                console::screen().at(r, c) = {static_cast<std::uint8_t>('A' + r),
                                              static_cast<std::uint8_t>(r)};
    }
};

TEST_F(Screen, StartsBlankInLightGreyWithTheCursorTopLeft) {
    // Blank rows lose their spaces in to_string() but keep their line ends, so an empty screen is
    // 25 line feeds.
    EXPECT_EQ(console::screen().to_string(), std::string(25, '\n'));
    EXPECT_EQ(console::screen().at(24, 79).attr, 0x07);
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(Screen, PrintfWritesAtTheCursorInTheTextAttribute) {
    console::textattr(0x1E);
    console::gotoxy(5, 3);
    // The return value counts the characters after formatting, line feed included: "n=42\nx" has
    // 6.
    EXPECT_EQ(console::print("n=%d\nx", 42), 6);
    EXPECT_EQ(console::screen().row_text(2).substr(0, 8), "    n=42");
    // The attribute goes to the written cells alone: column index 4, where the text begins, has
    // 1Eh, and its left neighbour keeps the 07h of the blank screen.
    EXPECT_EQ(console::screen().at(2, 4).attr, 0x1E);
    EXPECT_EQ(console::screen().at(2, 3).attr, 0x07);
    EXPECT_EQ(console::screen().at(3, 0).ch, 'x'); // 0Ah starts the next line at column 1
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
}

TEST_F(Screen, OutputWrapsAtColumn80AndScrollsTheWholeScreenAtTheBottom) {
    fill_rows_with_letters();
    console::textattr(0x4F);
    console::gotoxy(80, 25);
    console::cputs("!");
    // Writing the last cell moves to a new bottom line: the screen scrolls up once.
    EXPECT_EQ(console::screen().at(0, 0).ch, 'B');
    EXPECT_EQ(console::screen().at(0, 0).attr, 1);
    EXPECT_EQ(console::screen().at(23, 79).ch, '!');
    EXPECT_EQ(console::screen().row_text(24), std::string(80, ' '));
    // The line that scrolls in takes the current text attribute, while the rows that moved up keep
    // their own, as row 0 with attribute 1 shows.
    EXPECT_EQ(console::screen().at(24, 0).attr, 0x4F);
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
    // The text goes to row 24 and its line end scrolls once more. "end" is then found on row 23,
    // and 'C', first on row 2, has reached the top.
    console::print_line("end");
    EXPECT_EQ(console::screen().at(0, 0).ch, 'C');
    EXPECT_EQ(console::screen().row_text(23).substr(0, 4), "end ");
}

// Tab stops are 8 columns apart: from column 10 the tab goes to 16 and overwrites the cells 10 to
// 15, which held 'A' to 'F'. Backspace and carriage return move the cursor and leave the cells as
// they were.
TEST_F(Screen, ControlCharactersMoveTheCursorOrRing) {
    struct Case {
        const char *name;
        int start_col;
        int ch;
        int col_after;
        int bells;
        // The 16 cells expected on the row. The literal of the heart case is split because the
        // letters B to F are hex digits and would otherwise be read as part of the \x03 escape.
        const char *row_after;
    } cases[] = {
        {"bell", 10, 0x07, 10, 1, "0123456789ABCDEF"},
        {"backspace does not erase", 10, 0x08, 9, 0, "0123456789ABCDEF"},
        {"backspace at column 1", 0, 0x08, 0, 0, "0123456789ABCDEF"},
        {"carriage return", 10, 0x0D, 0, 0, "0123456789ABCDEF"},
        {"tab writes blanks to the next stop", 10, 0x09, 16, 0, "0123456789      "},
        {"heart is a glyph", 10, 0x03, 11, 0,
         "0123456789\x03"
         "BCDEF"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        // A new screen for each case also sets the bell count back to 0; without it the ring of
        // the first case would be counted in the later ones.
        console::use_memory();
        console::gotoxy(1, 2);
        console::cputs("0123456789ABCDEF");
        // Same row as gotoxy(1, 2) above, here given as row 1 counted from 0.
        console::set_cursor(1, t.start_col);
        console::putch(t.ch);
        EXPECT_EQ(cursor(), std::make_pair(1, t.col_after));
        EXPECT_EQ(console::bell_count(), t.bells);
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(console::screen().at(1, c).ch, static_cast<std::uint8_t>(t.row_after[c]))
                << c;
    }
}

TEST_F(Screen, GotoxyTakesTheColumnFirstAndIgnoresPositionsOffTheScreen) {
    console::gotoxy(7, 3);
    EXPECT_EQ(cursor(), std::make_pair(2, 6));
    // One position past each of the four edges. None is clamped to the edge: the cursor stays
    // where the last valid call put it.
    for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
        console::gotoxy(x, y);
        EXPECT_EQ(cursor(), std::make_pair(2, 6)) << x << "," << y;
    }
    console::gotoxy(80, 25);
    EXPECT_EQ(cursor(), std::make_pair(24, 79));
}

TEST_F(Screen, ClrscrBlanksInTheTextAttributeAndHomesTheCursor) {
    fill_rows_with_letters();
    console::textattr(0x30);
    console::gotoxy(9, 9);
    console::clrscr();
    EXPECT_EQ(console::screen().to_string(), std::string(25, '\n'));
    EXPECT_EQ(console::screen().at(12, 40).attr, 0x30);
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

// Row 25 is one below the last row, 24, and serves as the place of a hidden cursor. Output from
// there first scrolls the screen by one line and then lands on row 24, which is why "top" is gone
// from row 0.
TEST_F(Screen, TheHiddenCursorIsKeptAndOutputThereLandsOnTheBottomRow) {
    console::set_cursor(25, 0);
    EXPECT_EQ(cursor(), std::make_pair(25, 0));
    console::gotoxy(1, 1);
    console::cputs("top");
    console::set_cursor(25, 0);
    console::cputs("x");
    EXPECT_EQ(console::screen().at(24, 0).ch, 'x');
    EXPECT_EQ(console::screen().row_text(0).substr(0, 3), "   "); // scrolled away
}

// The rectangle covers rows 3 to 6 and columns 10 to 20, both ends included, and starts with the
// letters 'D' to 'G'. Up by one puts 'E' on row 3 and blanks row 6; down by one puts 'F' on row 6
// and blanks row 3. A count of 0, or one above the height of 4, blanks the whole rectangle.
TEST_F(Screen, ScrollMovesOnlyTheRectangleAndBlanksTheNewLine) {
    struct Case {
        const char *name;
        bool up;
        int lines;
        char top_after;    // row 3 inside the rectangle
        char bottom_after; // row 6 inside the rectangle
        int blank_row;     // the row that comes in blank, -1 for all
    } cases[] = {
        {"up one", true, 1, 'E', ' ', 6},
        {"down one", false, 1, ' ', 'F', 3},
        {"up zero blanks", true, 0, ' ', ' ', -1},
        {"down past height blanks", false, 9, ' ', ' ', -1},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        console::use_memory();
        fill_rows_with_letters();
        if (t.up)
            console::scroll_up(t.lines, 0x5A, 3, 10, 6, 20);
        else
            console::scroll_down(t.lines, 0x5A, 3, 10, 6, 20);
        // The top left and bottom right corners are read, so a bound treated as exclusive shows up
        // here.
        EXPECT_EQ(console::screen().at(3, 10).ch, t.top_after);
        EXPECT_EQ(console::screen().at(6, 20).ch, t.bottom_after);
        // Cells beside and around the rectangle never move.
        EXPECT_EQ(console::screen().at(3, 9).ch, 'D');
        EXPECT_EQ(console::screen().at(6, 21).ch, 'G');
        EXPECT_EQ(console::screen().at(2, 15).ch, 'C');
        EXPECT_EQ(console::screen().at(7, 15).ch, 'H');
        for (int r = 3; r <= 6; ++r) {
            // Rows that come in blank take the attribute given to the scroll call, 5Ah, not the
            // text attribute.
            if (t.blank_row < 0 || r == t.blank_row) {
                EXPECT_EQ(console::screen().at(r, 15).attr, 0x5A) << r;
            }
        }
    }
}

// An extended key takes two getch() calls, first 00h and then its code. The length of 7 is passed
// because the keys contain 00h bytes.
TEST_F(Screen, KeysComeOneByOneWithLineFeedAsEnter) {
    console::feed_keys(std::string("a\n\0\x53\0\n\x1b", 7));
    std::vector<int> got;
    for (int i = 0; i < 7; ++i)
        got.push_back(console::getch());
    // After 00h the second code is passed as it is, even when it is 0Ah.
    EXPECT_EQ(got, (std::vector<int>{'a', 0x0D, 0x00, 0x53, 0x00, 0x0A, 0x1B}));
    EXPECT_THROW(console::getch(), console::keys_exhausted);
}

// The variable is looked up at each call, so setting it between two calls changes the mode from 3
// (colour) to 7 (monochrome). It is cleared first so that the caller's environment has no
// influence, and cleared again so that later tests do not inherit it.
TEST_F(Screen, TextModeIsMonochromeOnlyWhenAsked) {
    console::text_info ti{};
    unsetenv("CONSOLE_MONO");
    console::gettextinfo(&ti);
    EXPECT_EQ(ti.currmode, 3);
    setenv("CONSOLE_MONO", "1", 1);
    console::gettextinfo(&ti);
    unsetenv("CONSOLE_MONO");
    EXPECT_EQ(ti.currmode, 7);
}

TEST_F(Screen, ScreenTextIsUtf8WithTrailingSpacesRemoved) {
    // Characters sit at the even bytes and attributes at the odd ones, hence the step of 2.
    std::uint8_t *cells = console::cells();
    const std::uint8_t line[] = {0xC9, 0xCD, 0xBB, 0x01, 0x03, 0xDB, 0xB0, 'a'};
    for (std::size_t i = 0; i < sizeof line; ++i)
        cells[i * 2] = line[i];
    console::changed();
    std::string text = console::screen().to_string();
    EXPECT_EQ(text.substr(0, text.find('\n')), "╔═╗☺♥█░a");
    // The other 24 rows add nothing but their line ends, so the size is that of the one UTF-8 line
    // plus 25. row_text(), in contrast, keeps all 80 columns.
    EXPECT_EQ(text.size(), std::string("╔═╗☺♥█░a").size() + 25);
    EXPECT_EQ(console::screen().row_text(1), std::string(80, ' '));
}

// A cell starts at byte (row * 80 + col) * 2, so row 3, column 7 is at 494, written below as 3 *
// 160 + 14. The last cell starts at 3998; offsets before 0 and from 4000 on give a null pointer.
TEST(ScreenValue, CellsAreTheBytesOfTheCellMemory) {
    console::Screen screen;
    screen.at(0, 0) = {'a', 0x1E};
    screen.at(3, 7) = {0xC9, 0x4F};
    screen.at(24, 79) = {'z', 0x70};
    const std::uint8_t *bytes = screen.bytes();
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[1], 0x1E);
    EXPECT_EQ(bytes[(3 * 80 + 7) * 2], 0xC9);
    EXPECT_EQ(bytes[(3 * 80 + 7) * 2 + 1], 0x4F);
    EXPECT_EQ(bytes[console::cell_bytes - 2], 'z');
    struct Case {
        int offset;
        const console::Cell *cell;
    } cases[] = {
        {0, &screen.at(0, 0)},
        {3 * 160 + 14, &screen.at(3, 7)},
        {3998, &screen.at(24, 79)},
        {158, &screen.at(0, 79)},
        {-2, nullptr},
        {-160, nullptr},
        {4000, nullptr},
    };
    for (const auto &t : cases)
        EXPECT_EQ(screen.cell_at_offset(t.offset), t.cell) << t.offset;
}

// Copies own their cells: the one taken before the writes stays blank, and changing the later copy
// leaves its source alone.
TEST(ScreenValue, IsAValueWithAWholeScreenText) {
    console::Screen screen;
    const console::Screen blank = screen;
    for (int c = 0; c < 5; ++c)
        screen.at(1, 2 + c).ch = static_cast<std::uint8_t>("\xC9\xCD\x03 x"[c]);
    screen.at(24, 0).ch = 'e';
    screen.set_cursor({25, 0});
    EXPECT_FALSE(screen.cursor_on_screen());
    EXPECT_NE(screen, blank);
    EXPECT_EQ(blank.to_string(), std::string(25, '\n'));
    // The space between the heart and 'x' stays, since just trailing ones are cut. The 22 line
    // feeds are the empty rows 2 to 23.
    EXPECT_EQ(screen.to_string(), "\n  ╔═♥ x\n" + std::string(22, '\n') + "e\n");
    console::Screen copy = screen;
    copy.at(24, 0).ch = 'f';
    EXPECT_EQ(screen.at(24, 0).ch, 'e');
}

// 00h is shown as a space, the same character as 20h, while FFh is a no-break space and so remains
// distinct from both.
TEST(Cp437, TableMatchesTheScreenGlyphs) {
    struct Case {
        std::uint8_t c;
        char32_t u;
    } cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x03, U'♥'}, {0x0A, U'◙'},      {0x1F, U'▼'}, {0x41, U'A'},
        {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'},      {0xB3, U'│'}, {0xC4, U'─'},
        {0xC5, U'┼'}, {0xCE, U'╬'}, {0xDA, U'┌'}, {0xDB, U'█'},      {0xE1, U'ß'}, {0xE6, U'µ'},
        {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const auto &t : cases)
        EXPECT_EQ(console::cp437_to_unicode(t.c), t.u) << std::hex << int(t.c);
}

// insert() reports false in its second member for a character already in the set, which is how a
// duplicate is found. 00h is left out because it shares the space with 20h.
TEST(Cp437, EveryByteButNulHasItsOwnCharacterAndThePrintableOnesMapBack) {
    std::set<char32_t> seen;
    for (int c = 1; c < 256; ++c)
        EXPECT_TRUE(seen.insert(console::cp437_to_unicode(static_cast<std::uint8_t>(c))).second)
            << std::hex << c;
    // The way back starts at 20h: the glyphs of the control codes have no byte to return to, as
    // the -1 for the smiling face at the end shows. 7Fh, a control code in ASCII, is skipped too.
    for (int c = 0x20; c < 0x100; ++c) {
        if (c == 0x7F) continue;
        EXPECT_EQ(console::detail::unicode_to_cp437(
                      console::cp437_to_unicode(static_cast<std::uint8_t>(c))),
                  c);
        char a = console::detail::cp437_to_ascii(static_cast<std::uint8_t>(c));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << std::hex << c;
    }
    EXPECT_EQ(console::detail::cp437_to_ascii(0xC9), '+');
    EXPECT_EQ(console::detail::cp437_to_ascii(0xCD), '=');
    EXPECT_EQ(console::detail::cp437_to_ascii(0xB3), '|');
    EXPECT_EQ(console::detail::unicode_to_cp437(U'☺'), -1);
}

} // namespace
