/*
 * Runs a table of `vorn` command lines in one scratch directory, in table order, so later steps
 * see the files earlier ones left.
 */
#include "vorn_run.h"

#include <gtest/gtest.h>

namespace vorn_testing {

void run_steps(const testing_support::ScratchDir &dir, const std::vector<step> &steps) {
    for (const auto &s : steps) {
        std::string line;
        for (const auto &a : s.args)
            line += a + " ";
        auto r = vorn(dir, s.args, s.input);
        EXPECT_EQ(r.status, s.status) << line << "\n" << r.errors;
        EXPECT_EQ(r.screen, s.out) << line;
        if (s.err.empty())
            EXPECT_EQ(r.errors, "") << line;
        else
            EXPECT_NE(r.errors.find(s.err), std::string::npos) << line << "\n" << r.errors;
        // Every message must start with "vorn: " and hold a single newline, as its last character.
        if (!r.errors.empty()) {
            EXPECT_EQ(r.errors.rfind("vorn: ", 0), 0u) << line << "\n" << r.errors;
            EXPECT_EQ(r.errors.find('\n'), r.errors.size() - 1) << line << ": one line\n"
                                                                << r.errors;
        }
    }
}

} // namespace vorn_testing
