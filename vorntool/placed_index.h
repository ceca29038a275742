// The index of a file loaded from a dump that gives each record's number: every key goes into
// the slot it had, and every never-used slot that a lookup of a stored key would stop at is
// marked deleted (the deleted slots of the file dumped that lay inside probe chains), so that
// every lookup finds what it found in the file dumped.
#pragma once

#include "vorn/format.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorntool {

class placed_index {
  public:
    explicit placed_index(const vorn::ft &f); // the new, empty file's table entry
    // Puts the key (storable, hashing to block `home`) into slot `number`, which is free.
    void put(std::int32_t number, std::int32_t home, std::string_view key);
    // Marks the chains and writes every block that holds a slot; false when a write failed.
    bool write(int handle);

  private:
    void mark_chains();

    vorn::ft f_;
    std::vector<char> image_;
    std::vector<std::int32_t> walked_; // per block: chains that pass over the whole block
    std::vector<int> prefix_;          // per block: slots before a stored key in it
};

} // namespace vorntool
