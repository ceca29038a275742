// The record codec: a record's bytes to typed values by its layout, for the writers, and the
// values of an imported row back to bytes, each checked against its field.
#pragma once

#include "records/layout.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace records {

// One exported value. Integer fields give std::int64_t, real fields double (a float32 widened
// exactly), text fields their UTF-8 text and bytes fields the raw bytes.
using value = std::variant<std::int64_t, double, std::string>;

// A record whose bytes have no exported form (a char16 that holds no character code).
class record_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Fills `values` with one value per column of the layout; `record` holds the layout's bytes.
// False when a field is not as import writes it (a text field without its NUL, a chars field
// partly filled), so that its value would not be taken back; irregular_fields says which.
bool decode_record(const layout &l, std::string_view record, std::vector<value> &values);
std::vector<std::string> irregular_fields(const layout &l, std::string_view record);

// The text form of a value, as CSV and JSON Lines carry it: text as it is, bytes in lower-case
// hex, integers in decimal, reals in the shortest form that reads back to the same bits (with
// ".0" when that form looks like an integer), and "nan", "inf", "-inf".
void append_text_form(std::string &out, const field &f, const value &v);

// A real as it goes into a typed column: a float32 as the double of its shortest decimal form,
// so that the column holds 0.1 rather than 0.100000001490116.
double column_real(const field &f, double v);

// One value of an imported row as the reader found it: bare (CSV, any field), a JSON string or
// a JSON number (its text as written).
struct cell {
    enum class kind { bare, string, number };
    kind k = kind::bare;
    std::string text;
};

// An input row refused, with the line of the input it starts on.
class row_error : public std::runtime_error {
  public:
    row_error(std::int64_t line, const std::string &what);
    std::int64_t line() const { return line_; }

  private:
    std::int64_t line_;
};

// Writes the cell into the field's bytes of `record`; nothing, or the reason it does not fit.
std::optional<std::string> encode_field(const field &f, const cell &c, char *record);

} // namespace records
