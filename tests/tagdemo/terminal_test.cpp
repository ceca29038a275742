// The sort test program in a real terminal: tmux runs it, keys go in through send-keys and the
// screen comes back through capture-pane.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string shell_quoted(const std::string &s) {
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

class Tmux {
  public:
    explicit Tmux(const testing_support::ScratchDir &dir)
        : prefix_("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
                  shell_quoted(dir.file("tmux.sock")) + " ") {}
    ~Tmux() { run("kill-server"); }

    int run(const std::string &args) const {
        return std::system((prefix_ + args + " >/dev/null 2>&1").c_str());
    }
    std::string screen() const { return output_of(prefix_ + "capture-pane -p -t tagdemo"); }
    bool wait_for(const std::string &text) const {
        for (int i = 0; i < 300; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string prefix_;
};

TEST(TagdemoInTerminal, RunsFromIntroToSortedList) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    testing_support::write_file(scratch.file("tagdemo.cpp"), "delta\n  bravo\nCharlie\nalpha\n");
    Tmux tmux(scratch);
    // The shell stays after the program so that the screen it leaves behind can be read.
    std::string cmd = "cd " + shell_quoted(scratch.path()) +
                      " && TMP=" + shell_quoted(scratch.path()) + " " + shell_quoted(TAGDEMO_EXE) +
                      "; echo status $?; sleep 60";
    ASSERT_EQ(tmux.run("new-session -d -s tagdemo -x 80 -y 25 " + shell_quoted(cmd)), 0);
    ASSERT_TRUE(tmux.wait_for("PRESS ANY KEY")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("with a \u2665 character"), std::string::npos) << tmux.screen();

    tmux.run("send-keys -t tagdemo x");
    ASSERT_TRUE(tmux.wait_for("4 Items Were Written")) << tmux.screen();
    tmux.run("send-keys -t tagdemo Enter");
    ASSERT_TRUE(tmux.wait_for("SORT LIST <<<<")) << tmux.screen();
    tmux.run("send-keys -t tagdemo Enter");
    ASSERT_TRUE(tmux.wait_for("view SORTED LIST")) << tmux.screen();
    tmux.run("send-keys -t tagdemo Enter");
    ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();

    std::string h5 = "\u2665\u2665\u2665\u2665\u2665";
    std::string want = "alpha" + h5 + h5 + h5 + "\nbravo" + h5 + h5 + h5 + "\nCharlie" + h5 + h5 +
                       "\u2665\u2665\u2665\ndelta" + h5 + h5 + h5 +
                       "\n***** SORT TEST CONCLUDED *****\n";
    EXPECT_NE(tmux.screen().find(want), std::string::npos) << tmux.screen();
}

} // namespace
