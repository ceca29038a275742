// Runs the built `vorn` in a scratch directory: arguments, standard input, and what came back.
#pragma once

#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <string>
#include <vector>

namespace vorn_testing {

inline testing_support::ProgramRun vorn(const testing_support::ScratchDir &dir,
                                        std::vector<std::string> args,
                                        const std::string &input = "",
                                        std::vector<std::string> env = {}) {
    testing_support::ProgramOptions o;
    o.dir = dir.path();
    o.args = std::move(args);
    o.env = std::move(env);
    return testing_support::run_program(VORN_EXE, input, o);
}

// The names in a directory, sorted, so that a test sees every file a command left behind.
std::vector<std::string> names_in(const std::string &dir);

} // namespace vorn_testing
