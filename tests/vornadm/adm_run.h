// Runs the built vornadm in a scratch directory on a key script and gives the screen it left
// behind row by row (1-based, as the screen is numbered).
#pragma once

#include "support/run_program.h"

#include <string>
#include <vector>

namespace adm_test {

inline const std::string esc = "\x1b";
inline const std::string enter = "\r";

struct AdmRun {
    testing_support::ProgramRun run;
    std::vector<std::string> rows; // rows[0] is screen row 1

    // Screen row r (1-based), "" beyond the rows written.
    std::string row(int r) const {
        return r >= 1 && r <= static_cast<int>(rows.size()) ? rows[r - 1] : std::string();
    }
    // Row r of a function window from column c (1-based, both absolute), trailing spaces gone.
    std::string at(int r, int c) const {
        std::string s = row(r);
        return c - 1 < static_cast<int>(s.size()) ? s.substr(c - 1) : std::string();
    }
};

// env entries are "NAME=value", for example "DOSIO_FAULTS=write:3".
inline AdmRun run_adm(const std::string &dir, const std::string &keys,
                      std::vector<std::string> env = {}) {
    testing_support::ProgramOptions opts;
    opts.dir = dir;
    opts.env = std::move(env);
    AdmRun r;
    r.run = testing_support::run_program(VORNADM_EXE, keys, opts);
    r.rows = r.run.lines();
    return r;
}

} // namespace adm_test
