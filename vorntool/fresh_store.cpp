/*
 * Fills a new keyed file without reading its index back: each record's data goes straight to its
 * slot on disk, while the keys gather in an index held in memory. add turns a key into its home
 * block, asks the index for a block and a record number, writes the data, then notes the block's
 * image in blocks_. Until finish writes those images and commits, the file holds data that no
 * index block on disk points to, so finish must come last.
 */
#include "vorntool/fresh_store.h"

#include "dosio/dosio.h"
#include "vorn/file.h"

#include <cstring>

namespace vorntool {

fresh_store::fresh_store(int handle, std::string path)
    : path_(std::move(path)), file_(handle, path_), index_(file_.entry()),
      blocks_(static_cast<std::size_t>(file_.entry().hblocks), nullptr) {}

namespace {

// The home block of a key that insert takes, or -1; the key with its NUL into k.
std::int32_t home_of(const vorn::ft &f, std::string_view key, char (&k)[vorn::max_keysize + 1]) {
    if (!vorn::key_storable(f, key)) return -1;
    std::memcpy(k, key.data(), key.size());
    k[key.size()] = '\0';
    return vorn::khash(key, f.hblocks);
}

} // namespace

bool fresh_store::storable(std::string_view key) const {
    return vorn::key_storable(file_.entry(), key);
}

std::int32_t fresh_store::add(std::string_view key, std::string_view data) {
    const vorn::ft &f = file_.entry();
    char k[vorn::max_keysize + 1];
    const std::int32_t home = home_of(f, key, k);
    if (home < 0) return -1;
    if (data.size() > static_cast<std::size_t>(f.recsize))
        fail_engine(path_, vorn::code::data_too_long);
    // The block is settled before anything is written, so a full index leaves no stray data
    // behind.
    const std::int32_t b = index_.block_for(home);
    if (b < 0) fail_engine(path_, vorn::result::index_full);
    const std::int32_t number = index_.next_record(b);
    write_data(number, data);
    blocks_[static_cast<std::size_t>(b)] = index_.put(b, k, key.size());
    return number;
}

void fresh_store::write_data(std::int32_t number, std::string_view data) {
    const vorn::ft &f = file_.entry();
    const std::int64_t at = vorn::record_offset(f, number);
    if (!data.empty() &&
        dosio::pwrite(f.handle, data.data(), data.size(), at) != static_cast<long>(data.size()))
        fail_engine(path_, vorn::code::record_write_failed);
}

void fresh_store::finish() {
    const vorn::ft &f = file_.entry();
    // Blocks that took no key keep a null pointer and are passed over, leaving them as they were
    // on disk.
    for (std::int32_t b = 0; b < f.hblocks; ++b)
        if (const char *block = blocks_[static_cast<std::size_t>(b)];
            block && dosio::pwrite(f.handle, block, vorn::hblock_size, vorn::block_offset(b)) !=
                         vorn::hblock_size)
            fail_engine(path_, vorn::code::block_write_failed);
    if (dosio::commit(f.handle) != 0) fail_engine(path_, vorn::code::commit_failed);
}

} // namespace vorntool
