// CSV as RFC 4180 has it: comma-separated fields, rows ended by CRLF, a field that holds a
// comma, a quote or a line break in double quotes with its quotes doubled.
#pragma once

#include "records/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// Appends one field, quoted when it must be.
void append_csv_field(std::string &out, std::string_view v);
// The header row `key,<column names>` and one row of a record, each with its CRLF.
void append_csv_header(std::string &out, const layout &l);
void append_csv_record(std::string &out, std::string_view key, const layout &l,
                       const std::vector<value> &values);

// Reads rows from text held in memory. Rows may end in CRLF or LF; empty lines are skipped; a
// UTF-8 byte order mark at the start is skipped.
class csv_reader {
  public:
    explicit csv_reader(std::string_view text);
    // The next row into `row`; false at the end of the text. Throws row_error.
    bool next(std::vector<std::string> &row);
    // The line the row read last starts on, counted from 1.
    std::int64_t line() const { return row_line_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::int64_t line_ = 1;
    std::int64_t row_line_ = 0;
};

} // namespace records
