/*
 * Checks the definition display by running the utility over a prepared keyed file and reading its
 * window from the last screen. One test compares the header figures row by row; the other follows
 * the two ways on from the display, Enter to the next name and Esc to the menu.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <string>

using namespace adm_test;

namespace {

TEST(Definition, ShowsTheHeaderValues) {
    ScratchDir dir;
    auto h = keyed_layout(10, 118, 500);
    // Differs from the DOS name, so that the two name rows cannot be mistaken for each other.
    h.filename = "COURSES";
    KeyedFile::create(dir.file("course.vrn"), h);
    auto r = run_adm(dir.path(), "4course" + enter);
    EXPECT_EQ(r.row(2).substr(0, 21), "\u250c\u2500FILE DEFINITION");
    const std::vector<std::string> expect = {
        placed({{2, " DOS Filename:"}, {17, "COURSE"}}),
        "",
        placed({{2, "VORN Filename:"}, {17, "COURSES"}}),
        placed({{2, "     Key Size:"}, {17, "           9"}}),
        placed({{2, "  Record Size:"}, {17, "         118"}}),
        placed({{2, " Record Count:"}, {17, "         510"}}),
        placed({{2, "   Key Blocks:"}, {17, "           5"}}),
        placed({{2, "   Keys/Block:"}, {17, "         102"}}),
        placed({{2, "  Total Space:              Bytes"}, {17, "      65,428"}}),
    };
    // Window row 2 is expect[0]. The key size of 10 in the header is shown as 9, and the 500
    // records as 510, five full blocks of 102.
    for (int row = 2; row <= 10; ++row)
        EXPECT_EQ(r.win(row, 1), expect[row - 2]) << "row " << row;
    EXPECT_EQ(r.win(21, 2), "### Press <ENTER> for Next File or <ESC> to Quit ###");
}

TEST(Definition, EnterOffersTheNameAgainAndEscEnds) {
    ScratchDir dir;
    KeyedFile::create(dir.file("course.vrn"), keyed_layout(10, 118, 500));
    auto next = run_adm(dir.path(), "4course" + enter + enter);
    EXPECT_EQ(next.win(2, 1), placed({{2, " DOS Filename:"}, {17, "COURSE\u2588"}}));
    // The old key size must be gone while the next name is asked for.
    EXPECT_EQ(next.win(5, 17), "");

    auto back = run_adm(dir.path(), "4course" + enter + esc);
    // An open window would leave its border in this row.
    EXPECT_EQ(back.row(3), "");
    EXPECT_EQ(back.at(13, 27), "4. File Definition Display" + std::string(2, ' ') + "\u2551");
}

} // namespace
