// The window check program in a real terminal: tmux runs it, keys go in through send-keys and
// the screen comes back through capture-pane.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DemoInTerminal, OverlappingWindowsLookRight) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    testing_support::TerminalSession tmux(scratch.path());
    ASSERT_TRUE(tmux.start({.exe = WINDOWS_DEMO_EXE, .dir = scratch.path()}));
    ASSERT_TRUE(tmux.wait_for("Name:")) << tmux.screen();
    tmux.keys("Ada Enter");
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
    EXPECT_EQ(tmux.rows(), want);

    tmux.keys("x");
    EXPECT_TRUE(tmux.wait_for_exit()) << tmux.screen();
}

} // namespace
