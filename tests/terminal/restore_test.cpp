// Each program in a real terminal gives the terminal back as it found it: after its own way out
// and after SIGTERM, the line settings are those from before the start and the full-screen mode
// is left.
#include "support/scratch_dir.h"
#include "support/terminal_session.h"
#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace testing_support;

namespace {

struct Program {
    const char *name;
    const char *exe;
    const char *first_screen; // text that shows once the program waits for keys
    const char *quit_keys;    // its own way out from there
};

void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

const Program programs[] = {
    {"vornadm", VORNADM_EXE, "8. Directory Check", "Escape"},
    {"vorndemo", VORNDEMO_EXE, "Course Record Size is 118", "Escape"},
    {"tagdemo", TAGDEMO_EXE, "PRESS ANY KEY TO BEGIN", "Escape"},
};

struct Ending {
    const char *name;
    int signal; // 0: the program's own way out
};

void PrintTo(const Ending &e, std::ostream *os) {
    *os << e.name;
}

class Restore : public ::testing::TestWithParam<std::tuple<Program, Ending>> {};

TEST_P(Restore, TerminalSettingsComeBack) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const auto &[program, ending] = GetParam();
    ScratchDir dir;
    KeyedFile::create(dir.file("COURSE.vrn"), keyed_layout(10, 118, 100));

    TerminalSession session(dir.path());
    TerminalProgram run;
    run.exe = "/bin/sh";
    run.args = {"-c", "stty -g > before && exec \"$0\"", program.exe};
    run.dir = dir.path();
    run.then = "stty -g > after";
    run.keep_pane = true;
    ASSERT_TRUE(session.start(run));
    ASSERT_TRUE(session.wait_for(program.first_screen)) << session.screen();
    EXPECT_EQ(session.query("#{alternate_on}"), "1");

    if (ending.signal)
        ASSERT_TRUE(session.signal(ending.signal));
    else
        session.keys(program.quit_keys);
    for (int i = 0; i < 500 && read_file(dir.file("after")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const std::string before = read_file(dir.file("before"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(read_file(dir.file("after")), before);
    EXPECT_EQ(session.query("#{alternate_on}"), "0");
}

INSTANTIATE_TEST_SUITE_P(Programs, Restore,
                         ::testing::Combine(::testing::ValuesIn(programs),
                                            ::testing::Values(Ending{"OwnWayOut", 0},
                                                              Ending{"Sigterm", SIGTERM})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
