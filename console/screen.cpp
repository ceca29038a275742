/*
 * Edits the cell grid in place and turns it into text. Edits clip their rectangle first; scrolls
 * copy rows, then blank the gap with fill(). Cursor and current attribute stay untouched.
 */
#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {

// Clamps a rectangle to the screen; false when nothing of it is left.
bool clip(int &top, int &left, int &bottom, int &right) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, cols - 1);
    // Rows 30 to 40 become 30 to 24: crossed corners mean nothing is left.
    return top <= bottom && left <= right;
}

} // namespace

void Screen::fill(std::uint8_t attr, int top, int left, int bottom, int right) {
    if (!clip(top, left, bottom, right)) return;
    for (int r = top; r <= bottom; ++r)
        std::fill(&at(r, left), &at(r, right) + 1, Cell{0x20, attr});
}

void Screen::scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    if (!clip(top, left, bottom, right)) return;
    // With rows 5 to 9, lines = 4 keeps one row; 5 exceeds 9 - 5 and blanks all.
    if (lines <= 0 || lines > bottom - top) {
        fill(attr, top, left, bottom, right);
        return;
    }
    // Top row first, so each row is read before it is overwritten.
    for (int r = top; r + lines <= bottom; ++r)
        std::copy(&at(r + lines, left), &at(r + lines, right) + 1, &at(r, left));
    fill(attr, bottom - lines + 1, left, bottom, right);
}

void Screen::scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    if (!clip(top, left, bottom, right)) return;
    if (lines <= 0 || lines > bottom - top) {
        fill(attr, top, left, bottom, right);
        return;
    }
    // Bottom row first, or the top rows would overwrite rows still to be copied.
    for (int r = bottom; r - lines >= top; --r)
        std::copy(&at(r - lines, left), &at(r - lines, right) + 1, &at(r, left));
    fill(attr, top, left, top + lines - 1, right);
}

std::string Screen::row_text(int row) const {
    std::string out;
    if (row < 0 || row >= rows) return out;
    for (int c = 0; c < cols; ++c)
        append_utf8(out, cp437_to_unicode(at(row, c).ch));
    return out;
}

std::string Screen::to_string() const {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        std::string line = row_text(r);
        // On a blank row npos + 1 wraps to 0, which erases the whole line.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace console
