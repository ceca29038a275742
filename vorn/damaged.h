// A keyed file read byte by byte through the format, for the one command that must read what
// the engine refuses to open: the salvage of a damaged file. The header is decoded as the
// engine decodes it, a geometry with one field damaged is mended from the others and the
// file's length, and blocks and records are read where the format puts them.
#pragma once

#include "vorn/format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class damaged_file {
  public:
    // Opens `path` for reading; ok() is false when it cannot be, errno telling why.
    explicit damaged_file(const std::string &path);
    ~damaged_file();
    damaged_file(const damaged_file &) = delete;
    damaged_file &operator=(const damaged_file &) = delete;
    bool ok() const { return h_ >= 0; }

    // Reads the header: short_header when it cannot be read, unsound when its geometry is
    // damaged past mending, else the state decode_header gives the header as mended (a missing
    // signature is no bar to reading on); mended() tells whether a field was mended.
    header_state read_header();
    bool mended() const { return mended_; }
    const fildef &header() const { return fd_; }

    // Block b's bytes, zeros past the end of the file; false when it cannot be read at all.
    bool block(std::int32_t b, std::vector<char> &out) const;
    // Record r's bytes; false when it does not lie wholly inside the file.
    bool record(std::int64_t r, std::string &out) const;

  private:
    bool mend_geometry(std::int64_t length);

    int h_;
    fildef fd_{};
    bool mended_ = false;
};

} // namespace vorn
