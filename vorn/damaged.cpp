#include "vorn/damaged.h"

#include "dosio/dosio.h"

#include <algorithm>

namespace vorn {

damaged_file::damaged_file(const std::string &path) : h_(dosio::open_readonly(path.c_str())) {}

damaged_file::~damaged_file() {
    if (h_ >= 0) dosio::close(h_);
}

header_state damaged_file::read_header() {
    unsigned char head[fildef_size];
    const header_state state = decode_header(head, dosio::pread(h_, head, sizeof head, 0), fd_);
    if (state != header_state::unsound) return state;
    if (!mend_geometry(dosio::size(h_))) return state;
    encode_fildef(fd_, head);
    return decode_header(head, fildef_size, fd_);
}

bool damaged_file::block(std::int32_t b, std::vector<char> &out) const {
    out.assign(hblock_size, 0);
    return dosio::pread(h_, out.data(), out.size(), block_offset(b)) >= 0;
}

bool damaged_file::record(std::int64_t r, std::string &out) const {
    out.assign(static_cast<std::size_t>(fd_.recsize), '\0');
    return dosio::pread(h_, out.data(), out.size(), record_offset(fd_, r)) == fd_.recsize;
}

// Slot and record sizes that keep their limits give the keys per block; of the block count,
// the record count and the data start, the two that agree give the third, and the file's
// length settles which when no two do.
bool damaged_file::mend_geometry(std::int64_t length) {
    if (fd_.keysize < min_keysize || fd_.keysize > max_keysize || fd_.recsize < min_recsize ||
        fd_.recsize > max_recsize)
        return false;
    const int kpb = hblock_size / fd_.keysize;
    std::vector<std::int64_t> blocks = {fd_.hblocks};
    if (fd_.records % kpb == 0) blocks.push_back(fd_.records / kpb);
    if ((fd_.dbeg - header_area) % hblock_size == 0)
        blocks.push_back((std::int64_t{fd_.dbeg} - header_area) / hblock_size);
    // The length of a whole file of n blocks: 128 + n x (1024 + kpb x recsize).
    const std::int64_t per_block = hblock_size + std::int64_t{kpb} * fd_.recsize;
    if (length > header_area && (length - header_area) % per_block == 0)
        blocks.push_back((length - header_area) / per_block);
    for (const std::int64_t n : blocks) {
        if (n < 1 || std::count(blocks.begin(), blocks.end(), n) < 2) continue;
        fildef mended = fd_;
        mended.kpb = static_cast<std::int16_t>(kpb);
        mended.hblocks = static_cast<std::int32_t>(n);
        mended.records = static_cast<std::int32_t>(n * kpb);
        mended.dbeg = static_cast<std::int32_t>(block_offset(n));
        if (!header_sound(mended) || file_length(mended) > max_file_size) continue;
        fd_ = mended;
        mended_ = true;
        return true;
    }
    return false;
}

} // namespace vorn
