// The utility in a real terminal: tmux runs it, keys go in through send-keys and the screen
// comes back through capture-pane, as a person would see it.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A tmux server of its own, on a socket in the scratch directory, with one 80 x 25 pane that
// stays after the program ends so that its last screen can be read.
class Terminal {
  public:
    explicit Terminal(const testing_support::ScratchDir &dir)
        : tmux_("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
                quoted(dir.file("tmux.sock")) + " ") {}
    ~Terminal() { run("kill-server"); }

    int run(const std::string &args) const {
        return std::system((tmux_ + args + " >/dev/null 2>&1").c_str());
    }
    bool start(const std::string &dir, const std::string &exe) const {
        return run("new-session -d -s adm -x 80 -y 25 " +
                   quoted("cd " + quoted(dir) + " && exec " + quoted(exe))) == 0 &&
               run("set-option -t adm remain-on-exit on") == 0;
    }
    void keys(const std::string &k) const { run("send-keys -t adm " + k); }
    std::string screen() const { return output_of(tmux_ + "capture-pane -p -t adm"); }

    // Polls the pane until `text` shows, for up to ten seconds.
    bool wait_for(const std::string &text) const {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string tmux_;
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

TEST(UtilityInTerminal, CreateThenStatusThenExit) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    Terminal t(scratch);
    ASSERT_TRUE(t.start(scratch.path(), VORNADM_EXE));
    ASSERT_TRUE(t.wait_for("8. Directory Check")) << t.screen();

    t.keys("1");
    ASSERT_TRUE(t.wait_for("FILE CREATE / INIT")) << t.screen();
    for (const char *entry : {"demo", "'Demo file'", "9", "118", "500"}) {
        t.keys(std::string(entry) + " Enter");
    }
    ASSERT_TRUE(t.wait_for("Ready to Create & Initialize(Y/N)?")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.wait_for("## Create & Initialize Complete ##")) << t.screen();
    EXPECT_EQ(std::filesystem::file_size(scratch.file("DEMO.vrn")), 65428u);

    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("1. File Create / Initialize")) << t.screen();
    t.keys("2");
    ASSERT_TRUE(t.wait_for("FILE STATUS")) << t.screen();
    t.keys("Enter"); // the name from the create function is offered
    ASSERT_TRUE(t.wait_for("OVERFLOW PERCENTAGE:")) << t.screen();
    ASSERT_TRUE(t.wait_for("### Press <ENTER>")) << t.screen();

    const std::vector<std::string> want = {
        "                   Vornstore - V2.00 - 09/10/92",
        "┌─FILE STATUS──────────────────────────────────────────────────────────────────┐",
        "│                                                                              │",
        "│  DOS Filename: DEMO                                                          │",
        "│                                                                              │",
        "│ VORN Filename: Demo file                                                     │",
        "│      Key Size:            9                                                  │",
        "│   Record Size:          118                                                  │",
        "│  Record Count:          510                                                  │",
        "│    Key Blocks:            5                                                  │",
        "│    Keys/Block:          102                                                  │",
        "│   Total Space:       65,428 Bytes                                            │",
        "│                                                                              │",
        "│   ------- RECORDS -------             --- FILE SPACE ---                     │",
        "│     FOUND:           0                     USED:  0.00%                      │",
        "│   DELETED:           0                REMAINING: 100.00%                     │",
        "│ OVERFLOWS:           0      OVERFLOW PERCENTAGE:  0.00%                      │",
        "│                                                                              │",
        "│                                                                              │",
        "│                                                                              │",
        "│                                                                              │",
        "│                                                                              │",
        "│ ### Press <ENTER> for Next File or <ESC> to Quit ###                         │",
        "└──────────────────────────────────────────────────────────────────────────────┘",
        "",
    };
    EXPECT_EQ(rows_of(t.screen()), want);

    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("2. File Status")) << t.screen();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("VORN Utilities - Completed")) << t.screen();
    // Nothing of the menu or the title is left beside the completion line.
    std::string last = t.screen();
    EXPECT_EQ(last.find("Utilities V2.1"), std::string::npos) << last;
    EXPECT_EQ(last.find("Vornstore - "), std::string::npos) << last;
}

} // namespace
