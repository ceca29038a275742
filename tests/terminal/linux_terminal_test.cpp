// The programs on the terminals a Linux user has: Alt keys, terminal types that terminfo does
// not know or that have no alternate screen, and the 80 x 24 default size. Each runs in tmux.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"
#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// A course file of `count` courses C101, C102, ..., each record holding only its number.
void write_courses(const std::string &path, int count) {
    KeyedFile f = KeyedFile::create(path, keyed_layout(10, 118, 100));
    for (int i = 0; i < count; ++i) {
        const std::string cnum = "C" + std::to_string(101 + i);
        f.put_key(0, i, cnum);
        f.put_record(i, cnum);
    }
}

// The program in `dir` under `sh -c`, standard error into the file "err", and the exit status
// shown once it has ended.
TerminalProgram in_shell(const std::string &dir, const std::string &command) {
    TerminalProgram p;
    p.exe = "/bin/sh";
    p.args = {"-c", command + " 2>err; echo status $?; sleep 60"};
    p.dir = dir;
    return p;
}

class LinuxTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        write_courses(dir.file("COURSE.vrn"), 3);
    }
    std::string errors() const { return read_file(dir.file("err")); }
    ScratchDir dir;
};

// Alt with a key reaches the program as the extended key, which its menus and prompts do not
// take for Esc (which would end the program) nor for the key alone.
TEST_F(LinuxTerminal, AltKeysAreNeitherEscNorTheKeyAlone) {
    struct Case {
        const char *name;
        const char *exe;
        const char *first_screen;
        const char *alt_key;
        const char *then; // keys typed after it
        const char *shown;
        const char *not_shown;
    } cases[] = {
        // Alt+4: no file definition prompt; the next digit still runs its function.
        {"vornadm", VORNADM_EXE, "8. Directory Check", "M-4", "8",
         "Enter Directory to check for VRN files:", "FILE DEFINITION"},
        // Alt+L: no list; the menu is still there for course maintenance.
        {"vorndemo", VORNDEMO_EXE, "3 - (Q)uit to DOS", "M-l", "1",
         "Course Number:", "INVOICING INFORMATION"},
        // Alt+X is any key: the test begins.
        {"tagdemo", TAGDEMO_EXE, "PRESS ANY KEY TO BEGIN", "M-x", "", "Items Were Written",
         "status"},
    };
    write_file(dir.file("tagdemo.cpp"), "delta\nalpha\n");
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        TerminalSession tmux(dir.path());
        ASSERT_TRUE(tmux.start(in_shell(dir.path(), shell_quoted(t.exe))));
        ASSERT_TRUE(tmux.wait_for(t.first_screen)) << tmux.screen();
        tmux.keys(t.alt_key);
        if (*t.then) tmux.type(t.then);
        ASSERT_TRUE(tmux.wait_for(t.shown)) << tmux.screen();
        EXPECT_EQ(tmux.screen().find(t.not_shown), std::string::npos) << tmux.screen();
    }
}

// The demonstration's menu leaves the cursor on row 25 with nothing on it: on 24 rows the view
// shows rows 1 to 24, title included. The course list's end line is written on row 25: the view
// follows it down by one row, and comes back with the next screen.
TEST_F(LinuxTerminal, EightyByTwentyFourShowsRow25OnlyWhenSomethingIsOnIt) {
    write_courses(dir.file("COURSE.vrn"), 24);
    TerminalSession tmux(dir.path());
    ASSERT_TRUE(tmux.start(in_shell(dir.path(), shell_quoted(VORNDEMO_EXE)), 80, 24));
    ASSERT_TRUE(tmux.wait_for("Course Record Size is 118")) << tmux.screen();
    auto rows = tmux.rows();
    EXPECT_EQ(rows[0], "                           VORN - Vornstore");
    EXPECT_EQ(rows[2], "                                    TEST APPLICATION");
    EXPECT_EQ(rows[23], " Course Record Size is 118");

    tmux.type("2nn");
    ASSERT_TRUE(tmux.wait_for("REPORT END")) << tmux.screen();
    rows = tmux.rows();
    EXPECT_EQ(rows[23], "************* REPORT END ************");
    EXPECT_EQ(rows[22].substr(0, 5), "C124 ");
    EXPECT_EQ(rows[0].substr(0, 5), "C102 ") << "screen row 2 at the top";

    tmux.type("x");
    ASSERT_TRUE(tmux.wait_for("VORN - Vornstore")) << tmux.screen();
    EXPECT_EQ(tmux.rows()[0], "                           VORN - Vornstore");
    tmux.type("1");
    ASSERT_TRUE(tmux.wait_for("Course Number:")) << tmux.screen();
    EXPECT_EQ(tmux.rows()[1], " Course Number:") << tmux.screen();
    EXPECT_EQ(errors(), "");
}

// The row of the screen that shows `text`, "" when none does.
std::string row_with(const std::vector<std::string> &rows, const std::string &text) {
    for (const auto &row : rows)
        if (row.find(text) != std::string::npos) return row;
    return "";
}

// linux and vt100 have no alternate screen: the menus must not stay above the last lines. The
// clear sequence of vt100 carries a delay that only tputs understands; written as it stands,
// it would show before the next line.
TEST_F(LinuxTerminal, WithoutAnAlternateScreenTheLastScreenIsAllThatStays) {
    struct Case {
        const char *term;
        const char *exe;
        const char *menu;
        const char *quit;
        const char *last_line;
    } cases[] = {
        {"linux", VORNADM_EXE, "8. Directory Check", "Escape", "VORN Utilities - Completed"},
        {"vt100", VORNDEMO_EXE, "3 - (Q)uit to DOS", "q", "status 0"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.term);
        TerminalSession tmux(dir.path());
        ASSERT_TRUE(tmux.start(
            in_shell(dir.path(), std::string("TERM=") + t.term + " " + shell_quoted(t.exe))));
        ASSERT_TRUE(tmux.wait_for(t.menu)) << tmux.screen();
        tmux.keys(t.quit);
        ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();
        const std::string screen = tmux.screen();
        EXPECT_EQ(screen.find(t.menu), std::string::npos) << screen;
        EXPECT_NE(screen.find(t.last_line), std::string::npos) << screen;
        EXPECT_EQ(row_with(tmux.rows(), "status 0"), "status 0") << screen;
    }
}

// A signal leaves nothing of the program's screen behind where there is no alternate screen
// (linux, vt100), and what it writes to give the terminal back holds no delays (vt100's sgr0
// has one) that would show as text.
TEST_F(LinuxTerminal, ASignalLeavesNothingOfTheScreenBehind) {
    struct Case {
        const char *term;
        const char *exe;
        const char *screen; // shown when the signal comes
        const char *keys;   // typed to get there
        int signal;         // sent with kill, or
        const char *key;    // typed on the terminal
        const char *status;
    } cases[] = {
        {"vt100", VORNADM_EXE, "8. Directory Check", "", SIGTERM, nullptr, "status 143"},
        {"vt100", VORNADM_EXE, "8. Directory Check", "", SIGHUP, nullptr, "status 129"},
        {"linux", VORNDEMO_EXE, "Course Number:", "1", 0, "C-c", "status 130"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.status);
        TerminalSession tmux(dir.path());
        TerminalProgram program;
        program.exe = t.exe;
        program.env = {std::string("TERM=") + t.term};
        program.dir = dir.path();
        program.then = "echo status $?; sleep 60";
        ASSERT_TRUE(tmux.start(program));
        if (*t.keys) {
            ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();
            tmux.type(t.keys);
        }
        ASSERT_TRUE(tmux.wait_for(t.screen)) << tmux.screen();
        if (t.key) {
            tmux.keys(t.key);
        } else {
            ASSERT_TRUE(tmux.signal(t.signal));
        }
        ASSERT_TRUE(tmux.wait_for(t.status)) << tmux.screen();
        // The shell's lines from the top of the screen, and nothing of the program's screen.
        const std::string screen = tmux.screen();
        EXPECT_NE(tmux.rows()[0], "") << screen;
        for (const char *text : {t.screen, "VORN", "Vornstore"})
            EXPECT_EQ(screen.find(text), std::string::npos) << screen;
    }
}

// A terminal type that cannot place the cursor is refused in one line, before anything is drawn.
TEST_F(LinuxTerminal, ADumbTerminalIsRefused) {
    TerminalSession tmux(dir.path());
    ASSERT_TRUE(tmux.start(in_shell(dir.path(), "TERM=dumb " + shell_quoted(VORNDEMO_EXE))));
    ASSERT_TRUE(tmux.wait_for("status 1")) << tmux.screen();
    EXPECT_EQ(errors(),
              "vorndemo: terminal type \"dumb\" cannot place the cursor or clear the screen\n");
    EXPECT_EQ(tmux.screen().find("VORN"), std::string::npos) << tmux.screen();
}

// An unknown or missing TERM falls back to a basic type and says so when the program has
// ended; with no basic type in the terminfo database the program does not start.
TEST_F(LinuxTerminal, AnUnknownTerminalTypeIsNamed) {
    struct Case {
        const char *setting;
        const char *said;
    } cases[] = {
        {"TERM=nosuchterm", "vornadm: unknown terminal type \"nosuchterm\"; drawn as xterm\n"},
        {"unset TERM;", "vornadm: TERM is not set; drawn as xterm\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.setting);
        TerminalSession tmux(dir.path());
        ASSERT_TRUE(tmux.start(
            in_shell(dir.path(), std::string(t.setting) + " " + shell_quoted(VORNADM_EXE))));
        ASSERT_TRUE(tmux.wait_for("8. Directory Check")) << tmux.screen();
        EXPECT_EQ(errors(), "") << "only once the program has ended";
        tmux.keys("Escape");
        ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();
        EXPECT_EQ(errors(), t.said);
    }
}

TEST_F(LinuxTerminal, NoKnownTerminalTypeEndsBeforeAnythingIsDrawn) {
    // Empty file systems over the terminfo directories, in a mount namespace of the test's own.
    const std::string hide = "for d in /usr/share/terminfo /lib/terminfo /etc/terminfo; do "
                             "[ -d $d ] && mount -t tmpfs none $d; done";
    if (std::system(("unshare -m sh -c " + shell_quoted(hide) + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace for the test (needs unshare and root)";
    TerminalSession tmux(dir.path());
    const std::string run = "HOME=. TERMINFO_DIRS= TERM=nosuchterm " + shell_quoted(VORNADM_EXE);
    ASSERT_TRUE(
        tmux.start(in_shell(dir.path(), "unshare -m sh -c " + shell_quoted(hide + "; " + run))));
    ASSERT_TRUE(tmux.wait_for("status 1")) << tmux.screen();
    EXPECT_EQ(errors(),
              "vornadm: unknown terminal type \"nosuchterm\"; no xterm, ansi or vt100 either\n");
    EXPECT_EQ(tmux.screen().find("Vornstore"), std::string::npos) << tmux.screen();
}

} // namespace
