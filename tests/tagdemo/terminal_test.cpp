// The sort test program in a real terminal: tmux runs it, keys go in through send-keys and the
// screen comes back through capture-pane.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TagdemoInTerminal, RunsFromIntroToSortedList) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    testing_support::write_file(scratch.file("tagdemo.cpp"), "delta\n  bravo\nCharlie\nalpha\n");
    testing_support::TerminalSession tmux(scratch.path());
    // The shell stays after the program so that the screen it leaves behind can be read.
    ASSERT_TRUE(tmux.start({.exe = TAGDEMO_EXE,
                            .env = {"TMP=" + scratch.path()},
                            .dir = scratch.path(),
                            .then = "echo status $?; sleep 60"}));
    ASSERT_TRUE(tmux.wait_for("PRESS ANY KEY")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("with a \u2665 character"), std::string::npos) << tmux.screen();

    tmux.keys("x");
    ASSERT_TRUE(tmux.wait_for("4 Items Were Written")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("SORT LIST <<<<")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("view SORTED LIST")) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();

    std::string h5 = "\u2665\u2665\u2665\u2665\u2665";
    std::string want = "alpha" + h5 + h5 + h5 + "\nbravo" + h5 + h5 + h5 + "\nCharlie" + h5 + h5 +
                       "\u2665\u2665\u2665\ndelta" + h5 + h5 + h5 +
                       "\n***** SORT TEST CONCLUDED *****\n";
    EXPECT_NE(tmux.screen().find(want), std::string::npos) << tmux.screen();
}

} // namespace
