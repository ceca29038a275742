// Keyed files built byte by byte for tests, laid out exactly as the utility's create function
// lays them out, with helpers that put keys, deleted marks and record bytes straight into the
// file so that full blocks, wrap-around, deleted and never-used slots can be set up directly.
// Nothing here goes through dosio, so armed faults are not consumed by the fixture.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The header fields of a keyed file, as stored.
struct KeyedHeader {
    std::string signature = std::string("VORNII\0", 7); // the first 7 bytes, written as given
    std::string filename = "TESTFILE";                  // up to 15 characters
    std::int16_t keysize = 0;                           // slot size, terminator included
    std::int16_t recsize = 0;
    std::int32_t records = 0;
    std::int16_t kpb = 0;
    std::int32_t hblocks = 0;
    std::int32_t dbeg = 0;

    // 128 + 1024 * hblocks + records * recsize: the length of a file as created.
    std::int64_t file_size() const;
};

// The create function's layout for a slot size (key length + 1), a record size and a record
// count: kpb = 1024 / keysize, hblocks = count / kpb + 1, records = kpb * hblocks.
KeyedHeader keyed_layout(int keysize, int recsize, std::int64_t count);
// The same geometry with the number of hash blocks given directly.
KeyedHeader keyed_layout_blocks(int keysize, int recsize, std::int32_t hblocks);

// The 41 header bytes, little-endian, fields packed.
std::string header_bytes(const KeyedHeader &h);

// khash of the system, computed independently: (hblocks - 1 + sum of (c - 32)) mod hblocks,
// characters taken as signed bytes.
std::int32_t home_block(const std::string &key, std::int32_t hblocks);
// A key of `length` printable characters whose home block over `hblocks` blocks is `block`.
// The variant is spelt into the leading characters and the hash is met by raising the trailing
// ones, so variants give different keys as long as the trailing characters suffice (length of
// 2 or more and hblocks up to 60 always do).
std::string key_for_block(std::int32_t block, std::int32_t hblocks, int length, int variant = 0);

// One keyed file on disk. `path` is the Linux path including the extension.
class KeyedFile {
  public:
    // Writes a new file: header (bytes 41 to 127 zero), zeroed hash blocks, zeroed records.
    static KeyedFile create(const std::string &path, const KeyedHeader &h);
    // Opens an existing file; the geometry is read from its header.
    explicit KeyedFile(const std::string &path);

    const std::string &path() const { return path_; }
    const KeyedHeader &header() const { return h_; }

    // Key text and its terminator into (block, slot); the slot's other bytes stay.
    void put_key(std::int32_t block, int slot, const std::string &key) const;
    // Raw bytes at the start of (block, slot), as many as given.
    void put_slot_bytes(std::int32_t block, int slot, const std::string &bytes) const;
    void mark_deleted(std::int32_t block, int slot) const; // first byte 1
    // Raw bytes at any offset of the file (unused block tails, broken headers, ...).
    void put_bytes(std::int64_t offset, const std::string &bytes) const { put_at(offset, bytes); }
    // Record bytes at record r, padded with zeros to recsize.
    void put_record(std::int64_t r, const std::string &bytes) const;

    std::string slot(std::int32_t block, int slot) const;     // keysize raw bytes
    std::string slot_key(std::int32_t block, int slot) const; // up to the first NUL
    std::string block(std::int32_t block) const;              // 1024 raw bytes
    std::string record(std::int64_t r) const;                 // recsize raw bytes
    std::string bytes() const;                                // the whole file
    // The whole file with the reserved header bytes (41 to 127) as zeros: what the format
    // gives a meaning to, without the change counter that writers keep there.
    std::string content() const;

  private:
    KeyedFile(const std::string &path, const KeyedHeader &h) : path_(path), h_(h) {}
    void put_at(std::int64_t off, const std::string &bytes) const;
    std::string get_at(std::int64_t off, std::size_t n) const;
    std::int64_t slot_offset(std::int32_t block, int slot) const;

    std::string path_;
    KeyedHeader h_;
};

} // namespace testing_support
