// A keyed file opened through a dosio handle with its table entry, for the work that goes past
// vorn::File: the resize's rehash and the stores of a load. The header is checked as the engine
// checks a header it opens.
#pragma once

#include "vorn/format.h"
#include "vorn/vorn.h"

#include <string>

namespace vorntool {

// Throws the engine's error `code` (a code or a result) for `file`.
[[noreturn]] void fail_engine(const std::string &file, int code);

class keyed_handle {
  public:
    explicit keyed_handle(const std::string &path); // throws vorn::error (codes 3, 2)
    // The keyed file open on `borrowed`, which another object closes; errors name `name`.
    keyed_handle(int borrowed, const std::string &name);
    ~keyed_handle();
    keyed_handle(const keyed_handle &) = delete;
    keyed_handle &operator=(const keyed_handle &) = delete;

    const vorn::ft &entry() const { return entry_; }
    const vorn::fildef &header() const { return header_; }
    std::string name() const; // the descriptive name

  private:
    void read_header(int h, const std::string &name);

    vorn::fildef header_{};
    bool owned_ = true;
    vorn::ft entry_;
};

} // namespace vorntool
