// The script back end as other programs and the end-to-end tests rely on it: keys from
// standard input, the screen on standard output, exit status 3 when the keys run out.
#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

using testing_support::ProgramOptions;
using testing_support::ProgramRun;

// Runs the probe with the keys as its standard input. The scratch directory is removed when this
// function returns, by which time the program has ended and its results are in the returned value.
ProgramRun run_probe(const std::string &keys, std::vector<std::string> args = {}) {
    testing_support::ScratchDir dir;
    ProgramOptions opts;
    opts.dir = dir.path();
    opts.args = std::move(args);
    return testing_support::run_program(CONSOLE_PROBE_EXE, keys, opts);
}

// The probe reads 'a' and 'b', prints 61 and 62, and its third getch() finds no input left.
TEST(Script, WritesAll25RowsAndExits3WhenAKeyIsWantedAfterTheInputEnded) {
    auto run = run_probe("ab");
    EXPECT_EQ(run.status, 3);
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 25u);
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The frame spans columns 2 to 30. The title takes 4 to 10, which leaves 11 to 29, 19 cells,
    // before the corner.
    EXPECT_EQ(lines[1], "  ╔═ PROBE " + repeat("═", 19) + "╗");
    EXPECT_EQ(lines[3], "  ║ ♥█░" + std::string(23, ' ') + "║");
    EXPECT_EQ(lines[5], "  ╚" + repeat("═", 27) + "╝");
    EXPECT_EQ(lines[7], "Keys:");
    EXPECT_EQ(lines[8], "61 62");
    EXPECT_EQ(lines[24], "");
}

TEST(Script, KeyBytesArriveAsDosCodes) {
    struct Case {
        const char *name;
        std::string keys;
        std::string codes;
    } cases[] = {
        {"line feed is Enter", "\n\r", "0D 0D 71"},
        {"Del", std::string("\0\x53", 2), "00 53 71"},
        {"extended key with second code 0Ah", std::string("\0\n", 2), "00 0A 71"},
        {"Esc and Backspace", "\x1b\x08", "1B 08 71"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        // The added 'q' ends the key loop normally, so the status is 0 and each list of codes ends
        // in 71.
        auto run = run_probe(t.keys + "q");
        EXPECT_EQ(run.status, 0);
        auto lines = run.lines();
        ASSERT_EQ(lines.size(), 25u);
        EXPECT_EQ(lines[8], t.codes);
    }
}

TEST(Script, PausesDoNotSleep) {
    auto t0 = std::chrono::steady_clock::now();
    auto run = run_probe("dq");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(run.status, 0);
    // The limit leaves ample time to start the process, yet real pauses would exceed it.
    EXPECT_LT(elapsed, std::chrono::seconds(5)); // the probe asks for ten seconds of pauses
}

// Death by a signal is reported the way a shell does, as 128 plus its number; a return from main
// would give 0. The screen stays empty although the probe wrote "waiting" first, because this
// ending does not print it.
TEST(Script, ASignalRunsTheCleanupsAndEndsTheProcessByTheSignal) {
    auto run = run_probe("", {"signal"});
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.errors, "cleanup ran\n");
    EXPECT_EQ(run.screen, "");
}

} // namespace
