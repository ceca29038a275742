// The keyed file format in one place: the header and its limits, the layouts that create and
// resize give a file, the little-endian codec of every fixed record, the slot states, and the
// engine's results and codes with their texts.
//
// File layout: a 128-byte header area holding `fildef`, then hblocks hash blocks of kpb key
// slots of keysize bytes, then records x recsize bytes of data. Record number = block x kpb +
// slot.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn {

constexpr int fildef_size = 41;
constexpr int header_area = 128;
constexpr int hblock_size = 1024;

// Where hash block b begins; the data begins where block hblocks would (dbeg).
constexpr std::int64_t block_offset(std::int64_t b) {
    return header_area + std::int64_t{hblock_size} * b;
}

// Limits of a file: keysize is the slot size, the longest key plus its terminator.
constexpr int min_keysize = 2;
constexpr int max_keysize = 41;
constexpr int max_key_length = max_keysize - 1;
constexpr int min_recsize = 2;
constexpr int max_recsize = 512;
constexpr int max_descriptive_name = 15;
// Create and resize refuse a layout whose file would be larger.
constexpr std::int64_t max_file_size = 32000000;

constexpr char file_signature[7] = "VORNII"; // with its NUL, the first 7 bytes of a keyed file

// Little-endian codec for the fixed layouts (header, course record, tag entry): byte by byte,
// never a struct cast onto file bytes.
inline std::uint16_t get_u16(const void *at) {
    const auto *p = static_cast<const unsigned char *>(at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t get_u32(const void *at) {
    const auto *p = static_cast<const unsigned char *>(at);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void put_u16(void *at, std::uint16_t v) {
    auto *p = static_cast<unsigned char *>(at);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_u32(void *at, std::uint32_t v) {
    auto *p = static_cast<unsigned char *>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The format's integers are two's complement.
inline std::int16_t get16(const void *at) {
    return static_cast<std::int16_t>(get_u16(at));
}
inline std::int32_t get32(const void *at) {
    return static_cast<std::int32_t>(get_u32(at));
}
inline void put16(void *at, std::int16_t v) {
    put_u16(at, static_cast<std::uint16_t>(v));
}
inline void put32(void *at, std::int32_t v) {
    put_u32(at, static_cast<std::uint32_t>(v));
}

// The 41-byte header at the start of every keyed file, as the engine holds it in memory.
struct fildef {
    char signature[7];    // "VORNII" and a NUL
    char filename[16];    // descriptive name, NUL-terminated
    std::int16_t keysize; // slot size: longest key + 1
    std::int16_t recsize;
    std::int32_t records; // kpb x hblocks
    std::int16_t kpb;     // 1024 / keysize
    std::int32_t hblocks;
    std::int32_t dbeg; // 128 + 1024 x hblocks
};

inline void encode_fildef(const fildef &fd, unsigned char out[fildef_size]) {
    std::memcpy(out, fd.signature, 7);
    std::memcpy(out + 7, fd.filename, 16);
    put16(out + 23, fd.keysize);
    put16(out + 25, fd.recsize);
    put32(out + 27, fd.records);
    put16(out + 31, fd.kpb);
    put32(out + 33, fd.hblocks);
    put32(out + 37, fd.dbeg);
}

inline void decode_fildef(const unsigned char in[fildef_size], fildef &fd) {
    std::memcpy(fd.signature, in, 7);
    std::memcpy(fd.filename, in + 7, 16);
    fd.keysize = get16(in + 23);
    fd.recsize = get16(in + 25);
    fd.records = get32(in + 27);
    fd.kpb = get16(in + 31);
    fd.hblocks = get32(in + 33);
    fd.dbeg = get32(in + 37);
}

// The geometry fields keep the limits of a file and agree with each other (the signature is
// not looked at). Every file made by create and resize is sound; the engine opens no other, so
// no slot offset runs past a block and no record past a caller's buffer.
bool header_sound(const fildef &fd);

// What the first bytes of a file make of it, checked in this order: fewer than the header's
// bytes, a geometry that is not header_sound, no signature, or the header of a keyed file that
// the engine opens.
enum class header_state { short_header, unsound, no_signature, whole };

// The one reader of a header: the `got` bytes read from the start of a file (-1 when the read
// failed) decoded over fd, whose fields the bytes not read leave as they were.
header_state decode_header(const unsigned char *bytes, long got, fildef &fd);

// A file's layout from a key length, a record size and a record count wanted.
struct geometry {
    int keysize = 0; // key length + 1
    int recsize = 0;
    int kpb = 0;
    std::int64_t hblocks = 0, records = 0, dbeg = 0;
    std::int64_t total = 0; // the file's length: 128 + 1024 x hblocks + records x recsize

    // At least one hash block and within the size limit.
    bool fits() const { return hblocks >= 1 && total <= max_file_size; }
};

// The layout of a new file: always one block more than the count needs whole (N / kpb + 1),
// also when the count is a multiple of kpb. Key length 1 to 40, record size 2 to 512, count
// 0 or more; the arithmetic is 64-bit, so any count the entries admit is refused by fits().
geometry create_layout(int key_length, int recsize, std::int64_t count);
// The layout of a resized file: the count rounded up to whole blocks, with no extra block (a
// count of 0 gives none, which fits() refuses).
geometry resize_layout(int key_length, int recsize, std::int64_t count);

// The header of a file of geometry g (which fits()) and descriptive name `name` (up to 15
// characters are kept).
fildef make_header(const geometry &g, const char *name);

// One write of a new file's layout: the header's 41 bytes at the start, the zeros of one hash
// block (count: the block's number + 1), or zeroed records, whole ones in pieces of up to
// 256 KiB (count: the records written once the piece is).
enum class layout_part { header, block, records };
struct layout_piece {
    layout_part part;
    std::int64_t count;
    std::int64_t offset;
    const void *bytes;
    std::size_t size;
};

// How the zeros of a new file come to `put`: as the zeros of each hash block and of records in
// pieces of up to 256 KiB (a writer that shows its counters from them), or as two pieces with
// no bytes (bytes null: that many zero bytes), the whole index and then all the records, for a
// writer that makes zeros without writing them (dosio::append_zeros).
enum class zero_pieces { each, whole };

// The one writer of a new file's layout into an empty file: the header fd, the zeroed index and
// the zeroed data, piece by piece in file order through `put`, which writes one and says
// whether all of it went in. Bytes 41 to 127 are the hole before the first block. The part
// whose piece failed, or nothing.
std::optional<layout_part> write_new_layout(const fildef &fd,
                                            const std::function<bool(const layout_piece &)> &put,
                                            zero_pieces zeros = zero_pieces::each);

// An open keyed file: its handle and the geometry of its header, copied unchanged. The entry
// of the DOS interface's slot table, and what a vorn::File holds.
struct ft {
    std::int16_t handle = -1; // -1 while the slot is free
    std::int16_t keysize = 0;
    std::int16_t recsize = 0;
    char fname[16] = {};
    std::int32_t records = 0;
    std::int32_t hblocks = 0;
    std::int16_t kpb = 0;
    std::int32_t dbeg = 0;
};

// Where record r of a file with header h (a fildef or an ft) begins; record_offset(h,
// h.records) is the length the geometry gives the file.
template <typename Header> constexpr std::int64_t record_offset(const Header &h, std::int64_t r) {
    return h.dbeg + r * h.recsize;
}
template <typename Header> constexpr std::int64_t file_length(const Header &h) {
    return record_offset(h, h.records);
}

// The entry of a file open as `handle` whose header is fd: the geometry and the descriptive
// name copied unchanged.
ft table_entry(int handle, const fildef &fd);

// Key slot states, by the slot's first byte; any other first byte is a live key.
constexpr char slot_never_used = 0;
constexpr char slot_deleted = 1;
inline bool slot_live(char first) {
    return first != slot_never_used && first != slot_deleted;
}

// The home block of a key over `blocks` hash blocks (0 when there are none): the sum of its
// characters less 32 each, as signed chars, plus blocks - 1, modulo blocks. Characters below
// 32 can make it negative.
std::int32_t khash(std::string_view key, std::int32_t blocks);

// The key rule. A holdable key, whose home block (khash) is `home`, is not empty, is not read
// back as a never-used or deleted slot and does not hash to a negative block; one that fits the
// slots of f has at most keysize - 1 characters and no NUL; a storable key does both. The home
// block is taken as given, since stores and lookups walk from it.
inline bool key_holdable_home(std::string_view key, std::int32_t home) {
    return !key.empty() && slot_live(key[0]) && home >= 0;
}
bool key_fits(const ft &f, std::string_view key);
inline bool key_storable_home(const ft &f, std::string_view key, std::int32_t home) {
    return key_fits(f, key) && key_holdable_home(key, home);
}
inline bool key_storable(const ft &f, std::string_view key) {
    return key_storable_home(f, key, khash(key, f.hblocks));
}

// How many blocks past its key's home block a lookup walks (wrapping) to record `recno` of a
// file of kpb keys per block and hblocks blocks: 0 in the home block; any other is an
// overflow record. The figures of File::stats and of the tool's index picture.
inline std::int32_t walk_length(std::int32_t recno, std::string_view key, int kpb,
                                std::int32_t hblocks) {
    return (recno / kpb - khash(key, hblocks) + hblocks) % hblocks;
}

// Results of the engine's operations.
namespace result {
constexpr std::int16_t ok = 0;
constexpr std::int16_t failed = -1;      // the code is in vrerror
constexpr std::int16_t not_found = -2;   // read_key: no (further) record with the key
constexpr std::int16_t index_full = -3;  // write_key: no free slot anywhere
constexpr std::int16_t end_of_scan = -4; // read_seq: no further live record
} // namespace result

// The codes of a failure, in vrerror after -1. 15 to 20 come only from vorn::File, 21 only from
// the programs.
namespace code {
constexpr std::int16_t slot_in_use = 1;
constexpr std::int16_t bad_header = 2;
constexpr std::int16_t open_failed = 3;
constexpr std::int16_t slot_not_open = 4;
constexpr std::int16_t record_seek_failed = 5;
constexpr std::int16_t record_read_failed = 6;
constexpr std::int16_t record_write_failed = 7;
constexpr std::int16_t block_read_failed = 8;
constexpr std::int16_t block_write_failed = 9;
constexpr std::int16_t slot_out_of_range = 10;
constexpr std::int16_t key_too_long = 11;
constexpr std::int16_t name_too_long = 12;
constexpr std::int16_t record_out_of_range = 13;
constexpr std::int16_t file_replaced = 14;
constexpr std::int16_t data_too_long = 15;
constexpr std::int16_t read_only = 16;
constexpr std::int16_t file_exists = 17;
constexpr std::int16_t bad_layout = 18;
constexpr std::int16_t create_failed = 19;
constexpr std::int16_t commit_failed = 20;
constexpr std::int16_t record_changed = 21; // a program's check before it writes
} // namespace code

// One line saying what a code (1 to 21) or a result (0, -2, -3, -4) means.
const char *error_text(int code);

// The category whose messages are error_text's.
const std::error_category &engine_category();
inline std::error_code engine_error(int code) {
    return {code, engine_category()};
}

} // namespace vorn
