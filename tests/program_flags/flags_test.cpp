// The programs take no arguments but answer --help and --version, and refuse anything else,
// before the screen is touched.
#include "support/run_program.h"

#include <gtest/gtest.h>

using testing_support::ProgramOptions;
using testing_support::run_program;

namespace {

// Runs each program as a child process and checks its exit status, standard output and standard
// error. The rows of programs become parameters of the Flags fixture, so each TEST_P runs for each
// program, and GetParam gives the row with its name, path and release text. An answer means status
// 0, a refusal status 2, and an answer that could not be written status 1.
struct Program {
    const char *name;
    const char *exe;
    const char *release;
};

const Program programs[] = {
    {"vornadm", VORNADM_EXE, "V2.00 - 09/10/92"},
    {"vorndemo", VORNDEMO_EXE, "V2.01 - 11/11/92"},
    {"tagdemo", TAGDEMO_EXE, "V2.01 - 11/11/92"},
};

// gtest finds this by its argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

class Flags : public ::testing::TestWithParam<Program> {};

TEST_P(Flags, HelpIsOneScreenOnStandardOutput) {
    ProgramOptions opts;
    opts.args = {"--help"};
    auto run = run_program(GetParam().exe, "", opts);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screen.rfind(std::string(GetParam().name) + " - ", 0), 0u) << run.screen;
    EXPECT_LE(run.lines().size(), 24u);
    for (const auto &line : run.lines())
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(run.errors.empty());
}

TEST_P(Flags, VersionGivesTheReleaseText) {
    ProgramOptions opts;
    opts.args = {"--version"};
    auto run = run_program(GetParam().exe, "", opts);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screen, std::string(GetParam().name) + " " + GetParam().release + "\n");
}

TEST_P(Flags, AnyOtherArgumentIsRefusedWithOneLine) {
    // "--help=all" checks that a flag is matched whole and not by how it begins.
    for (const char *arg : {"-x", "COURSE", "--help=all"}) {
        ProgramOptions opts;
        opts.args = {arg};
        auto run = run_program(GetParam().exe, "", opts);
        EXPECT_EQ(run.status, 2) << arg;
        EXPECT_TRUE(run.screen.empty()) << arg;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(arg), std::string::npos) << run.errors;
    }
}

// The answer cannot be written: one line on standard error and status 1, not a silent 0.
TEST_P(Flags, AnswerToAFullDeviceIsAnError) {
    for (const char *flag : {"--help", "--version"}) {
        ProgramOptions opts;
        // The shell takes the program as $0 and the flag as $1. Writes to /dev/full fail with no
        // space left, and exec puts the program in the shell's place, so the status is the
        // program's own.
        opts.args = {"-c", "exec \"$0\" \"$1\" > /dev/full", GetParam().exe, flag};
        auto run = run_program("/bin/sh", "", opts);
        EXPECT_EQ(run.status, 1) << flag;
        EXPECT_EQ(run.errors, std::string(GetParam().name) +
                                  ": cannot write to standard output: No space left on device\n")
            << flag;
    }
}

// The lambda's text ends each full test name, as in
// Programs/Flags.VersionGivesTheReleaseText/vornadm.
INSTANTIATE_TEST_SUITE_P(Programs, Flags, ::testing::ValuesIn(programs),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
