// The rows of an import, read from CSV or JSON Lines and made into records by the layout.
// Every value is checked against its field here, before anything is written anywhere.
#pragma once

#include "records/layout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

enum class row_format { csv, jsonl };

struct imported_row {
    std::int64_t line; // where the row starts in the input
    std::string key;   // code page 437 bytes
    std::string data;  // the record, layout.record_size() bytes
};

// Every row of `text`; throws row_error naming the first row that does not fit and why.
// The key is checked only as text here: whether the file can hold it is the file's to say.
std::vector<imported_row> read_rows(std::string_view text, row_format format, const layout &l);

} // namespace records
