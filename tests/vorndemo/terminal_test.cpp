// The course demonstration in a real terminal: tmux runs it, keys go in through send-keys and
// the screen comes back through capture-pane, as a person would see it.
#include "course_files.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The program in the course directory with the deletion password given, up to its menu. The
// shell stays after the program so that its exit status can be read.
::testing::AssertionResult start_demo(testing_support::TerminalSession &tmux,
                                      const demo_tests::CourseDir &dir,
                                      const std::string &password) {
    if (!tmux.start({.exe = VORNDEMO_EXE,
                     .env = {"VORNDEMO_PASSWORD=" + password},
                     .dir = dir.path(),
                     .then = "echo status $?; sleep 60"}))
        return ::testing::AssertionFailure() << "tmux refused to start the program";
    if (!tmux.wait_for("Course Record Size is 118"))
        return ::testing::AssertionFailure() << tmux.screen();
    return ::testing::AssertionSuccess();
}

TEST(VorndemoInTerminal, KeepsACourseListsAndDeletesIt) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    demo_tests::CourseDir dir;
    testing_support::TerminalSession tmux(dir.path());
    ASSERT_TRUE(start_demo(tmux, dir, "Pw1"));

    tmux.type("1c101");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("Create COURSE (Y/N)?")) << tmux.screen();
    tmux.type("y");
    for (const char *field : {"intro", "smith", "3", "12.5", "a note", "", ""}) {
        tmux.type(field);
        tmux.keys("Enter");
    }
    ASSERT_TRUE(tmux.wait_for("Worksheet Only Cost: 12.50")) << tmux.screen();
    tmux.keys("Enter");
    tmux.keys("Enter");
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();

    tmux.type("2y");
    ASSERT_TRUE(tmux.wait_for("REPORT END")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("C101       INTRO                            3   37.50   12.50"
                                 "    0.00    0.00"),
              std::string::npos)
        << tmux.screen();
    tmux.type("x");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();

    tmux.type("1c101");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("Course Name: INTRO")) << tmux.screen();
    tmux.type("delete");
    tmux.keys("Enter");
    tmux.type("pw1");
    ASSERT_TRUE(tmux.wait_for("ENTER PASSWORD TO DELETE:***")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("RECORD DELETED")) << tmux.screen();
    tmux.type("x");
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();
    tmux.type("q");
    ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();
    EXPECT_FALSE(dir.find("C101"));
}

// The warning about an unusable password is read before the screen is taken over: the program
// waits for Enter after it.
TEST(VorndemoInTerminal, IgnoredPasswordIsNamedBeforeTheScreenOpens) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    demo_tests::CourseDir dir;
    testing_support::TerminalSession tmux(dir.path());
    ASSERT_TRUE(tmux.start({.exe = VORNDEMO_EXE,
                            .env = {"VORNDEMO_PASSWORD=TooLong99"},
                            .dir = dir.path(),
                            .then = "echo status $?; sleep 60"}));
    ASSERT_TRUE(tmux.wait_for("vorndemo: press Enter to go on")) << tmux.screen();
    EXPECT_NE(tmux.screen().find(
                  "vorndemo: VORNDEMO_PASSWORD is longer than 8 characters and is ignored\n"),
              std::string::npos)
        << tmux.screen();
    EXPECT_EQ(tmux.screen().find("3 - (Q)uit to DOS"), std::string::npos) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();
    tmux.type("q");
    ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();
}

} // namespace
