// The window check program on the script back end: the screens it leaves behind.
#include "demo_screens.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using testing_support::run_program;
using window_tests::after_entry;
using window_tests::with_top;

// One run of the demo: the keys fed to it, then the exit status and full screen expected.
struct DemoCase {
    const char *name;
    std::string keys;
    int status;
    std::vector<std::string> screen;
};

// GoogleTest finds this by its name and argument types, and prints the case's name instead of the
// object's raw bytes.
void PrintTo(const DemoCase &k, std::ostream *os) {
    *os << k.name;
}

class DemoScreens : public ::testing::TestWithParam<DemoCase> {};

// Each case runs the real program in its own scratch directory, with the keys as standard input.
TEST_P(DemoScreens, MatchWhatTheUserSees) {
    const DemoCase &k = GetParam();
    testing_support::ScratchDir scratch;
    testing_support::ProgramOptions opts;
    opts.dir = scratch.path();
    const auto run = run_program(WINDOWS_DEMO_EXE, k.keys, opts);
    EXPECT_EQ(run.status, k.status) << run.errors;
    // Compares whole rows, so a stray cell anywhere on the screen fails the case.
    EXPECT_EQ(run.lines(), k.screen);
}

// The first three scripts stop while windows are still up and expect status 3. The last adds one
// key after Enter, which closes the windows, and expects 0. "Ad" without Enter catches the entry
// window open, with its block cursor after the text.
INSTANTIATE_TEST_SUITE_P(
    Keys, DemoScreens,
    ::testing::Values(
        DemoCase{"EntryOverTwoWindows", "Ad", 3,
                 with_top({
                     "  ║                          │Line 5 of the scrolling window               │",
                     "  ║                          │Line 6 of the scrolling window               │",
                     "  ║                          │Line 7 of the scrolling window               │",
                     "  ║                          │Line 8 of the scrolling window               │",
                     "  ╚══════════════════════════│Line 9 of the scrolling window               │",
                     "                             │Line 10 of the scrolling window              │",
                     "                             │Line 11 of the scrolling window              │",
                     "       ░░ENTRY░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░ling window              │",
                     "       ░                                         ░                         │",
                     "       ░ Name: Ad█                               ░─────────────────────────┘",
                     "       ░                                         ░",
                     "       ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
                 })},
        DemoCase{"EnteredTextScrollsIn", "Ada\r", 3, after_entry("You typed: Ada")},
        DemoCase{"EscAbandonsTheEntry", "Ad\x1b", 3, after_entry("Entry abandoned")},
        DemoCase{"QuitRestoresTheScreen", "Ada\rx", 0, [] {
                     // Built by hand because with_top() would put the window frames back. Rows not
                     // set here must be blank.
                     std::vector<std::string> s(25);
                     s[0] = " Window check";
                     s[2] = " All windows closed";
                     return s;
                 }()}));

} // namespace
