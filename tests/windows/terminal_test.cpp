// The window check program in a real terminal: tmux runs it, keys go in through send-keys and
// the screen comes back through capture-pane.
#include "demo_screens.h"
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DemoInTerminal, OverlappingWindowsLookRight) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    testing_support::TerminalSession tmux(scratch.path());
    ASSERT_TRUE(tmux.start({.exe = WINDOWS_DEMO_EXE, .dir = scratch.path()}));
    ASSERT_TRUE(tmux.wait_for("Name:")) << tmux.screen();
    tmux.keys("Ada Enter");
    ASSERT_TRUE(tmux.wait_for("You typed: Ada")) << tmux.screen();

    EXPECT_EQ(tmux.rows(), window_tests::after_entry("You typed: Ada"));

    tmux.keys("x");
    EXPECT_TRUE(tmux.wait_for_exit()) << tmux.screen();
}

} // namespace
