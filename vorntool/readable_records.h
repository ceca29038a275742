// The live records of a file for the commands that write them all (list, dump, export): a
// record that cannot be read (the file cut short, a failed read) does not end the output. It
// is named on standard error, every readable record is still given, and the command ends with
// status 1, saying that `vorn salvage` makes a sound copy.
#pragma once

#include "vorn/file.h"

#include <cstdint>
#include <functional>

namespace vorntool {

class readable_records {
  public:
    explicit readable_records(const vorn::File &f);

    // True when the file is shorter than its geometry.
    bool cut_short() const { return length_ < f_.file_size(); }
    // The live records whose bytes lie inside the file: the records a scan gives unless a read
    // fails.
    std::int64_t count_inside() const;

    // Every readable live record in record-number order to `each`, as a view good for the
    // call. The engine's scan runs here, where `each` can be inlined into it; a read that fails
    // hands over to a scan of the file's bytes from that record on.
    template <class Each> void scan(Each &&each) {
        std::int32_t next = 0;
        if (!cut_short()) {
            bool in_each = false;
            try {
                for (const vorn::record_ref &r : f_.record_views()) {
                    next = r.number + 1;
                    in_each = true;
                    each(r);
                    in_each = false;
                }
                return;
            } catch (const vorn::error &e) {
                if (in_each || !read_failure(e)) throw;
            }
        }
        scan_raw(next, each);
    }

    // Status 1 with the closing line when anything could not be read; nothing otherwise.
    void finish() const;

  private:
    // The codes of a read that failed in the middle of a scan.
    static bool read_failure(const vorn::error &e);
    void scan_raw(std::int32_t from, const std::function<void(const vorn::record_ref &)> &each);
    void unreadable(std::int32_t recno, std::string_view key, const char *why);

    const vorn::File &f_;
    std::int64_t length_;
    std::int64_t unreadable_ = 0;
    std::int32_t lost_blocks_ = 0;
};

// Refuses (status 2) to write into a file shorter than its geometry: a record stored past its
// end would make the file longer again with nothing between.
void refuse_cut_short(const vorn::File &f);

} // namespace vorntool
