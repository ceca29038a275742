/*
 * Writes records as CSV text and reads CSV text back into rows of plain strings. The append
 * functions add to the caller's string, and record values go through append_csv_field, which
 * decides on quoting by content. csv_reader moves one position through the text, a row per call of
 * next(), and counts line feeds as it goes so that an error can name the line its row starts on.
 */
#include "records/csv.h"

namespace records {

void append_csv_field(std::string &out, std::string_view v) {
    // One pass over the field's bytes (a search for any of four bytes would take one per byte).
    bool quoted = false;
    for (char c : v) quoted |= c == ',' || c == '"' || c == '\r' || c == '\n';
    if (!quoted) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_header(std::string &out, const layout &l) {
    out += "key";
    for (const field &f : l.columns()) {
        out += ',';
        // Written without quoting: layout::parse admits only letters, digits and _ in a name.
        out += f.name;
    }
    out += "\r\n";
}

// `values` runs parallel to l.columns(): values[i] must hold the alternative that the type of
// column i calls for, or std::get throws.
void append_csv_record(std::string &out, std::string_view key, const layout &l,
                       const std::vector<value> &values) {
    append_csv_field(out, key);
    std::string text;
    const auto &columns = l.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out += ',';
        // Text is its own text form.
        if (kind_of(columns[i].type) == column_kind::text) {
            append_csv_field(out, std::get<std::string>(values[i]));
            continue;
        }
        text.clear();
        append_text_form(text, columns[i], values[i]);
        append_csv_field(out, text);
    }
    out += "\r\n";
}

csv_reader::csv_reader(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool csv_reader::next(std::vector<std::string> &row) {
    row.clear();
    // Skip empty lines between rows.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_.substr(pos_, 2) == "\r\n")) {
        pos_ += text_[pos_] == '\n' ? 1 : 2;
        ++line_;
    }
    if (pos_ >= text_.size()) return false;
    row_line_ = line_;
    std::string field;
    for (;;) {
        field.clear();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                std::size_t q = text_.find('"', pos_);
                if (q == std::string_view::npos)
                    throw row_error(row_line_, "a quoted field is not closed");
                std::string_view part = text_.substr(pos_, q - pos_);
                for (char c : part)
                    if (c == '\n') ++line_;
                field += part;
                pos_ = q + 1;
                // A doubled quote stands for one quote and the field goes on: "a""b" is gathered
                // as a, then a quote, then b.
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
        } else {
            std::size_t end = text_.find_first_of(",\r\n\"", pos_);
            if (end == std::string_view::npos) end = text_.size();
            if (end < text_.size() && text_[end] == '"')
                throw row_error(row_line_, "a quote inside a field that is not quoted");
            field.assign(text_.substr(pos_, end - pos_));
            pos_ = end;
        }
        // The field is stored before the end of the text is tested, so "a," without a line end
        // still gives two fields, the second empty.
        row.push_back(field);
        if (pos_ >= text_.size()) return true;
        char c = text_[pos_];
        if (c == ',') {
            ++pos_;
            continue;
        }
        if (c == '\n' || text_.substr(pos_, 2) == "\r\n") {
            pos_ += c == '\n' ? 1 : 2;
            ++line_;
            return true;
        }
        throw row_error(row_line_, c == '\r' ? "a carriage return outside quotes"
                                             : "text after the closing quote of a field");
    }
}

} // namespace records
