// JSON Lines: one JSON object a line, "key" first and then the fields in record order.
#pragma once

#include "records/codec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// One line of a record, with its line feed.
void append_jsonl_record(std::string &out, std::string_view key, const layout &l,
                         const std::vector<value> &values);

struct json_member {
    std::string name;
    cell value;
};

// Reads objects of scalar members from text held in memory; lines of white space are skipped.
class jsonl_reader {
  public:
    explicit jsonl_reader(std::string_view text) : text_(text) {}
    // The members of the next object, in the order written; false at the end of the text.
    // Throws row_error for a line that is not such an object or names a member twice.
    bool next(std::vector<json_member> &members);
    std::int64_t line() const { return line_; }

  private:
    std::string_view text_;
    std::int64_t line_ = 0;
};

} // namespace records
