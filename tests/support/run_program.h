// Runs a built program on the script console: the keys go to its standard input, the screen
// it leaves behind comes back from its standard output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct ProgramRun {
    std::string screen;   // everything written to standard output
    std::string errors;   // everything written to standard error
    int status = -1;      // exit status, or 128 + signal number
    bool timed_out = false;
    std::vector<std::string> lines() const; // the screen split into rows
};

struct ProgramOptions {
    std::string dir;                    // working directory ("" keeps the current one)
    std::vector<std::string> env;       // extra "NAME=value" entries
    std::vector<std::string> args;      // command-line arguments
    int timeout_seconds = 60;
};

ProgramRun run_program(const std::string &exe, const std::string &keys,
                       const ProgramOptions &opts = {});

// A program started with its standard input, output and error on pipes: the test's ends.
struct StartedProgram {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};
StartedProgram start_program(const std::string &exe, const ProgramOptions &opts);

} // namespace testing_support
