// Python values to and from the engine's bytes: keys through code page 437, records by a layout.
#pragma once

#include "records/codec.h"
#include "records/layout.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornstore {

namespace py = pybind11;

// A key argument as the engine's bytes: str through code page 437 or bytes as they are. The
// view lives as long as the argument and this object. TypeError, ValueError.
class key_bytes {
  public:
    explicit key_bytes(py::handle key);
    std::string_view view() const { return view_; }

  private:
    std::string owned_;
    std::string_view view_;
};

// A key read from a file as str, each byte through code page 437.
py::str key_text(std::string_view cp437);

// A record value argument: bytes, bytearray or any contiguous buffer, copied. TypeError.
std::string data_bytes(py::handle value);

// A record layout with the Python names of its fields.
class layout {
  public:
    explicit layout(records::layout l);
    const records::layout &fields() const { return layout_; }
    int record_size() const { return layout_.record_size(); }
    py::tuple names() const;

    // The fields of `record` (record_size() bytes) into `out`; ValueError naming the field
    // whose bytes have no value.
    void decode_into(std::string_view record, py::dict &out) const;
    py::dict decode(std::string_view record) const;
    // A record from a mapping of field names to values, with import's checks: every field
    // given, no others but "key"; TypeError or ValueError naming the field.
    std::string encode(py::handle values) const;

  private:
    records::layout layout_;
    std::vector<py::str> names_;
    py::str key_name_;
    mutable std::vector<records::value> scratch_;
};

// vornstore.layout(spec, *, text=None, record_size=0).
std::shared_ptr<layout> make_layout(py::object spec, py::object text, int record_size);
// A layout argument: a Layout, or what make_layout takes as spec.
std::shared_ptr<layout> layout_argument(py::handle arg, int record_size);

} // namespace vornstore
