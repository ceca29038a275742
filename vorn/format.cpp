/*
 * Turns key length, record size and record count into a file's geometry, header and first bytes,
 * and checks the header when it is read back. For a new file, create_layout or resize_layout gives
 * the geometry, make_header narrows it to a fildef once fits() holds, and write_new_layout emits
 * it. For an existing file, decode_header fills and judges a fildef, which table_entry copies into
 * an ft. Nothing here opens a file or keeps state that changes between calls; bytes go out only
 * through the caller's put.
 */
#include "vorn/format.h"

#include <algorithm>

namespace vorn {

// The range tests come first because the later ones divide by keysize. With keysize 21 and 3
// blocks, a sound header has kpb 48, records 144 and dbeg 3200.
bool header_sound(const fildef &fd) {
    if (fd.keysize < min_keysize || fd.keysize > max_keysize) return false;
    if (fd.recsize < min_recsize || fd.recsize > max_recsize) return false;
    if (fd.kpb != hblock_size / fd.keysize || fd.hblocks < 1) return false;
    // Multiplied in 64 bits, so that a large hblocks from a damaged header cannot overflow before
    // the comparison.
    return std::int64_t{fd.kpb} * fd.hblocks == fd.records &&
           block_offset(fd.hblocks) == fd.dbeg;
}

std::int32_t khash(std::string_view key, std::int32_t blocks) {
    if (blocks < 1) return 0;
    std::int64_t s = blocks - 1;
    // The cast makes bytes from 0x80 up negative even where plain char is unsigned, so a key has
    // the same home block on every platform. "AB" over 7 blocks gives 6 + 33 + 34 = 73, block 3.
    for (const char c : key)
        s += static_cast<signed char>(c) - 32;
    return static_cast<std::int32_t>(s % blocks); // C++ remainder carries the sign of s
}

// The strict comparison leaves room for the terminator. An empty key passes here;
// key_holdable_home is what turns it down.
bool key_fits(const ft &f, std::string_view key) {
    return key.size() < static_cast<std::size_t>(f.keysize) &&
           key.find('\0') == std::string_view::npos;
}

header_state decode_header(const unsigned char *bytes, long got, fildef &fd) {
    if (got > 0) {
        unsigned char head[fildef_size];
        // Starting from fd's own encoding lets a short read replace just the bytes it brought:
        // with 24 bytes, the low byte of keysize is new and its high byte is still fd's.
        encode_fildef(fd, head);
        std::memcpy(head, bytes, static_cast<std::size_t>(std::min<long>(got, fildef_size)));
        decode_fildef(head, fd);
    }
    // Also catches 0 and -1, for which fd was left untouched.
    if (got < fildef_size) return header_state::short_header;
    if (!header_sound(fd)) return header_state::unsound;
    if (std::memcmp(fd.signature, file_signature, sizeof file_signature) != 0)
        return header_state::no_signature;
    return header_state::whole;
}

namespace {

geometry layout(int key_length, int recsize, std::int64_t hblocks) {
    geometry g;
    g.keysize = key_length + 1;
    g.recsize = recsize;
    // Rounds down: 48 slots of 21 bytes fill 1008 bytes, and the last 16 of each block stay
    // unused.
    g.kpb = hblock_size / g.keysize;
    g.hblocks = hblocks;
    g.records = g.kpb * hblocks;
    g.dbeg = block_offset(hblocks);
    // Must come last, since file_length reads dbeg, records and recsize.
    g.total = file_length(g);
    return g;
}

} // namespace

geometry create_layout(int key_length, int recsize, std::int64_t count) {
    // With key length 20, a count of 96 gives 96 / 48 + 1 = 3 blocks, where resize_layout gives 2.
    return layout(key_length, recsize, count / (hblock_size / (key_length + 1)) + 1);
}

geometry resize_layout(int key_length, int recsize, std::int64_t count) {
    const int kpb = hblock_size / (key_length + 1);
    std::int64_t hblocks = count / kpb;
    if (hblocks * kpb != count) ++hblocks;
    return layout(key_length, recsize, hblocks);
}

fildef make_header(const geometry &g, const char *name) {
    fildef fd{};
    std::memcpy(fd.signature, file_signature, sizeof fd.signature);
    // fd starts zeroed and at most 15 characters are copied, so the name stays NUL-terminated.
    std::memcpy(fd.filename, name, strnlen(name, max_descriptive_name));
    fd.keysize = static_cast<std::int16_t>(g.keysize);
    fd.recsize = static_cast<std::int16_t>(g.recsize);
    fd.records = static_cast<std::int32_t>(g.records);
    fd.kpb = static_cast<std::int16_t>(g.kpb);
    fd.hblocks = static_cast<std::int32_t>(g.hblocks);
    fd.dbeg = static_cast<std::int32_t>(g.dbeg);
    return fd;
}

std::optional<layout_part> write_new_layout(const fildef &fd,
                                            const std::function<bool(const layout_piece &)> &put,
                                            zero_pieces how) {
    static const unsigned char zeros[256 * 1024] = {};
    unsigned char head[fildef_size];
    encode_fildef(fd, head);
    if (!put({layout_part::header, 1, 0, head, sizeof head})) return layout_part::header;
    if (how == zero_pieces::whole) {
        if (!put({layout_part::block, fd.hblocks, block_offset(0), nullptr,
                  static_cast<std::size_t>(fd.dbeg - block_offset(0))}))
            return layout_part::block;
        if (!put({layout_part::records, fd.records, fd.dbeg, nullptr,
                  static_cast<std::size_t>(file_length(fd) - fd.dbeg)}))
            return layout_part::records;
        return std::nullopt;
    }
    for (std::int32_t b = 0; b < fd.hblocks; ++b)
        if (!put({layout_part::block, b + 1, block_offset(b), zeros, hblock_size}))
            return layout_part::block;
    // Whole records only: at recsize 100 a piece holds 2621 records, so 6000 go out as 2621, 2621
    // and 758. A sound recsize keeps this at 512 or more, so the loop advances.
    const std::int64_t per_piece = static_cast<std::int64_t>(sizeof zeros) / fd.recsize;
    for (std::int64_t done = 0; done < fd.records;) {
        const std::int64_t n = std::min<std::int64_t>(fd.records - done, per_piece);
        if (!put({layout_part::records, done + n, record_offset(fd, done), zeros,
                  static_cast<std::size_t>(n * fd.recsize)}))
            return layout_part::records;
        done += n;
    }
    return std::nullopt;
}

ft table_entry(int handle, const fildef &fd) {
    ft f;
    f.handle = static_cast<std::int16_t>(handle);
    f.keysize = fd.keysize;
    f.recsize = fd.recsize;
    f.records = fd.records;
    f.kpb = fd.kpb;
    f.hblocks = fd.hblocks;
    f.dbeg = fd.dbeg;
    // Stops at 15 characters, so fname ends in a NUL even when the 16 header bytes hold none.
    std::memcpy(f.fname, fd.filename, strnlen(fd.filename, sizeof f.fname - 1));
    return f;
}

// Results are zero or negative and codes positive, so one switch serves both. A plain -1 gets the
// default text.
const char *error_text(int code) {
    switch (code) {
    case result::ok: return "success";
    case result::not_found: return "no (further) record with this key";
    case result::index_full: return "the index is full: no free slot for the key";
    case result::end_of_scan: return "no further record in the scan";
    case code::slot_in_use: return "the slot is already in use";
    case code::bad_header: return "the header cannot be read or is not that of a keyed file";
    case code::open_failed: return "the file cannot be opened";
    case code::slot_not_open: return "the slot is outside the table or not open";
    case code::record_seek_failed: return "seeking to the data record failed";
    case code::record_read_failed: return "reading the data record failed";
    case code::record_write_failed: return "writing the data record failed";
    case code::block_read_failed: return "reading a hash block failed";
    case code::block_write_failed: return "writing a hash block failed";
    case code::slot_out_of_range: return "the slot number is outside the table";
    case code::key_too_long: return "the key is too long for the file, or not a key it can hold";
    case code::name_too_long: return "the file name is longer than 76 characters";
    case code::record_out_of_range: return "the record number is outside the file";
    case code::file_replaced: return "the file was replaced while open";
    case code::data_too_long: return "the data is longer than the record size";
    case code::read_only: return "the file is open for reading only";
    case code::file_exists: return "a file of that name already exists";
    case code::bad_layout:
        return "key length, record size or record count outside the limits of a file";
    case code::create_failed: return "the new file cannot be created";
    case code::commit_failed: return "committing the file to the device failed";
    case code::record_changed: return "the record changed since it was shown";
    default: return "unknown engine code";
    }
}

namespace {

class category : public std::error_category {
  public:
    const char *name() const noexcept override { return "vorn"; }
    std::string message(int code) const override { return error_text(code); }
};

} // namespace

const std::error_category &engine_category() {
    // Error categories compare by address, so every error_code must refer to this one object.
    static const category c;
    return c;
}

} // namespace vorn
