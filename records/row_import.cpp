/*
 * Turns import text into finished records. read_rows hands the text to read_csv or read_jsonl,
 * which differ in how they match values to columns: CSV settles the order once from its header,
 * while JSON Lines does it anew for each object. Both then pass row_builder::build one cell per
 * column, in layout order, and it encodes key and fields. The first error throws and drops the
 * rows built so far, so a caller gets all rows or none.
 */
#include "records/row_import.h"

#include "records/codec.h"
#include "records/cp437_text.h"
#include "records/csv.h"
#include "records/jsonl.h"

#include <algorithm>

namespace records {

namespace {

// Column 0 is the key, column i + 1 the layout's column i.
class row_builder {
  public:
    // Keeps a reference, so the layout must outlive the builder.
    explicit row_builder(const layout &l) : layout_(l) {}

    std::size_t columns() const { return layout_.columns().size() + 1; }

    // The column a name stands for, or -1.
    int column_of(std::string_view name) const {
        // Names are matched exactly, case included. "key" cannot clash with a field, since
        // layout::parse reserves it.
        if (name == "key") return 0;
        const auto &c = layout_.columns();
        auto it = std::find_if(c.begin(), c.end(), [&](const field &f) { return f.name == name; });
        return it == c.end() ? -1 : static_cast<int>(it - c.begin()) + 1;
    }

    std::string name_of(std::size_t column) const {
        return column == 0 ? "key" : layout_.columns()[column - 1].name;
    }

    // cells[i] holds column i.
    imported_row build(std::int64_t line, const std::vector<const cell *> &cells) const {
        // The record starts as all NULs, so bytes that no column covers, those of skip lines, are
        // zero in the result.
        imported_row row{
            line, {}, std::string(static_cast<std::size_t>(layout_.record_size()), '\0')};
        const cell &k = *cells[0];
        // Only a JSON number is refused. In CSV a key of 123 is a bare cell and passes as text.
        if (k.k == cell::kind::number) throw row_error(line, "key: expected text, not a number");
        std::string why;
        auto key = utf8_to_cp437(k.text, why);
        if (!key) throw row_error(line, "key: " + why);
        row.key = std::move(*key);
        for (std::size_t i = 1; i < cells.size(); ++i) {
            const field &f = layout_.columns()[i - 1];
            if (auto bad = encode_field(f, *cells[i], row.data.data()))
                throw row_error(line, f.name + ": " + *bad);
        }
        return row;
    }

  private:
    const layout &layout_;
};

std::vector<imported_row> read_csv(std::string_view text, const row_builder &b) {
    csv_reader reader(text);
    std::vector<std::string> header;
    if (!reader.next(header)) throw row_error(1, "no header row (key,<field names>)");
    // order[i]: the column of the header's i-th field.
    std::vector<int> order;
    // Together with the check for missing names below, this makes `order` a permutation of all
    // columns. With columns a and b, the header "key,b,a" gives 0, 2, 1.
    std::vector<bool> seen(b.columns(), false);
    for (const auto &name : header) {
        int c = b.column_of(name);
        if (c < 0) throw row_error(reader.line(), "\"" + name + "\" is not a field of the layout");
        if (seen[static_cast<std::size_t>(c)])
            throw row_error(reader.line(), "\"" + name + "\" is named twice");
        seen[static_cast<std::size_t>(c)] = true;
        order.push_back(c);
    }
    for (std::size_t c = 0; c < b.columns(); ++c)
        if (!seen[c]) throw row_error(reader.line(), "no column \"" + b.name_of(c) + "\"");

    std::vector<imported_row> rows;
    std::vector<std::string> fields;
    std::vector<cell> cells(b.columns());
    std::vector<const cell *> by_column(b.columns());
    while (reader.next(fields)) {
        // Must come before the loop below: a longer row would index past the end of `order`, and a
        // shorter one would leave cells of the previous row in place.
        if (fields.size() != header.size())
            throw row_error(reader.line(), std::to_string(fields.size()) +
                                               " values where the header has " +
                                               std::to_string(header.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto c = static_cast<std::size_t>(order[i]);
            // Moving the string out is fine because next() clears `fields` before it fills it
            // again. `cells` is never resized, so the pointers in by_column stay valid from row to
            // row.
            cells[c] = {cell::kind::bare, std::move(fields[i])};
            by_column[c] = &cells[c];
        }
        rows.push_back(b.build(reader.line(), by_column));
    }
    return rows;
}

std::vector<imported_row> read_jsonl(std::string_view text, const row_builder &b) {
    jsonl_reader reader(text);
    std::vector<imported_row> rows;
    std::vector<json_member> members;
    std::vector<const cell *> by_column(b.columns());
    while (reader.next(members)) {
        // Cleared for every object so that a member missing from this line shows as null and is
        // not taken from the line before.
        std::fill(by_column.begin(), by_column.end(), nullptr);
        for (const auto &m : members) {
            int c = b.column_of(m.name);
            if (c < 0)
                throw row_error(reader.line(), "\"" + m.name + "\" is not a field of the layout");
            // Points into `members`, which the next call of next() clears, so build() has to run
            // before that. Repeated names need no check here: the reader has refused them.
            by_column[static_cast<std::size_t>(c)] = &m.value;
        }
        for (std::size_t c = 0; c < b.columns(); ++c)
            if (!by_column[c]) throw row_error(reader.line(), "no \"" + b.name_of(c) + "\"");
        rows.push_back(b.build(reader.line(), by_column));
    }
    return rows;
}

} // namespace

std::vector<imported_row> read_rows(std::string_view text, row_format format, const layout &l) {
    row_builder b(l);
    return format == row_format::csv ? read_csv(text, b) : read_jsonl(text, b);
}

} // namespace records
