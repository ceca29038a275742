// Runs the built vornadm in a scratch directory on a key script and gives the screen it left
// behind row by row and cell by cell (1-based, as the screen is numbered).
#pragma once

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <initializer_list>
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

struct AdmRun {
    testing_support::ProgramRun run;
    std::vector<std::string> rows; // rows[0] is screen row 1, as UTF-8 text

    // Screen row r (1-based), "" beyond the rows written.
    std::string row(int r) const {
        return r >= 1 && r <= static_cast<int>(rows.size()) ? rows[r - 1] : std::string();
    }
    // Screen row r from column c to column `last` (all 1-based), counted in cells, not bytes:
    // the border characters take up to three bytes each.
    std::string cells(int r, int c, int last = 80) const {
        const std::string s = row(r);
        std::string out;
        int col = 1;
        for (std::size_t i = 0; i < s.size(); ++col) {
            std::size_t len = 1;
            while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xc0) == 0x80)
                ++len;
            if (col >= c && col <= last) out += s.substr(i, len);
            i += len;
        }
        return out;
    }
    // Screen row r from column c to the end of the row.
    std::string at(int r, int c) const { return cells(r, c); }
    // Screen row r from column c to column `last` (the window's last usable column by default),
    // trailing spaces removed.
    std::string text_at(int r, int c, int last = 79) const {
        std::string s = cells(r, c, last);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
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

// An ASCII row built from texts placed at 1-based columns, trailing spaces removed: the
// expected form of a row that the program fills piece by piece.
inline std::string placed(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string s;
    for (const auto &[col, text] : parts) {
        if (s.size() < static_cast<std::size_t>(col - 1) + text.size())
            s.resize(static_cast<std::size_t>(col - 1) + text.size(), ' ');
        s.replace(static_cast<std::size_t>(col - 1), text.size(), text);
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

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
