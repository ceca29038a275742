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

// One command line of a table: what it reads on standard input, the status, the whole of standard
// output, and a part of standard error ("": it must be empty).
struct step {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err = "";
};

// Runs each step in turn and checks what it gave; an error is one line, "vorn: ...".
void run_steps(const testing_support::ScratchDir &dir, const std::vector<step> &steps);

} // namespace vorn_testing
