// Record layouts: the named, typed fields of a fixed-length record, in order, read from a small
// text of one field a line ("name type [size]", '#' starts a comment).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace records {

enum class field_type {
    text,  // N bytes of code page 437 text ending at its first NUL
    chars, // exactly N code page 437 characters, no terminator
    bytes, // N bytes kept exactly
    int8,
    uint8,
    int16,
    uint16,
    int32,
    uint32,
    float32,
    float64,
    char16, // a signed 16-bit character code
    skip,   // N bytes that are not exported, zero on import
};

enum class column_kind { integer, real, text, blob };

struct field {
    std::string name;
    field_type type;
    int offset;
    int size;
};

column_kind kind_of(field_type t);

// A layout refused, with the line of the layout text it is about.
class layout_error : public std::runtime_error {
  public:
    layout_error(int line, const std::string &what);
    int line() const { return line_; }

  private:
    int line_;
};

class layout {
  public:
    // Reads a layout text; when record_size is not 0 the fields must take exactly that many
    // bytes. Throws layout_error.
    static layout parse(std::string_view text, int record_size = 0);
    // The course record of the demonstration (records/course.layout, compiled in).
    static layout course(int record_size = 0);
    // `spec` is "course" or the path of a layout file. Throws layout_error, or
    // std::runtime_error with the system's reason when the file cannot be read.
    static layout load(const std::string &spec, int record_size = 0);

    int record_size() const { return record_size_; }
    // The exported fields (every field but the skipped ones), in record order.
    const std::vector<field> &columns() const { return columns_; }

  private:
    std::vector<field> columns_;
    int record_size_ = 0;
};

} // namespace records
