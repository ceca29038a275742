/*
 * Runs the utility as a program on key scripts in a scratch directory and compares its last screen
 * and exit status with what is expected. A script that runs out while the program still waits for
 * a key ends it with status 3; leaving through Esc at the menu gives 0. The tests cover the start
 * screen, the keys the menu ignores, and how a typed file name is carried from one function to the
 * next.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace adm_test;

namespace {

// Needs s.size() <= n: a longer string would wrap the unsigned difference to a huge count. It
// counts bytes, so the text must be plain ASCII.
std::string pad(const std::string &s, std::size_t n) {
    return s + std::string(n - s.size(), ' ');
}

// The title line and the menu window as the program draws them at start.
std::vector<std::string> menu_screen() {
    // Indexes are one less than screen rows: rows[9], the first menu item, is screen row 10.
    std::vector<std::string> rows(25);
    rows[0] = std::string(19, ' ') + "Vornstore - V2.00 - 09/10/92";
    std::string top = "\u2554\u2550Utilities V2.1";
    // The left corner is at column 25 and the 14-character title ends at column 40, so the line
    // fills 41 to 54 before the corner at 55.
    for (int c = 41; c < 55; ++c)
        top += "\u2550";
    rows[7] = std::string(24, ' ') + top + "\u2557";
    const char *lines[] = {"1. File Create / Initialize",
                           "2. File Status",
                           "3. File Re-Size",
                           "4. File Definition Display",
                           "5. Dump Hash Blocks",
                           "6. Check HashCodes",
                           "7. Record Dump",
                           "8. Directory Check"};
    rows[8] = std::string(24, ' ') + "\u2551" + std::string(29, ' ') + "\u2551";
    for (int i = 0; i < 8; ++i)
        rows[9 + i] = std::string(24, ' ') + "\u2551 " + pad(lines[i], 28) + "\u2551";
    rows[17] = rows[8];
    std::string bottom = "\u255a";
    for (int c = 26; c < 55; ++c)
        bottom += "\u2550";
    rows[18] = std::string(24, ' ') + bottom + "\u255d";
    return rows;
}

TEST(Shell, StartsWithTitleAndMenu) {
    ScratchDir dir;
    auto r = run_adm(dir.path(), "");
    EXPECT_EQ(r.run.status, 3);
    EXPECT_EQ(r.rows, menu_screen());
}

TEST(Shell, IgnoresKeysOutsideTheMenu) {
    ScratchDir dir;
    // Letters, 0 and 9, F1 and F10, and Alt+N, whose second code is the digit 1.
    auto r = run_adm(dir.path(), std::string("a0Z9\0;\0D\0\x31 ", 11));
    EXPECT_EQ(r.run.status, 3);
    EXPECT_EQ(r.rows, menu_screen());
}

TEST(Shell, EscClearsTheScreenAndSaysCompleted) {
    ScratchDir dir;
    auto r = run_adm(dir.path(), esc);
    EXPECT_EQ(r.run.status, 0);
    // Every row but the second must be empty, which also proves that the title and the menu are
    // gone.
    std::vector<std::string> expect(25);
    expect[1] = "VORN Utilities - Completed";
    EXPECT_EQ(r.rows, expect);
}

TEST(Shell, NameIsUpperCasedAndOfferedByTheNextFunction) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("data"));
    // The file is made under a lower-case name, so the status function must find it although the
    // typed name is converted to upper case.
    KeyedFile::create(dir.file("data/course.vrn"), keyed_layout(10, 118, 100));
    // Status of data\course, back to the menu, then the definition prompt.
    auto r = run_adm(dir.path(), "2data\\course" + enter + esc + "4");
    EXPECT_EQ(r.win(2, 17), "DATA\\COURSE\u2588");
    EXPECT_TRUE(r.row(2).starts_with("\u250c\u2500FILE DEFINITION"));
}

TEST(Shell, EscAtTheFilenamePromptKeepsTheEditedText) {
    ScratchDir dir;
    auto r = run_adm(dir.path(), "2abc" + esc + "5");
    // Back in the menu after Esc, the hash dump prompt offers the text as it was, unconverted.
    EXPECT_EQ(r.win(1, 1), "DOS Filename: abc\u2588");
}

TEST(Shell, MissingFileIsReportedAndOfferedAgain) {
    ScratchDir dir;
    auto failed = run_adm(dir.path(), "4nofile" + enter);
    EXPECT_EQ(failed.win(2, 17), "$$ Vornlink File Open Failed $$");

    // The extra key only dismisses the message: x does not end up in the name offered again.
    auto again = run_adm(dir.path(), "4nofile" + enter + "x");
    EXPECT_EQ(again.win(2, 17), "NOFILE\u2588");
}

} // namespace
