/*
 * Cuts a captured screen into rows once, when the object is made, and answers later questions from
 * those rows. cells() takes its row through row() and text_at() trims what cells() gives, so a row
 * number out of range ends as empty text, not as an error. placed() stands apart and builds a row
 * to compare with.
 */
#include "support/screen_text.h"

namespace testing_support {

ScreenText::ScreenText(std::string text) : text_(std::move(text)) {
    for (std::size_t start = 0; start < text_.size();) {
        std::size_t end = text_.find('\n', start);
        if (end == std::string::npos) end = text_.size();
        rows_.push_back(text_.substr(start, end - start));
        start = end + 1;
    }
}

std::string ScreenText::row(int r) const {
    return r >= 1 && r <= static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(r - 1)]
                                                         : std::string();
}

std::string ScreenText::cells(int r, int c, int last) const {
    const std::string s = row(r);
    std::string out;
    int col = 1;
    // A byte of the form 10xxxxxx continues the character before it, so col moves once for a whole
    // character.
    for (std::size_t i = 0; i < s.size(); ++col) {
        std::size_t len = 1;
        while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80)
            ++len;
        if (col >= c && col <= last) out += s.substr(i, len);
        i += len;
    }
    return out;
}

std::string ScreenText::text_at(int r, int c, int last) const {
    std::string s = cells(r, c, last);
    // For a string of spaces alone the search gives npos, and npos + 1 is 0, so everything is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string placed(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string s;
    for (const auto &[col, text] : parts) {
        if (s.size() < static_cast<std::size_t>(col - 1) + text.size())
            s.resize(static_cast<std::size_t>(col - 1) + text.size(), ' ');
        s.replace(static_cast<std::size_t>(col - 1), text.size(), text);
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace testing_support
