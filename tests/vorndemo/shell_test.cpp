// Start-up and the menu of the program, run on key scripts.
#include "course_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

using demo_tests::CourseDir;
using demo_tests::row;
using namespace std::string_literals;

// Screen row 1 once the menu has opened course maintenance. MenuKeys compares the entire row, so
// the leading space counts.
const std::string course_prompt = " Course Number:";
const std::string list_prompt = " DO YOU WANT INVOICING INFORMATION (Y/N)?";

// All 25 rows are compared, blank ones included, so a message or a leftover character anywhere on
// the screen fails the check, not only a wrong menu line.
void expect_menu(const testing_support::ProgramRun &r) {
    std::vector<std::string> expected(25);
    expected[0] = std::string(27, ' ') + "VORN - Vornstore";
    expected[2] = std::string(36, ' ') + "TEST APPLICATION";
    expected[7] = std::string(32, ' ') + "1 - (C)ourse Maintenance";
    expected[9] = std::string(32, ' ') + "2 - (L)ist Courses";
    expected[11] = std::string(32, ' ') + "3 - (Q)uit to DOS";
    expected[23] = " Course Record Size is 118";
    EXPECT_EQ(r.lines(), expected);
}

TEST(DemoShell, MenuShowsItsLinesAtTheirPlaces) {
    CourseDir d;
    auto r = d.run("");
    EXPECT_EQ(r.status, 3);
    expect_menu(r);
}

// A script that runs out while the program still waits for a key ends with status 3, as the empty
// script of the test above shows. Status 0 therefore proves that the key itself ended the program.
TEST(DemoShell, MenuKeys) {
    struct {
        std::string keys;
        std::string row1; // second screen row afterwards; empty for the menu or a cleared screen
        int status;
    } cases[] = {
        {"1", course_prompt, 3},
        {"C", course_prompt, 3},
        {"c", course_prompt, 3},
        {"2", "", 3},
        {"L", "", 3},
        {"l", "", 3},
        {"3", "", 0},
        {"Q", "", 0},
        {"q", "", 0},
        {"\x1b", "", 0},
    };
    for (const auto &c : cases) {
        CourseDir d;
        auto r = d.run(c.keys);
        EXPECT_EQ(r.status, c.status) << c.keys;
        EXPECT_EQ(row(r, 1), c.row1) << c.keys;
        // Row 1 is blank in the listing as well as in the menu, so it cannot show that the key
        // worked. The menu leaves row 4 blank too, and the question there tells the two apart.
        if (c.keys == "2" || c.keys == "L" || c.keys == "l") {
            EXPECT_EQ(row(r, 4), list_prompt) << c.keys;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.lines(), std::vector<std::string>(25)) << c.keys;
        }
    }
}

// The s suffix keeps the zero byte that starts an extended key; as a plain literal, "\0Q" would
// end before its first character. The 1 is written \x31 because \01 would be read as one octal
// escape.
TEST(DemoShell, OtherKeysOnlyRedrawTheMenu) {
    // PgDn, Alt-N and F9 end in the codes of Q, 1 and C: an extended key is taken whole.
    for (std::string keys : {"x"s, "\r"s, "\0Q"s, "\0\x31"s, "\0C"s, "x\0Q5"s}) {
        CourseDir d;
        auto r = d.run(keys);
        EXPECT_EQ(r.status, 3);
        expect_menu(r);
    }
}

// A password setting the program cannot use is named once on standard error; the menu comes
// up as always.
TEST(DemoShell, PasswordSettingThatIsIgnoredIsNamed) {
    const std::string warning =
        "vorndemo: VORNDEMO_PASSWORD is longer than 8 characters and is ignored\n";
    struct {
        const char *setting; // nullptr: not set
        bool warned;
    } cases[] = {{nullptr, false},    {"", false},         {"Pw1", false},
                 {"12345678", false}, {"123456789", true}, {"a much longer secret", true}};
    // The cases run the program from this process, so a password in the tester's own environment
    // must not reach the case that stands for an unset variable.
    unsetenv("VORNDEMO_PASSWORD");
    for (const auto &c : cases) {
        std::string shown = c.setting ? c.setting : "(unset)";
        CourseDir d;
        std::vector<std::string> env;
        // An empty setting is still passed on, as a variable that is set to nothing; only nullptr
        // leaves it out.
        if (c.setting) env.push_back("VORNDEMO_PASSWORD="s + c.setting);
        auto r = d.run("", env);
        // The whole of standard error is compared, so a warning printed twice fails as well. The
        // limit lies between 12345678, which is accepted, and 123456789.
        EXPECT_EQ(r.errors, c.warned ? warning : "") << shown;
        expect_menu(r);
    }
}

TEST(DemoShell, MissingCourseFileStopsAtOnce) {
    // A bare scratch directory, where the other tests use CourseDir, so there is no course file to
    // open.
    testing_support::ScratchDir dir;
    testing_support::ProgramOptions opts;
    opts.dir = dir.path();
    auto r = testing_support::run_program(VORNDEMO_EXE, "x", opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(row(r, 1), "$$$ CANNOT OPEN COURSE FILE $$$");
    // Row 2 is where a geometry refusal gives its reason; a missing file has none to give.
    EXPECT_EQ(row(r, 2), "");
}

TEST(DemoShell, CourseFileFoundWhateverTheCaseOfItsName) {
    CourseDir d;
    std::filesystem::rename(d.course_file(), d.file("course.vrn"));
    auto r = d.run("");
    expect_menu(r);
}

TEST(DemoShell, CourseFileOfAnotherGeometryIsRefused) {
    struct {
        int recsize, keysize;
        std::string why;
    } cases[] = {
        {117, 10, "$$$ RECORD SIZE 117 AND KEY SIZE 10: 118 AND AT LEAST 10 NEEDED $$$"},
        {512, 41, "$$$ RECORD SIZE 512 AND KEY SIZE 41: 118 AND AT LEAST 10 NEEDED $$$"},
        {118, 9, "$$$ RECORD SIZE 118 AND KEY SIZE 9: 118 AND AT LEAST 10 NEEDED $$$"},
    };
    for (const auto &c : cases) {
        CourseDir d(2, c.recsize, c.keysize);
        // Taken before the run, to show below that a refused file is left byte for byte as it was.
        std::string before = d.bytes();
        auto r = d.run("x");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(row(r, 1), "$$$ CANNOT OPEN COURSE FILE $$$");
        EXPECT_EQ(row(r, 2), c.why);
        EXPECT_EQ(d.bytes(), before);
    }
    // Key size 41 is accepted with records of 118 bytes, so the 512 and 41 case above is refused
    // for its record size alone: the record size must match exactly, the key size has only a lower
    // limit.
    CourseDir wide(2, 118, 41);
    expect_menu(wide.run(""));
}

} // namespace
