/*
 * Builds the whole index in memory and writes it at the end. Each put() copies a key into the
 * image and notes which slots a lookup of it passes; write() turns those notes into deleted marks
 * before any block goes out. All keys therefore have to be put before write() is called.
 */
#include "vorntool/placed_index.h"

#include "dosio/dosio.h"

#include <algorithm>
#include <cstring>

namespace vorntool {

// walked_ has one entry more than there are blocks, so that a walk reaching the last block can end
// there.
placed_index::placed_index(const vorn::ft &f)
    : f_(f), image_(static_cast<std::size_t>(f.hblocks) * vorn::hblock_size, '\0'),
      walked_(static_cast<std::size_t>(f.hblocks) + 1, 0),
      prefix_(static_cast<std::size_t>(f.hblocks), 0) {}

void placed_index::put(std::int32_t number, std::int32_t home, std::string_view key) {
    const std::int32_t block = number / f_.kpb;
    const int slot = static_cast<int>(number - block * f_.kpb);
    std::memcpy(&image_[static_cast<std::size_t>(block) * vorn::hblock_size +
                        static_cast<std::size_t>(slot) * f_.keysize],
                key.data(), key.size());
    // A lookup walks every slot of the blocks from home up to this one (wrapping), then the
    // slots of this block before the key: a difference count of the whole blocks walked.
    auto &p = prefix_[static_cast<std::size_t>(block)];
    p = std::max(p, slot);
    // Home 2 and block 5 add one at 2 and take one at 5, so the running sum covers blocks 2 to 4.
    if (home < block) {
        ++walked_[static_cast<std::size_t>(home)];
        --walked_[static_cast<std::size_t>(block)];
    } else if (home > block) {
        // The walk wraps: of 10 blocks, home 8 and block 1 cover 8 to 9, then 0.
        ++walked_[static_cast<std::size_t>(home)];
        --walked_[static_cast<std::size_t>(f_.hblocks)];
        ++walked_[0];
        --walked_[static_cast<std::size_t>(block)];
    }
}

void placed_index::mark_chains() {
    std::int32_t walked = 0;
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        walked += walked_[static_cast<std::size_t>(b)];
        const int upto = walked > 0 ? f_.kpb : prefix_[static_cast<std::size_t>(b)];
        char *block = &image_[static_cast<std::size_t>(b) * vorn::hblock_size];
        for (int s = 0; s < upto; ++s)
            if (block[s * f_.keysize] == vorn::slot_never_used)
                block[s * f_.keysize] = vorn::slot_deleted;
    }
}

bool placed_index::write(int handle) {
    mark_chains();
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        const char *block = &image_[static_cast<std::size_t>(b) * vorn::hblock_size];
        // A block still all zero is not written.
        if (std::all_of(block, block + vorn::hblock_size, [](char c) { return c == 0; }))
            continue;
        if (dosio::pwrite(handle, block, vorn::hblock_size, vorn::block_offset(b)) !=
            vorn::hblock_size)
            return false;
    }
    return true;
}

} // namespace vorntool
