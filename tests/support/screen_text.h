// The one way tests read a screen: the text a program leaves on standard output, or that
// console::Screen::to_string() gives in the test's own process, one line per row. Rows and
// columns count from 1 as the screen is numbered, and columns count cells, not bytes: a box
// drawing character is one cell of three bytes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class ScreenText {
  public:
    explicit ScreenText(std::string text);

    // The whole screen, for a golden comparison.
    const std::string &text() const { return text_; }
    const std::vector<std::string> &rows() const { return rows_; }

    // Row r, "" beyond the rows written.
    std::string row(int r) const;
    // Row r from column c to column `last`: as many cells as the row has there.
    std::string cells(int r, int c, int last = 80) const;
    // The same with trailing spaces removed.
    std::string text_at(int r, int c, int last = 80) const;

  private:
    std::string text_;
    std::vector<std::string> rows_;
};

// A row of ASCII texts placed at 1-based columns, trailing spaces removed: the expected form
// of a row that a program fills piece by piece.
std::string placed(std::initializer_list<std::pair<int, std::string>> parts);

} // namespace testing_support
