/*
 * Writes records as one JSON object a line and reads such lines back as lists of named cells. The
 * reader cuts the text at line feeds and runs the library's event parser over each line with a
 * fresh object_reader, which collects members and stops at the first thing that is not a flat
 * object of strings and numbers. Numbers are kept as text, so turning them into field values is
 * left to the code that knows the layout.
 */
#include "records/jsonl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace records {

namespace {

// The library does the quoting and escaping. Its dump() throws on text that is not valid UTF-8, so
// `s` must already be UTF-8.
void append_json_string(std::string &out, const std::string &s) {
    out += nlohmann::json(s).dump();
}

// Takes one flat object; anything else stops the parse with the reason.
class object_reader : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit object_reader(std::vector<json_member> &members) : members_(members) {}

    bool null() override { return refuse("null"); }
    bool boolean(bool b) override { return refuse(b ? "true" : "false"); }
    bool number_integer(number_integer_t v) override {
        return take(cell::kind::number, std::to_string(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        return take(cell::kind::number, std::to_string(v));
    }
    // Keeps the number as it was written, not the parsed double, so 0.10 stays "0.10" and no
    // digits are lost to rounding. Integers too large for 64 bits arrive here as well.
    bool number_float(number_float_t, const string_t &text) override {
        return take(cell::kind::number, text);
    }
    bool string(string_t &s) override { return take(cell::kind::string, std::move(s)); }
    bool binary(binary_t &) override { return refuse("binary"); }
    bool start_object(std::size_t) override {
        // The first object is the line itself; a second one can only be a member's value. The
        // depth is not lowered again, as a reader serves a single line.
        if (depth_++ == 0) return true;
        return fail(member_ + ": a nested object is not a field value");
    }
    bool key(string_t &name) override {
        auto same = [&](const json_member &m) { return m.name == name; };
        if (std::any_of(members_.begin(), members_.end(), same))
            return fail("\"" + name + "\" is given twice");
        // Remembered because the value arrives in a later call, which needs the name to store the
        // value or to report it.
        member_ = name;
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return refuse("an array"); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &) override {
        return fail("not valid JSON (at column " + std::to_string(position) + ")");
    }

    const std::string &reason() const { return reason_; }

  private:
    bool take(cell::kind k, std::string text) {
        if (depth_ == 0) return fail("not a JSON object");
        members_.push_back({member_, {k, std::move(text)}});
        return true;
    }
    bool refuse(const std::string &what) {
        if (depth_ == 0) return fail("not a JSON object");
        return fail(member_ + ": " + what + " is not a field value");
    }
    bool fail(std::string why) {
        // The first reason wins. Returning false from a handler makes the parser stop, and next()
        // then throws with this text.
        if (reason_.empty()) reason_ = std::move(why);
        return false;
    }

    std::vector<json_member> &members_;
    int depth_ = 0;
    std::string member_;
    std::string reason_;
};

} // namespace

void append_jsonl_record(std::string &out, std::string_view key, const layout &l,
                         const std::vector<value> &values) {
    out += "{\"key\":";
    append_json_string(out, std::string(key));
    std::string text;
    const auto &columns = l.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const field &f = columns[i];
        out += ",\"";
        out += f.name;
        out += "\":";
        text.clear();
        append_text_form(text, f, values[i]);
        // JSON has no NaN or infinity, so a real that is not finite is written as a string of its
        // text form; text and blob columns are strings too. The kind is tested first because
        // std::get<double> throws when the value holds another type.
        bool number =
            kind_of(f.type) == column_kind::integer ||
            (kind_of(f.type) == column_kind::real && std::isfinite(std::get<double>(values[i])));
        if (number)
            out += text;
        else
            append_json_string(out, text);
    }
    out += "}\n";
}

bool jsonl_reader::next(std::vector<json_member> &members) {
    members.clear();
    for (;;) {
        if (text_.empty()) return false;
        std::size_t end = text_.find('\n');
        std::string_view line = text_.substr(0, end);
        // A last line without a line feed leaves text_ empty, which ends the next call. JSON
        // strings cannot hold a raw line feed, so a cut here never splits a string of a valid
        // object, but an object spread over several lines is refused.
        text_ = end == std::string_view::npos ? std::string_view() : text_.substr(end + 1);
        ++line_;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        object_reader reader(members);
        if (!nlohmann::json::sax_parse(line.begin(), line.end(), &reader))
            throw row_error(line_, reader.reason());
        return true;
    }
}

} // namespace records
