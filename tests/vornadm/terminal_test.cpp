// The utility in a real terminal: tmux runs it, keys go in through send-keys and the screen
// comes back through capture-pane, as a person would see it.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(UtilityInTerminal, CreateThenStatusThenExit) {
    // Without tmux the test is skipped, not failed.
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    testing_support::ScratchDir scratch;
    testing_support::TerminalSession t(scratch.path());
    // The pane stays after the program ends so that its last screen can be read.
    ASSERT_TRUE(t.start({.exe = VORNADM_EXE, .dir = scratch.path(), .keep_pane = true}));
    // The program runs on its own in the pane, so each step waits for text of the expected screen
    // before sending more keys; keys sent too early could reach the wrong prompt.
    ASSERT_TRUE(t.wait_for("8. Directory Check")) << t.screen();

    t.keys("1");
    ASSERT_TRUE(t.wait_for("FILE CREATE / INIT")) << t.screen();
    // The entries answer the prompts in order: DOS name, VORN name, key length, record size and
    // record count. The inner quotes keep the blank in the VORN name, since a blank otherwise
    // separates keys, as it does before Enter.
    for (const char *entry : {"demo", "'Demo file'", "9", "118", "500"}) {
        t.keys(std::string(entry) + " Enter");
    }
    ASSERT_TRUE(t.wait_for("Ready to Create & Initialize(Y/N)?")) << t.screen();
    // The question takes a single key, so no Enter follows.
    t.keys("y");
    ASSERT_TRUE(t.wait_for("## Create & Initialize Complete ##")) << t.screen();
    // The 500 records asked for are rounded up to 5 blocks of 102 keys, which makes 510. The size
    // is then a 128-byte header, 5 * 1024 bytes of key blocks and 510 * 118 bytes of records: 128
    // + 5120 + 60180 = 65428.
    EXPECT_EQ(std::filesystem::file_size(scratch.file("DEMO.vrn")), 65428u);

    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("1. File Create / Initialize")) << t.screen();
    t.keys("2");
    ASSERT_TRUE(t.wait_for("FILE STATUS")) << t.screen();
    t.keys("Enter"); // the name from the create function is offered
    ASSERT_TRUE(t.wait_for("OVERFLOW PERCENTAGE:")) << t.screen();
    // This line stands at the foot of the window; waiting for it as well as for the figures keeps
    // the comparison below from catching a half-drawn screen.
    ASSERT_TRUE(t.wait_for("### Press <ENTER>")) << t.screen();

    // All 25 rows of the terminal, the empty last one included. The file has just been created, so
    // the record counts and the used space are zero, while the geometry shows the rounded count of
    // 510.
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
    EXPECT_EQ(t.rows(), want);

    // The first Escape closes the status window and returns to the menu; the second, sent once the
    // menu is back, ends the program.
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
