/*
 * Fills a newly made file in one pass. Record data goes to the file as each record arrives, while
 * the index is kept in memory and reaches the file only in finish(), which ends with the commit;
 * without that call the stored data has no keys. ordered_store lets the in-memory index choose
 * each record number, and placed_store takes the numbers from its caller and then repairs the
 * probe chains. Both rely on the file starting out zeroed, so blocks they never touched are not
 * written.
 */
#include "vorn/bulk_store.h"

#include "dosio/dosio.h"
#include "vorn/core.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bulk_store::bulk_store(File &made) : file_(made), f_(core::entry(made)) {}

void bulk_store::fail(int code) const {
    throw error(engine_error(code), file_.path());
}

void bulk_store::check_size(std::string_view data) const {
    if (data.size() > static_cast<std::size_t>(f_.recsize)) fail(code::data_too_long);
}

void bulk_store::write_data(std::int32_t number, std::string_view data) {
    check_size(data);
    put_data(number, data);
}

// A short write counts as a failure, just like an error result. Empty data makes no call at all.
void bulk_store::put_data(std::int32_t number, std::string_view data) {
    if (!data.empty() && dosio::pwrite(f_.handle, data.data(), data.size(),
                                       record_offset(f_, number)) != static_cast<long>(data.size()))
        fail(code::record_write_failed);
}

void bulk_store::write_block(std::int32_t b, const char *block) {
    if (dosio::pwrite(f_.handle, block, hblock_size, block_offset(b)) != hblock_size)
        fail(code::block_write_failed);
}

void bulk_store::commit() {
    if (dosio::commit(f_.handle) != 0) fail(code::commit_failed);
}

ordered_store::ordered_store(File &made)
    : bulk_store(made), index_(f_), blocks_(static_cast<std::size_t>(f_.hblocks), nullptr) {}

// The tests come before any change, and the data is written before the key enters the index, so a
// failed write throws with the key not yet entered.
std::int32_t ordered_store::add(std::string_view key, std::string_view data) {
    const std::int32_t home = khash(key, f_.hblocks);
    if (!key_storable_home(f_, key, home)) return -1;
    check_size(data);
    const std::int32_t b = index_.block_for(home);
    if (b < 0) fail(result::index_full);
    const std::int32_t number = index_.next_record(b);
    put_data(number, data);
    char k[max_keysize + 1]; // the index takes the key with its NUL
    std::memcpy(k, key.data(), key.size());
    k[key.size()] = '\0';
    // Keeps the block's image for finish(); a null entry marks a block that took no key.
    blocks_[static_cast<std::size_t>(b)] = index_.put(b, k, key.size());
    return number;
}

void ordered_store::finish() {
    for (std::int32_t b = 0; b < f_.hblocks; ++b)
        if (const char *block = blocks_[static_cast<std::size_t>(b)]) write_block(b, block);
    commit();
}

// walked_ has one entry more than there are blocks, where a wrapping walk's closing decrement
// lands.
placed_store::placed_store(File &made)
    : bulk_store(made), image_(static_cast<std::size_t>(f_.hblocks) * hblock_size, '\0'),
      walked_(static_cast<std::size_t>(f_.hblocks) + 1, 0),
      prefix_(static_cast<std::size_t>(f_.hblocks), 0) {}

void placed_store::put(std::int32_t number, std::string_view key, std::string_view data) {
    if (data.find_first_not_of('\0') != std::string_view::npos) write_data(number, data);
    const std::int32_t home = khash(key, f_.hblocks);
    // With 32 slots to a block, record 70 is slot 6 of block 2. The key needs no terminator
    // copied, as the image starts as zeros.
    const std::int32_t block = number / f_.kpb;
    const int slot = static_cast<int>(number - block * f_.kpb);
    std::memcpy(&image_[static_cast<std::size_t>(block) * hblock_size +
                        static_cast<std::size_t>(slot) * f_.keysize],
                key.data(), key.size());
    // A lookup walks every slot of the blocks from home up to this one (wrapping), then the
    // slots of this block before the key: a difference count of the whole blocks walked.
    auto &p = prefix_[static_cast<std::size_t>(block)];
    p = std::max(p, slot);
    // A key in its home block passes over no whole block. With 5 blocks, home 3 and block 1, the
    // entries +1 at 3, -1 at 5, +1 at 0 and -1 at 1 cover blocks 3, 4 and 0.
    if (home < block) {
        ++walked_[static_cast<std::size_t>(home)];
        --walked_[static_cast<std::size_t>(block)];
    } else if (home > block) {
        ++walked_[static_cast<std::size_t>(home)];
        --walked_[static_cast<std::size_t>(f_.hblocks)];
        ++walked_[0];
        --walked_[static_cast<std::size_t>(block)];
    }
}

// The running sum gives the number of walks over each whole block. Only never-used slots change,
// since a lookup stops at those but steps over deleted ones.
void placed_store::mark_chains() {
    std::int32_t walked = 0;
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        walked += walked_[static_cast<std::size_t>(b)];
        const int upto = walked > 0 ? f_.kpb : prefix_[static_cast<std::size_t>(b)];
        char *block = &image_[static_cast<std::size_t>(b) * hblock_size];
        for (int s = 0; s < upto; ++s)
            if (block[s * f_.keysize] == slot_never_used) block[s * f_.keysize] = slot_deleted;
    }
}

void placed_store::finish() {
    // Must come before the writes: marking can turn an all-zero block into one that has to be
    // written.
    mark_chains();
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        const char *block = &image_[static_cast<std::size_t>(b) * hblock_size];
        if (std::any_of(block, block + hblock_size, [](char c) { return c != 0; }))
            write_block(b, block);
    }
    commit();
}

} // namespace vorn
