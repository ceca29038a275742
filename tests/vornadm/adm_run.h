// Runs the built vornadm in a scratch directory on a key script and gives the screen it left
// behind row by row and cell by cell (1-based, as the screen is numbered), read by the shared
// screen reader.
#pragma once

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/screen_text.h"
#include "support/vorn_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace adm_test {

// The fixture's names that nearly every test of the utility uses; the tests take the whole
// namespace with `using namespace adm_test`.
using testing_support::keyed_layout;
using testing_support::KeyedFile;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

inline const std::string esc = "\x1b";
inline const std::string enter = "\r";

using testing_support::placed;

struct AdmRun {
    explicit AdmRun(testing_support::ProgramRun r)
        : run(std::move(r)), screen(run.screen), rows(screen.rows()) {}

    testing_support::ProgramRun run;
    testing_support::ScreenText screen;
    std::vector<std::string> rows; // rows[0] is screen row 1, as UTF-8 text

    std::string row(int r) const { return screen.row(r); }
    std::string cells(int r, int c, int last = 80) const { return screen.cells(r, c, last); }
    // Screen row r from column c to the end of the row.
    std::string at(int r, int c) const { return cells(r, c); }
    // Trailing spaces removed; to the window's last usable column by default.
    std::string text_at(int r, int c, int last = 79) const { return screen.text_at(r, c, last); }
    // The same, in the usable area of a full-width bordered function window (its row 1 is
    // screen row 3, its column 1 screen column 2). The right border is cut off.
    std::string win(int r, int c) const {
        std::string s = at(r + 2, c + 1);
        for (const char *edge : {"\u2502", "\u2551"}) {
            auto pos = s.rfind(edge);
            if (pos != std::string::npos && pos + 3 == s.size()) s.erase(pos);
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

// env entries are "NAME=value", for example "DOSIO_FAULTS=write:3".
inline AdmRun run_adm(const std::string &dir, const std::string &keys,
                      std::vector<std::string> env = {}) {
    testing_support::ProgramOptions opts;
    opts.dir = dir;
    opts.env = std::move(env);
    return AdmRun(testing_support::run_program(VORNADM_EXE, keys, opts));
}

} // namespace adm_test
