// Records stored into a new, empty keyed file the way one insert per record would store them
// (byte for byte), through the in-memory index of the rehash: each record's data written at its
// slot as it comes, the finished index at the end. A store costs no block read and no lock, so
// load, import and salvage take time in proportion to their records however full the file gets.
#pragma once

#include "vorntool/keyed_handle.h"

#include "vorn/rehash.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorntool {

class fresh_store {
  public:
    // The new file open on `handle` (a work file's, closed by its owner); `path` names it in
    // messages (the work file's own name would mean nothing).
    fresh_store(int handle, std::string path);
    fresh_store(const fresh_store &) = delete;
    fresh_store &operator=(const fresh_store &) = delete;

    const vorn::ft &entry() const { return file_.entry(); }

    // The record number the key and data were stored at; -1, with nothing written, for a key
    // that insert refuses (code 11): empty, too long, holding a NUL, read back as a free slot,
    // or hashing outside the index; the caller words that refusal. A full index
    // (-3) and a failed write end the command with the engine's error. The data is at most the
    // record size; the rest of the record stays zero.
    std::int32_t add(std::string_view key, std::string_view data);
    // Writes the data of record `number` (at most the record size; nothing when empty).
    void write_data(std::int32_t number, std::string_view data);
    bool storable(std::string_view key) const; // what add takes
    // Writes the index and commits the file.
    void finish();

  private:
    std::string path_;
    keyed_handle file_;
    vorn::fresh_index index_;
    std::vector<const char *> blocks_; // the index's image of each block stored into
};

} // namespace vorntool
