// The window check program in a real terminal: tmux runs it, keys go in through send-keys and
// the screen comes back through capture-pane.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string output_of(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// One tmux server of its own on a socket in the scratch directory.
class Tmux {
  public:
    explicit Tmux(const testing_support::ScratchDir &dir)
        : prefix_("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
                  quoted(dir.file("tmux.sock")) + " ") {}
    ~Tmux() { run("kill-server"); }

    int run(const std::string &args) const {
        return std::system((prefix_ + args + " >/dev/null 2>&1").c_str());
    }
    std::string screen() const { return output_of(prefix_ + "capture-pane -p -t demo"); }

    // Polls the pane until `text` shows, for up to ten seconds.
    bool wait_for(const std::string &text) const {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for_exit() const {
        for (int i = 0; i < 200; ++i) {
            if (run("has-session -t demo") != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string prefix_;
};

std::vector<std::string> rows_of(const std::string &screen) {
    std::vector<std::string> rows;
    std::string::size_type start = 0;
    while (start < screen.size()) {
        auto end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        std::string row = screen.substr(start, end - start);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        start = end + 1;
    }
    rows.resize(25);
    return rows;
}

TEST(DemoInTerminal, OverlappingWindowsLookRight) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    Tmux tmux(scratch);
    ASSERT_EQ(
        tmux.run("new-session -d -s demo -x 80 -y 25 " +
                 quoted("cd " + quoted(scratch.path()) + " && exec " + quoted(WINDOWS_DEMO_EXE))),
        0);
    ASSERT_TRUE(tmux.wait_for("Name:")) << tmux.screen();
    tmux.run("send-keys -t demo Ada Enter");
    ASSERT_TRUE(tmux.wait_for("You typed: Ada")) << tmux.screen();

    const std::vector<std::string> want = {
        " Window check",
        "",
        "  ╔═FIRST════════════════════════════════╗",
        "  ║Text in the first window runs on past ║",
        "  ║the right edge and wraps.             ║",
        "  ║                                      ║",
        "  ║                          ┌─SECOND──────────────────────────────────────┐",
        "  ║                          │Line 6 of the scrolling window               │",
        "  ║                          │Line 7 of the scrolling window               │",
        "  ║                          │Line 8 of the scrolling window               │",
        "  ║Press a key to close      │Line 9 of the scrolling window               │",
        "  ╚══════════════════════════│Line 10 of the scrolling window              │",
        "                             │Line 11 of the scrolling window              │",
        "                             │Line 12 of the scrolling window              │",
        "                             │You typed: Ada                               │",
        "                             │                                             │",
        "                             └─────────────────────────────────────────────┘",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
    };
    EXPECT_EQ(rows_of(tmux.screen()), want);

    tmux.run("send-keys -t demo x");
    EXPECT_TRUE(tmux.wait_for_exit()) << tmux.screen();
}

} // namespace
