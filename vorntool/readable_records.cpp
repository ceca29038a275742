/*
 * Reads live records directly from a file's hash blocks and data area, going on past what fails,
 * and keeps count of what was lost. The file's length is taken once, at construction, and later
 * decides which records lie inside it and how much of the index is missing. The header's scan()
 * tries the engine first and hands over to scan_raw() with the number of the next record. That
 * pass adds to the loss counters, so finish() belongs after the scan: it turns them into the
 * closing message and the status. refuse_cut_short() stands apart, as a guard for commands that
 * write.
 */
#include "vorntool/readable_records.h"

#include "vorntool/dump_format.h"
#include "vorntool/failure.h"

#include "dosio/dosio.h"
#include "dosio/failure.h"
#include "vorn/damaged.h"

#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <vector>

namespace vorntool {

namespace {

std::int64_t length_of(const vorn::File &f) {
    struct stat st;
    if (::stat(f.path().c_str(), &st) != 0) fail_errno(f.path(), "cannot be examined");
    return st.st_size;
}

// The file's bytes where the format puts them, as a scan of the engine reads them, but going
// on past what fails.
class file_bytes : public vorn::damaged_file {
  public:
    // The file is opened a second time by its path, apart from the engine's handle. The header is
    // read at once because record offsets are worked out from it.
    explicit file_bytes(const vorn::File &f) : damaged_file(f.path()) {
        if (!ok()) fail_errno(f.path(), "cannot be opened");
        read_header();
    }
};

// The key of a live slot as the engine reads it: up to its NUL, at most key_length() bytes.
std::string slot_key(const char *slot, int keysize) {
    // One byte of the slot is kept for the NUL, so a slot of 9 bytes gives at most 8 characters,
    // even when no NUL is found in it.
    return std::string(slot, strnlen(slot, static_cast<std::size_t>(keysize - 1)));
}

} // namespace

readable_records::readable_records(const vorn::File &f) : f_(f), length_(length_of(f)) {}

// The index is walked without reading any record: a record counts when its last byte lies within
// the file. If the data began at 1536 with records of 100 bytes and the file had 1700 bytes,
// record 0 would end at 1636 and count, while record 1 would end at 1736 and not.
std::int64_t readable_records::count_inside() const {
    file_bytes raw(f_);
    std::vector<char> block;
    const std::int64_t dbeg = vorn::block_offset(f_.hash_blocks());
    std::int64_t n = 0;
    for (std::int32_t b = 0; b < f_.hash_blocks(); ++b) {
        if (!raw.block(b, block)) continue;
        for (int s = 0; s < f_.keys_per_block(); ++s) {
            const char first = block[static_cast<std::size_t>(s * f_.slot_size())];
            // A never-used slot ends the block, while a deleted one is merely passed over, since
            // live slots may follow it.
            if (first == vorn::slot_never_used) break;
            std::int64_t r = std::int64_t{b} * f_.keys_per_block() + s;
            if (vorn::slot_live(first) && dbeg + (r + 1) * f_.record_size() <= length_) ++n;
        }
    }
    return n;
}

// Only these codes let scan() go on with the raw bytes; it throws any other error again.
bool readable_records::read_failure(const vorn::error &e) {
    int c = e.code().value();
    return c == vorn::code::record_seek_failed || c == vorn::code::record_read_failed ||
           c == vorn::code::block_read_failed;
}

void readable_records::scan_raw(std::int32_t from,
                                const std::function<void(const vorn::record_ref &)> &each) {
    file_bytes raw(f_);
    std::vector<char> block;
    vorn::record r;
    const int kpb = f_.keys_per_block();
    const std::int64_t index_end = vorn::block_offset(f_.hash_blocks());
    // The missing part of the index is rounded up to whole blocks: with blocks of 512 bytes, 700
    // missing bytes would make (700 + 511) / 512 = 2. Taking at least header_area as the length
    // keeps missing header bytes from being counted as blocks.
    if (length_ < index_end)
        lost_blocks_ = static_cast<std::int32_t>(
            (index_end - std::max<std::int64_t>(length_, vorn::header_area) + vorn::hblock_size -
             1) /
            vorn::hblock_size);
    for (std::int32_t b = from / kpb; b < f_.hash_blocks(); ++b) {
        if (!raw.block(b, block)) {
            std::cerr << failure_line(f_.path(), "hash block " + std::to_string(b) +
                                                     " cannot be read: " +
                                                     std::strerror(dosio::last_errno()));
            ++lost_blocks_;
            continue;
        }
        // Only the first block is entered midway: with 10 keys per block, from = 25 starts at
        // block 2, slot 5, and block 3 starts at slot 0 again.
        for (int s = b == from / kpb ? from % kpb : 0; s < kpb; ++s) {
            const char *slot = block.data() + s * f_.slot_size();
            if (slot[0] == vorn::slot_never_used) break; // the scan of the engine stops there too
            if (!vorn::slot_live(slot[0])) continue;
            r.number = b * kpb + s;
            // The key is taken before the data is read, so that a failed record can still be named
            // by it. The same record object is filled again for the next slot, so what each()
            // receives holds only during the call.
            r.key = slot_key(slot, f_.slot_size());
            if (raw.record(r.number, r.data))
                each(r);
            else
                unreadable(r.number, r.key,
                           vorn::record_offset(raw.header(), r.number + 1) > length_
                               ? "it lies past the end of the file"
                               : std::strerror(dosio::last_errno()));
        }
    }
}

void readable_records::unreadable(std::int32_t recno, std::string_view key, const char *why) {
    ++unreadable_;
    std::cerr << failure_line(f_.path(), "record " + std::to_string(recno) + " (key " +
                                             dump_quote(key) + ") cannot be read: " + why);
}

// Returns only when both counters are zero. One record and two blocks give "1 record could not be
// read and 2 hash blocks are cut short, with the keys they held".
void readable_records::finish() const {
    if (unreadable_ == 0 && lost_blocks_ == 0) return;
    std::string what;
    if (unreadable_)
        what = std::to_string(unreadable_) +
               (unreadable_ == 1 ? " record could not be read" : " records could not be read");
    if (lost_blocks_)
        what += (what.empty() ? "" : " and ") + std::to_string(lost_blocks_) +
                (lost_blocks_ == 1 ? " hash block is" : " hash blocks are") +
                " cut short, with the keys they held";
    fail_no(f_.path(), what + "; 'vorn salvage " + f_.path() +
                           " NEWFILE' copies every readable record into a sound file");
}

// The length is that of the file at the path now; one equal to the geometry's size or longer
// passes.
void refuse_cut_short(const vorn::File &f) {
    std::int64_t length = length_of(f);
    if (length < f.file_size())
        fail_trouble(f.path(), "the file is cut short (" + std::to_string(length) + " of its " +
                                   std::to_string(f.file_size()) +
                                   " bytes); nothing is written into it, 'vorn salvage' makes "
                                   "a sound copy");
}

} // namespace vorntool
