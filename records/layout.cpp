/*
 * Turns the text of a record layout into a list of fields with byte offsets. layout::load and
 * layout::course only find the text; layout::parse does the work, one line at a time, adding up
 * sizes so that each field starts where the one before it ended. Whatever does not fit is refused
 * with a layout_error naming the line, so a layout that parse returns has unique names and fields
 * that fill its record without gaps, apart from the bytes that skip lines leave out.
 */
#include "records/layout.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace records {

// Defined elsewhere. course() makes a string_view of it, which measures it up to its first NUL, so
// the text must end in one.
extern const char course_layout_text[];

namespace {

// The longest record the file format holds.
constexpr int longest_record = 512;

// One row for each type word a layout may use. Both the lookup in parse() and the list in its
// error message come from the table, so a new type needs a row here and a case in kind_of().
struct type_info {
    std::string_view name;
    field_type type;
    int size; // 0: the size follows the type
};

constexpr type_info types[] = {
    {"text", field_type::text, 0},       {"chars", field_type::chars, 0},
    {"bytes", field_type::bytes, 0},     {"int8", field_type::int8, 1},
    {"uint8", field_type::uint8, 1},     {"int16", field_type::int16, 2},
    {"uint16", field_type::uint16, 2},   {"int32", field_type::int32, 4},
    {"uint32", field_type::uint32, 4},   {"float32", field_type::float32, 4},
    {"float64", field_type::float64, 8}, {"char16", field_type::char16, 2},
    {"skip", field_type::skip, 0},
};

// The words are views into `line` and last only as long as the text behind it. A carriage return
// counts as white space, so files with CRLF line ends read the same as those with LF. The casts to
// unsigned char matter: the character tests are undefined for negative values, which bytes from
// 80h up can be.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Names become CSV headers, JSON member names and SQL column names: plain identifiers only.
bool is_name(std::string_view w) {
    if (w.empty() || std::isdigit(static_cast<unsigned char>(w[0]))) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

std::string lower(std::string_view w) {
    std::string s(w);
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string quoted(std::string_view w) {
    return "'" + std::string(w) + "'";
}

// Types of variable size are shown with an N, as in "text N, chars N", to tell the user that a
// size must follow.
std::string type_names() {
    std::string out;
    for (const type_info &t : types)
        out += (out.empty() ? "" : ", ") + std::string(t.name) + (t.size == 0 ? " N" : "");
    return out;
}

// The columns every export has besides the fields.
const char *const reserved[] = {"key", "recno"};

} // namespace

// Decides how the exports store a value. char16 is two bytes wide like int16 but counts as text,
// since it holds a character. A type without a case of its own falls to integer.
column_kind kind_of(field_type t) {
    switch (t) {
    case field_type::text:
    case field_type::chars:
    case field_type::char16:
        return column_kind::text;
    case field_type::bytes:
    case field_type::skip:
        return column_kind::blob;
    case field_type::float32:
    case field_type::float64:
        return column_kind::real;
    default:
        return column_kind::integer;
    }
}

layout_error::layout_error(int line, const std::string &what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

// For the lines "name text 20", "hours int16" and "skip 2" the offset goes 0, 20, 22, 24: the
// result has two columns, at bytes 0 and 20, and a record size of 24. Names are copied into the
// fields, so the layout does not depend on `text` afterwards.
layout layout::parse(std::string_view text, int record_size) {
    layout out;
    // Lower-case names seen so far: SQL column names do not tell case apart.
    std::vector<std::string> taken;
    int offset = 0;
    int line_no = 0;
    int last_field_line = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Without a '#' find gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));
        auto words = words_of(line);
        if (words.empty()) continue;

        // "skip N" leaves bytes out without naming them.
        if (words.size() == 2 && lower(words[0]) == "skip" &&
            std::isdigit(static_cast<unsigned char>(words[1][0])))
            words.insert(words.begin(), std::string_view());
        else if (!is_name(words[0]))
            throw layout_error(line_no, quoted(words[0]) +
                                            " is not a field name (letters, digits and _, "
                                            "not starting with a digit)");
        if (words.size() < 2) throw layout_error(line_no, quoted(words[0]) + " has no type");
        const std::string type_word = lower(words[1]);
        auto type = std::find_if(std::begin(types), std::end(types),
                                 [&](const type_info &t) { return t.name == type_word; });
        if (type == std::end(types))
            throw layout_error(line_no, "unknown type " + quoted(words[1]) + " (the types: " +
                                            type_names() + ")");
        int size = type->size;
        std::size_t used = 2;
        if (size == 0) {
            if (words.size() < 3)
                throw layout_error(line_no, quoted(words[1]) + " needs a size in bytes");
            std::string_view n = words[2];
            auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), size);
            // The whole word must be a number: "20x" stops before its end and is refused, and so
            // is a value too large for an int. The lower bound of 1 also means that any accepted
            // field moves the offset on.
            if (ec != std::errc() || p != n.data() + n.size() || size < 1 || size > longest_record)
                throw layout_error(line_no, quoted(n) + " is not a size from 1 to " +
                                                std::to_string(longest_record));
            used = 3;
        }
        // Catches a size given to a type of fixed size, as in "hours int16 2", where only two
        // words are used.
        if (words.size() > used) throw layout_error(line_no, "unexpected " + quoted(words[used]));

        // Skipped bytes get no column, so their name, if there is one, may be reserved or used
        // twice.
        if (type->type != field_type::skip) {
            std::string key = lower(words[0]);
            if (std::find(std::begin(reserved), std::end(reserved), key) != std::end(reserved))
                throw layout_error(line_no, "the name " + quoted(words[0]) +
                                                " is reserved: every export has a key and a "
                                                "recno column");
            if (std::find(taken.begin(), taken.end(), key) != taken.end())
                throw layout_error(line_no, "the name " + quoted(words[0]) + " is used twice");
            taken.push_back(key);
            out.columns_.push_back({std::string(words[0]), type->type, offset, size});
        }
        offset += size;
        last_field_line = line_no;
        int limit = record_size != 0 ? record_size : longest_record;
        // Tested after each field, so the error names the first one that crosses the end. It also
        // keeps the sum small: the offset never gets near the range of an int.
        if (offset > limit)
            throw layout_error(line_no, quoted(words[0].empty() ? words[1] : words[0]) +
                                            " ends at byte " +
                                            std::to_string(offset) + ", past the " +
                                            std::to_string(limit) + "-byte record");
    }
    // Reached with offset 0 only when no line held a field. An empty text has no lines at all,
    // hence the lowest line number of 1.
    if (offset == 0) throw layout_error(std::max(line_no, 1), "the layout has no fields");
    // Too many bytes were refused in the loop, so here the fields can only fall short. The last
    // field's line is reported, not that of a comment or blank line after it.
    if (record_size != 0 && offset != record_size)
        throw layout_error(last_field_line, "the fields take " + std::to_string(offset) +
                                                " bytes of the " + std::to_string(record_size) +
                                                "-byte record");
    out.record_size_ = offset;
    return out;
}

layout layout::course(int record_size) {
    return parse(course_layout_text, record_size);
}

layout layout::load(const std::string &spec, int record_size) {
    // The word "course" is taken before the file system is looked at; a file of that name needs a
    // path such as ./course.
    if (spec == "course") return course(record_size);
    std::ifstream in(spec, std::ios::binary);
    if (!in) throw std::runtime_error(std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), record_size);
}

} // namespace records
