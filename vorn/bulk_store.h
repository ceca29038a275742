// The bulk store of a new keyed file: a File that File::create(work, ...) has just made (empty,
// zeroed, not yet in place) filled in one pass, byte for byte as one insert per record would fill
// it. A store costs no block read and no lock: the index is built in memory and written at the
// end, so load, import and salvage take time in proportion to their records however full the
// file gets. Nothing else may write the file meanwhile; errors are vorn::error naming its path.
#pragma once

#include "vorn/file.h"
#include "vorn/rehash.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn {

// What both stores share: the new file, the writes of record data and the commit.
class bulk_store {
  public:
    bulk_store(const bulk_store &) = delete;
    bulk_store &operator=(const bulk_store &) = delete;

    const File &file() const { return file_; }
    // What a store takes: the key insert takes (File::key_storable).
    bool storable(std::string_view key) const { return file_.key_storable(key); }
    // Writes the data of record `number` (at most the record size, else code 15; nothing when
    // empty).
    void write_data(std::int32_t number, std::string_view data);

  protected:
    explicit bulk_store(File &made); // the new, empty file, which outlives the store
    ~bulk_store() = default;
    [[noreturn]] void fail(int code) const;
    void check_size(std::string_view data) const;
    void put_data(std::int32_t number, std::string_view data); // its size checked
    void write_block(std::int32_t b, const char *block);
    void commit();

    File &file_;
    const ft &f_;
};

// Records in the order they come, each at the first free slot of its key's probe walk, through
// the rehash's in-memory index (fresh_index).
class ordered_store : public bulk_store {
  public:
    explicit ordered_store(File &made);
    // The record number the key and data were stored at; -1, with nothing written, for a key
    // that insert refuses (code 11); the caller words that refusal. Data longer than the record
    // (15) and a full index (-3) throw, as a failed write does. The rest of the record stays
    // zero.
    std::int32_t add(std::string_view key, std::string_view data);
    // Writes the index and commits the file.
    void finish();

  private:
    fresh_index index_;
    std::vector<const char *> blocks_; // the index's image of each block stored into
};

// Records at the numbers a dump gives them: every key goes into the slot it had, and every
// never-used slot that a lookup of a stored key would stop at is marked deleted (the deleted
// slots of the file dumped that lay inside probe chains), so that every lookup finds what it
// found in the file dumped.
class placed_store : public bulk_store {
  public:
    explicit placed_store(File &made);
    // Puts the key (storable) into slot `number`, which is free, and writes its data unless
    // it is all zeros (the new file is zeroed).
    void put(std::int32_t number, std::string_view key, std::string_view data);
    // Marks the chains, writes every block that holds a slot and commits the file.
    void finish();

  private:
    void mark_chains();

    std::vector<char> image_;
    std::vector<std::int32_t> walked_; // per block: chains that pass over the whole block
    std::vector<int> prefix_;          // per block: slots before a stored key in it
};

} // namespace vorn
