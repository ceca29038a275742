// vorn as a person sees it in a real terminal (tmux): the progress line comes up on standard
// error once a load has run for a while and is gone when the load has ended; nothing a record
// holds reaches the terminal as a control code, and put without a value says so.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ScratchDir;
using testing_support::TerminalProgram;
using testing_support::TerminalSession;
using testing_support::shell_quoted;

std::string records(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i)
        out += "record \"k" + std::to_string(i) + "\"\n \"value\"\n";
    return out;
}

TEST(Terminal, ALongLoadShowsItsProgressAndErasesItAtTheEnd) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    // The dump comes in three pieces with pauses between them, so the load takes its time
    // whatever the speed of the build: the progress line is drawn with the second piece and
    // stays on the screen through the second pause.
    testing_support::write_file(dir.file("1.dump"),
                                "format vorn-dump 1\nname \"SLOW\"\nkey-length 8\n"
                                "record-size 8\npositions 10170\nlive 9000\n" +
                                    records(0, 3000));
    testing_support::write_file(dir.file("2.dump"), records(3000, 6000));
    testing_support::write_file(dir.file("3.dump"), records(6000, 9000) + "end 9000\n");
    TerminalProgram p;
    p.exe = "/bin/sh";
    p.dir = dir.path();
    p.args = {"-c", "{ cat 1.dump; sleep 1; cat 2.dump; sleep 4; cat 3.dump; } | " +
                        shell_quoted(VORN_EXE) + " load slow; echo \"load ended $?\"; sleep 60"};
    TerminalSession tmux(dir.path());
    ASSERT_TRUE(tmux.start(p, 80, 10));
    ASSERT_TRUE(tmux.wait_for("vorn: loading slow.vrn: ")) << tmux.screen();
    EXPECT_NE(tmux.rows()[0].find(" of 9000 ("), std::string::npos) << tmux.screen();
    ASSERT_TRUE(tmux.wait_for("load ended 0")) << tmux.screen();
    EXPECT_EQ(tmux.rows()[0], "load ended 0") << tmux.screen();
}

struct on_terminal {
    const char *what;
    std::string command; // after the file was made with the record below
    std::string shown;   // a line of the screen
};

TEST(Terminal, RecordsCannotWriteControlCodesAndPutDoesNotWait) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string vorn = shell_quoted(VORN_EXE);
    const std::vector<on_terminal> cases = {
        {"list escapes the text", vorn + " list t", "K       x\\x1b[2J\\x0a"}, // a tab
        {"get --text escapes it", vorn + " get t K --text", "x\\x1b[2J\\x0a"},
        {"raw bytes are refused", vorn + " get t K",
         "vorn: t.vrn: the record is raw bytes and standard output is a terminal"},
        {"put says what is missing", vorn + " put t L",
         "vorn: t.vrn: no value for the key \"L\": give VALUE, or send it on standard input"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        TerminalProgram p;
        p.exe = "/bin/sh";
        p.dir = dir.path();
        p.args = {"-c", vorn + " create t --key-length 3 --record-size 16 --records 1 && " + vorn +
                            " put t K --hex 781b5b324a0a && echo ready; " + c.command +
                            "; echo \"ended $?\"; sleep 60"};
        TerminalSession tmux(dir.path());
        ASSERT_TRUE(tmux.start(p, 100, 10)) << c.what;
        ASSERT_TRUE(tmux.wait_for("ended ")) << c.what << "\n" << tmux.screen();
        EXPECT_NE(tmux.screen().find("ready"), std::string::npos)
            << c.what << ": the screen was not cleared\n" << tmux.screen();
        EXPECT_NE(tmux.screen().find(c.shown), std::string::npos) << c.what << "\n" << tmux.screen();
    }
}

} // namespace
