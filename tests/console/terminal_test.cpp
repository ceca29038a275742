// The terminal back end the way a person sees it: the probe runs in a detached tmux session
// of 80 x 25, keys go in with send-keys and the screen comes back with capture-pane.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string run(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

bool have_tmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// One tmux server of our own, on a socket no other test uses, gone with the object.
class Tmux {
  public:
    explicit Tmux(const std::string &command) {
        static int serial = 0;
        socket_ = "vorn-console-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        run(tmux() + " -f /dev/null new-session -d -s probe -x 80 -y 25 " + shell_quote(command));
    }
    ~Tmux() { run(tmux() + " kill-server 2>/dev/null"); }

    std::string capture(bool with_colours = false) {
        return run(tmux() + " capture-pane -p " + (with_colours ? "-e " : "") + "-t probe");
    }
    std::string line(int row) {
        std::string screen = capture();
        std::size_t start = 0;
        for (int i = 0; i < row && start != std::string::npos; ++i) {
            start = screen.find('\n', start);
            if (start != std::string::npos) ++start;
        }
        if (start == std::string::npos) return {};
        return screen.substr(start, screen.find('\n', start) - start);
    }
    void keys(const std::string &names) { run(tmux() + " send-keys -t probe " + names); }
    std::string query(const std::string &format) {
        std::string out = run(tmux() + " display -p -t probe " + shell_quote(format));
        return out.substr(0, out.find('\n'));
    }
    void resize(int width, int height) {
        run(tmux() + " resize-window -t probe -x " + std::to_string(width) + " -y " +
            std::to_string(height));
    }
    // Waits until the screen shows `text`, for at most five seconds.
    bool shows(const std::string &text) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (capture().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    std::string tmux() const { return "env -u TMUX tmux -L " + socket_; }
    std::string socket_;
};

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    }
    // The probe with its environment and arguments, followed by a marker once it has ended.
    std::string probe(const std::string &env = "LC_ALL=C.UTF-8", const std::string &args = "") {
        return "cd " + shell_quote(dir.path()) + " && env " + env + " " + CONSOLE_PROBE_EXE + " " +
               args + "; echo \"probe ended $?\"; sleep 60";
    }
    testing_support::ScratchDir dir;
};

TEST_F(Terminal, DrawsTheCellsOnTheTerminalWhileOutputGoesToAFile) {
    Tmux tmux(probe("LC_ALL=C.UTF-8", "> screen.txt"));
    ASSERT_TRUE(tmux.shows("Keys:"));
    EXPECT_EQ(tmux.line(1), "  ╔═ PROBE " + repeat("═", 19) + "╗");
    EXPECT_EQ(tmux.line(3), "  ║ ♥█░" + std::string(23, ' ') + "║");
    EXPECT_EQ(tmux.line(5), "  ╚" + repeat("═", 27) + "╝");
    EXPECT_EQ(tmux.query("#{alternate_on}"), "1");
    tmux.keys("a q");
    ASSERT_TRUE(tmux.shows("probe ended 0"));
    EXPECT_EQ(tmux.query("#{alternate_on}"), "0");
    // The last screen, without the blank rows at the bottom.
    EXPECT_EQ(testing_support::read_file(dir.file("screen.txt")),
              "\n  ╔═ PROBE " + repeat("═", 19) + "╗\n  ║" + std::string(27, ' ') + "║\n  ║ ♥█░" +
                  std::string(23, ' ') + "║\n  ║" + std::string(27, ' ') + "║\n  ╚" +
                  repeat("═", 27) + "╝\n\nKeys:\n61 71\n");
}

TEST_F(Terminal, KeysArriveAsDosCodesAndEscActsAtOnce) {
    Tmux tmux(probe());
    ASSERT_TRUE(tmux.shows("Keys:"));
    auto sent = std::chrono::steady_clock::now();
    tmux.keys("Escape");
    ASSERT_TRUE(tmux.shows("1B"));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 800ms); // ncurses waits 1 s by default
    tmux.keys("DC Up F1 F12 End BSpace Enter");
    ASSERT_TRUE(tmux.shows("0D"));
    EXPECT_EQ(tmux.line(8), "1B 00 53 00 48 00 3B 00 86 00 4F 08 0D");
    // Sequences the terminal description does not know (one that no key has, dropped while
    // the wait goes on; Home of other terminals) and Alt-x, decoded by the console.
    tmux.keys("-H 1b 5b 39 39 7e");
    tmux.keys("-H 1b 5b 37 7e");
    tmux.keys("M-x");
    ASSERT_TRUE(tmux.shows("1B 78"));
    EXPECT_EQ(tmux.line(8), "1B 00 53 00 48 00 3B 00 86 00 4F 08 0D 00 47 1B 78");
    tmux.keys("q");
    ASSERT_TRUE(tmux.shows("probe ended 0"));
    // After full-screen mode the last screen is written to the terminal.
    EXPECT_NE(tmux.capture().find("08 0D 00 47 1B 78 71"), std::string::npos);
}

TEST_F(Terminal, ColoursFollowTheAttributesUnlessNoColorIsSetAndAsciiStandsInWithoutUtf8) {
    const std::string box = "  ╔═ PROBE " + repeat("═", 19) + "╗";
    // The probe's frame is yellow (0Eh) on blue (1).
    struct Case {
        const char *env;
        std::string top_row;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    } cases[] = {
        {"LC_ALL=C.UTF-8", box, {"[93m", "[44m"}, {}},
        {"LC_ALL=C.UTF-8 TERM=screen", box, {"[1m", "[33m", "[44m"}, {"[93m"}},
        {"LC_ALL=C.UTF-8 NO_COLOR=1", box, {"[1m"}, {"[44m", "[33m", "[93m"}},
        {"LC_ALL=C", "  += PROBE " + repeat("=", 19) + "+", {"[44m"}, {}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.env);
        Tmux tmux(probe(t.env));
        ASSERT_TRUE(tmux.shows("Keys:"));
        EXPECT_EQ(tmux.line(1), t.top_row);
        std::string coloured = tmux.capture(true);
        for (const auto &s : t.shown)
            EXPECT_NE(coloured.find(s), std::string::npos) << s;
        for (const auto &s : t.not_shown)
            EXPECT_EQ(coloured.find(s), std::string::npos) << s;
    }
}

TEST_F(Terminal, ASmallTerminalShowsANoticeUntilItIsLargeEnough) {
    struct Case {
        const char *env;
    } cases[] = {{"LC_ALL=C.UTF-8"}, {"LC_ALL=C.UTF-8 TERM=screen"}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.env);
        Tmux tmux(probe(t.env));
        ASSERT_TRUE(tmux.shows("Keys:"));
        tmux.resize(60, 20);
        ASSERT_TRUE(tmux.shows("The screen needs 80 x 25;"));
        EXPECT_NE(tmux.capture().find("this terminal is 60 x 20."), std::string::npos);
        // Readable: drawn in light grey, not in the black of the blank cells.
        std::string coloured = tmux.capture(true);
        EXPECT_NE(coloured.substr(0, coloured.find("The screen")).find("[37m"), std::string::npos)
            << coloured;
        tmux.keys("x"); // ignored while nothing can be seen
        tmux.resize(80, 25);
        ASSERT_TRUE(tmux.shows("PROBE"));
        tmux.keys("y");
        ASSERT_TRUE(tmux.shows("79"));
        EXPECT_EQ(tmux.line(8), "79");
    }
}
TEST_F(Terminal, LongOutputIsShownWhileItRuns) {
    Tmux tmux(probe("LC_ALL=C.UTF-8", "progress"));
    ASSERT_TRUE(tmux.shows("count "));
    std::string screen = tmux.capture();
    EXPECT_EQ(screen.find("done"), std::string::npos) << "only drawn at the key wait";
    ASSERT_TRUE(tmux.shows("done"));
    tmux.keys("q");
    ASSERT_TRUE(tmux.shows("probe ended 0"));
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
        std::string pidfile = dir.file("pid");
        // The shell traps the keyboard signals so that it lives on to look at the terminal.
        Tmux tmux("trap : INT QUIT; cd " + shell_quote(dir.path()) +
                  " && env LC_ALL=C.UTF-8 PROBE_PIDFILE=" + shell_quote(pidfile) + " " +
                  CONSOLE_PROBE_EXE + "; stty -a > stty.txt; echo done; sleep 60");
        ASSERT_TRUE(tmux.shows("Keys:"));
        if (t.key) {
            tmux.keys(t.key);
        } else {
            long pid = std::stol(testing_support::read_file(pidfile));
            ASSERT_EQ(kill(static_cast<pid_t>(pid), t.signal), 0);
        }
        ASSERT_TRUE(tmux.shows("done"));
        EXPECT_EQ(tmux.query("#{alternate_on} #{cursor_flag}"), "0 1");
        std::string modes = testing_support::read_file(dir.file("stty.txt"));
        EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
        EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    }
}

} // namespace
