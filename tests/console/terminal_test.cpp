// The terminal back end the way a person sees it: the probe runs in a detached tmux session
// of 80 x 25, keys go in with send-keys and the screen comes back with capture-pane.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::TerminalProgram;
using testing_support::TerminalSession;

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    }
    // The probe with its environment and arguments, followed by a marker once it has ended.
    TerminalProgram probe(std::vector<std::string> env = {"LC_ALL=C.UTF-8"},
                          std::vector<std::string> args = {}) {
        TerminalProgram p;
        p.exe = CONSOLE_PROBE_EXE;
        p.dir = dir.path();
        p.env = std::move(env);
        p.args = std::move(args);
        p.then = "echo \"probe ended $?\"; sleep 60";
        return p;
    }
    testing_support::ScratchDir dir;
};

TEST_F(Terminal, DrawsTheCellsOnTheTerminalWhileOutputGoesToAFile) {
    TerminalSession tmux(dir.path());
    auto program = probe();
    program.output = "screen.txt";
    tmux.start(program);
    ASSERT_TRUE(tmux.wait_for("Keys:"));
    EXPECT_EQ(tmux.rows()[1], "  ╔═ PROBE " + repeat("═", 19) + "╗");
    EXPECT_EQ(tmux.rows()[3], "  ║ ♥█░" + std::string(23, ' ') + "║");
    EXPECT_EQ(tmux.rows()[5], "  ╚" + repeat("═", 27) + "╝");
    EXPECT_EQ(tmux.query("#{alternate_on}"), "1");
    tmux.keys("a q");
    ASSERT_TRUE(tmux.wait_for("probe ended 0"));
    EXPECT_EQ(tmux.query("#{alternate_on}"), "0");
    // The last screen, without the blank rows at the bottom.
    EXPECT_EQ(testing_support::read_file(dir.file("screen.txt")),
              "\n  ╔═ PROBE " + repeat("═", 19) + "╗\n  ║" + std::string(27, ' ') + "║\n  ║ ♥█░" +
                  std::string(23, ' ') + "║\n  ║" + std::string(27, ' ') + "║\n  ╚" +
                  repeat("═", 27) + "╝\n\nKeys:\n61 71\n");
}

TEST_F(Terminal, KeysArriveAsDosCodesAndEscActsAtOnce) {
    TerminalSession tmux(dir.path());
    tmux.start(probe());
    ASSERT_TRUE(tmux.wait_for("Keys:"));
    auto sent = std::chrono::steady_clock::now();
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.wait_for("1B"));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 800ms); // ncurses waits 1 s by default
    tmux.keys("DC Up F1 F12 End BSpace Enter");
    ASSERT_TRUE(tmux.wait_for("0D"));
    EXPECT_EQ(tmux.rows()[8], "1B 00 53 00 48 00 3B 00 86 00 4F 08 0D");
    // Sequences the terminal description does not know (one that no key has, dropped while
    // the wait goes on; Home of other terminals) and Alt+X, decoded by the console as the PC
    // keyboard gives it.
    tmux.keys("-H 1b 5b 39 39 7e");
    tmux.keys("-H 1b 5b 37 7e");
    tmux.keys("M-x");
    ASSERT_TRUE(tmux.wait_for("00 2D"));
    EXPECT_EQ(tmux.rows()[8], "1B 00 53 00 48 00 3B 00 86 00 4F 08 0D 00 47 00 2D");
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("probe ended 0"));
    // After full-screen mode the last screen is written to the terminal.
    EXPECT_NE(tmux.screen().find("08 0D 00 47 00 2D 71"), std::string::npos);
}

// Keys typed while the program is busy reach it together. The Esc and the key typed after it
// stay two keys all the same, told by their arrival from Alt+X, which tmux sends in one piece.
TEST_F(Terminal, AnEscTypedAheadStaysTheEscKey) {
    TerminalSession tmux(dir.path());
    tmux.start(probe());
    ASSERT_TRUE(tmux.wait_for("Keys:"));
    tmux.keys("c");
    ASSERT_TRUE(tmux.wait_for("63"));
    tmux.keys("Escape");
    std::this_thread::sleep_for(300ms);
    tmux.keys("x");
    std::this_thread::sleep_for(300ms);
    tmux.keys("M-x");
    ASSERT_TRUE(tmux.wait_for("63 1B 78 00 2D")) << tmux.screen();
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("probe ended 0"));
}

// The keypad types its characters on every terminal type, as a PC keypad with Num Lock on;
// function and cursor keys with Shift, Ctrl or Alt arrive as the PC keyboard's extended keys,
// so that a screen treats them as any extended key it does not use.
TEST_F(Terminal, KeypadAndModifiedKeysArriveAsThePcKeyboardGivesThem) {
    const std::string keypad =
        "KP0 KP1 KP2 KP3 KP4 KP5 KP6 KP7 KP8 KP9 KP/ 'KP*' KP- KP+ KP. KPEnter";
    const std::string digits = "30 31 32 33 34 35 36 37 38 39 2F 2A 2D 2B 2E 0D";
    struct Case {
        const char *term;
        std::string keys;
        std::string codes;
    } cases[] = {
        {"xterm-256color", keypad, digits},
        {"screen", keypad, digits},
        {"tmux-256color", keypad, digits},
        {"linux", keypad, digits},
        {"vt100", keypad, digits},
        {"xterm-256color", "S-F1 C-Up M-Up C-F5 S-Up C-DC C-End M-F12 C-Right",
         "00 54 00 8D 00 98 00 62 00 48 00 93 00 75 00 8C 00 74"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(std::string(t.term) + ": " + t.keys);
        TerminalSession tmux(dir.path());
        tmux.start(probe({"LC_ALL=C.UTF-8", std::string("TERM=") + t.term}));
        ASSERT_TRUE(tmux.wait_for("Keys:"));
        tmux.keys(t.keys);
        ASSERT_TRUE(tmux.wait_for(t.codes.substr(t.codes.size() - 5))) << tmux.screen();
        EXPECT_EQ(tmux.rows()[8], t.codes);
    }
}

// With flow control left on, Ctrl-S would stop the output until Ctrl-Q, and neither would reach
// the program.
TEST_F(Terminal, CtrlSAndCtrlQAreKeys) {
    TerminalSession tmux(dir.path());
    tmux.start(probe());
    ASSERT_TRUE(tmux.wait_for("Keys:"));
    tmux.keys("C-s a C-q b");
    ASSERT_TRUE(tmux.wait_for("13 61 11 62")) << tmux.screen();
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("probe ended 0"));
}

TEST_F(Terminal, ColoursFollowTheAttributesUnlessNoColorIsSetAndAsciiStandsInWithoutUtf8) {
    const std::string box = "  ╔═ PROBE " + repeat("═", 19) + "╗";
    // The probe's frame is yellow (0Eh) on blue (1).
    struct Case {
        std::vector<std::string> env;
        std::string top_row;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    } cases[] = {
        {{"LC_ALL=C.UTF-8"}, box, {"[93m", "[44m"}, {}},
        {{"LC_ALL=C.UTF-8", "TERM=screen"}, box, {"[1m", "[33m", "[44m"}, {"[93m"}},
        {{"LC_ALL=C.UTF-8", "NO_COLOR=1"}, box, {"[1m"}, {"[44m", "[33m", "[93m"}},
        {{"LC_ALL=C"}, "  += PROBE " + repeat("=", 19) + "+", {"[44m"}, {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.env));
        TerminalSession tmux(dir.path());
        tmux.start(probe(t.env));
        ASSERT_TRUE(tmux.wait_for("Keys:"));
        EXPECT_EQ(tmux.rows()[1], t.top_row);
        std::string coloured = tmux.screen(true);
        for (const auto &s : t.shown)
            EXPECT_NE(coloured.find(s), std::string::npos) << s;
        for (const auto &s : t.not_shown)
            EXPECT_EQ(coloured.find(s), std::string::npos) << s;
    }
}

TEST_F(Terminal, ASmallTerminalShowsANoticeUntilItIsLargeEnough) {
    struct Case {
        std::vector<std::string> env;
    } cases[] = {{{"LC_ALL=C.UTF-8"}}, {{"LC_ALL=C.UTF-8", "TERM=screen"}}};
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.env));
        TerminalSession tmux(dir.path());
        tmux.start(probe(t.env));
        ASSERT_TRUE(tmux.wait_for("Keys:"));
        tmux.resize(80, 23);
        ASSERT_TRUE(tmux.wait_for("The screen needs 80 x 24;"));
        EXPECT_NE(tmux.screen().find("this terminal is 80 x 23."), std::string::npos);
        EXPECT_NE(tmux.screen().find("or press Ctrl-C to leave."), std::string::npos);
        // Readable: drawn in light grey, not in the black of the blank cells.
        std::string coloured = tmux.screen(true);
        EXPECT_NE(coloured.substr(0, coloured.find("The screen")).find("[37m"), std::string::npos)
            << coloured;
        tmux.keys("x"); // ignored while nothing can be seen
        tmux.resize(80, 25);
        ASSERT_TRUE(tmux.wait_for("PROBE"));
        tmux.keys("y");
        ASSERT_TRUE(tmux.wait_for("79"));
        EXPECT_EQ(tmux.rows()[8], "79");
        // Keys are still dropped while the notice shows, but Ctrl-C leaves.
        tmux.resize(60, 20);
        ASSERT_TRUE(tmux.wait_for("this terminal is 60 x 20."));
        tmux.keys("C-c");
        ASSERT_TRUE(tmux.wait_for("probe ended 130")) << tmux.screen();
    }
}
TEST_F(Terminal, LongOutputIsShownWhileItRuns) {
    TerminalSession tmux(dir.path());
    tmux.start(probe({"LC_ALL=C.UTF-8"}, {"progress"}));
    ASSERT_TRUE(tmux.wait_for("count "));
    std::string screen = tmux.screen();
    EXPECT_EQ(screen.find("done"), std::string::npos) << "only drawn at the key wait";
    ASSERT_TRUE(tmux.wait_for("done"));
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("probe ended 0"));
}

TEST_F(Terminal, SignalsRestoreTheTerminal) {
    struct Case {
        const char *name;
        int signal;      // sent with kill, or
        const char *key; // typed on the terminal
    } cases[] = {
        {"SIGTERM", SIGTERM, nullptr},
        {"SIGHUP", SIGHUP, nullptr},
        {"Ctrl-C", 0, "C-c"},
        {"Ctrl-backslash", 0, "'C-\\'"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        // The shell lives on after the probe to look at the terminal.
        auto program = probe();
        program.then = "stty -a > stty.txt; echo done; sleep 60";
        TerminalSession tmux(dir.path());
        tmux.start(program);
        ASSERT_TRUE(tmux.wait_for("Keys:"));
        if (t.key) {
            tmux.keys(t.key);
        } else {
            ASSERT_TRUE(tmux.signal(t.signal));
        }
        ASSERT_TRUE(tmux.wait_for("done"));
        EXPECT_EQ(tmux.query("#{alternate_on} #{cursor_flag}"), "0 1");
        std::string modes = testing_support::read_file(dir.file("stty.txt"));
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    }
}

} // namespace
