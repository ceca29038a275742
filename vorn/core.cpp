#include "vorn/core.h"

#include "dosio/dosio.h"

#include <algorithm>
#include <cstring>

namespace vorn::core {

namespace {

// Bounded copy of a slot's text: at most `room` - 1 characters and a terminator.
void copy_text(char *to, const char *from, std::size_t room) {
    std::size_t n = 0;
    while (n + 1 < room && from[n] != '\0') {
        to[n] = from[n];
        ++n;
    }
    to[n] = '\0';
}

// True when the slot holds exactly `k` (of length `len`) with its terminator inside the slot.
bool slot_holds(const char *slot, int keysize, const char *k, std::size_t len) {
    // The first and the terminator's byte settle most slots before any call.
    return len < static_cast<std::size_t>(keysize) && slot[0] == k[0] && slot[len] == '\0' &&
           std::memcmp(slot, k, len) == 0;
}

// Keys that would read back as a never-used or deleted slot, or hash to a negative block.
bool key_holdable(const char *k, std::int32_t hblocks) {
    return slot_live(k[0]) && khash(k, hblocks) >= 0;
}

std::int64_t record_offset(const ft &f, std::int32_t r) {
    return f.dbeg + static_cast<std::int64_t>(r) * f.recsize;
}

std::int64_t block_offset(std::int32_t blkno) {
    return header_area + static_cast<std::int64_t>(hblock_size) * blkno;
}

bool record_in_file(const ft &f, std::int32_t r) {
    return r >= 0 && r < f.records;
}

// The part of a block that lies past the file's end holds never-used slots.
void zero_past(char *block, long got) {
    if (got >= 0 && got < hblock_size)
        std::memset(block + got, 0, static_cast<std::size_t>(hblock_size - got));
}

// write_hblk's result and code, in one positioned call.
std::int16_t store_block(const ft &f, state &s, std::int32_t blkno) {
    s.err = code::block_write_failed;
    long put = dosio::pwrite(f.handle, s.hbuf, hblock_size, block_offset(blkno));
    return put == hblock_size ? static_cast<std::int16_t>(put) : result::failed;
}

// Blocks visited one after another within one call (a probe walk, a scan) are read in runs of
// consecutive blocks, the run doubling from one block up to run_blocks, and handed to hbuf one
// by one. The fault switch is charged a seek and a read for every block handed over, exactly
// as a read_hblk per block would be, and hbuf ends up as read_hblk would leave it. Nothing
// stays between calls: every call starts a new walk.
class block_walk {
  public:
    block_walk(const ft &f, state &s) : f_(f), s_(s) {}

    // Block b into hbuf; `limit` is how many blocks from b on the walk can still visit before
    // it wraps or ends. The result is read_hblk's: the bytes read, or -1 with code 8.
    std::int16_t load(std::int32_t b, std::int32_t limit) {
        s_.err = code::block_read_failed;
        if (count_ > 0 && b >= first_ && b < first_ + count_) {
            if (dosio::fault_due(dosio::op::seek) || dosio::fault_due(dosio::op::read))
                return result::failed;
        } else {
            std::int32_t n = std::max<std::int32_t>(1, std::min({ahead_, limit, run_blocks}));
            long got = dosio::pread(f_.handle, s_.run, static_cast<std::size_t>(n) * hblock_size,
                                    block_offset(b));
            if (got < 0) return result::failed;
            first_ = b;
            count_ = n;
            got_ = got;
            ahead_ = std::min(ahead_ * 2, run_blocks);
            in_hbuf_ = -1;
        }
        long avail =
            std::clamp<long>(got_ - static_cast<long>(b - first_) * hblock_size, 0, hblock_size);
        if (b != in_hbuf_) {
            std::memcpy(s_.hbuf, s_.run + static_cast<std::size_t>(b - first_) * hblock_size,
                        static_cast<std::size_t>(avail));
            zero_past(s_.hbuf, avail);
            in_hbuf_ = b;
        }
        return static_cast<std::int16_t>(avail);
    }

  private:
    const ft &f_;
    state &s_;
    std::int32_t first_ = 0, count_ = 0, ahead_ = 1, in_hbuf_ = -1;
    long got_ = 0;
};

// Blocks a probe walk that began at `start` can still visit from b before it is back there.
std::int32_t walk_limit(std::int32_t b, std::int32_t start, std::int32_t hblocks) {
    return b >= start ? hblocks - b : start - b;
}

} // namespace

std::int16_t read_block(const ft &f, state &s, std::int32_t blkno) {
    s.err = code::block_read_failed;
    const long got = dosio::pread(f.handle, s.hbuf, hblock_size, block_offset(blkno));
    zero_past(s.hbuf, got);
    return static_cast<std::int16_t>(got);
}

std::int16_t take_turn(const ft &f, std::int16_t failure) {
    if (dosio::lock(f.handle) != 0) return failure;
    char sig[sizeof file_signature];
    const long got = dosio::pread(f.handle, sig, sizeof sig, 0);
    std::int16_t code = 0;
    if (got < 0)
        code = failure;
    else if (got != static_cast<long>(sizeof sig) || std::memcmp(sig, file_signature, sizeof sig))
        code = code::file_replaced;
    if (code != 0) give_turn(f);
    return code;
}

void give_turn(const ft &f) {
    dosio::unlock(f.handle);
}

write_turn::write_turn(const ft &f, state &s, std::int16_t failure) : f_(f), s_(s) {
    if (s.locked) {
        ok_ = true;
        return;
    }
    if (const std::int16_t code = take_turn(f, failure); code != 0) {
        s.err = code;
        return;
    }
    held_ = ok_ = s.locked = true;
}

write_turn::~write_turn() {
    if (!held_) return;
    give_turn(f_);
    s_.locked = false;
}

bool read_header(int h, fildef &fd, ft &f) {
    unsigned char head[fildef_size];
    encode_fildef(fd, head);
    long got = dosio::read(h, head, fildef_size);
    if (got > 0) decode_fildef(head, fd);
    if (got != fildef_size ||
        std::memcmp(fd.signature, file_signature, sizeof file_signature) != 0 ||
        !header_sound(fd))
        return false;
    f = table_entry(h, fd);
    return true;
}

std::int32_t khash(const char *hkey, std::int32_t blocks) {
    if (blocks < 1) return 0;
    std::int64_t s = blocks - 1;
    for (const char *p = hkey; *p != '\0'; ++p)
        s += static_cast<signed char>(*p) - 32;
    return static_cast<std::int32_t>(s % blocks); // C++ remainder carries the sign of s
}

bool key_storable(const ft &f, const char *k, std::size_t len) {
    return len >= 1 && len < static_cast<std::size_t>(f.keysize) && std::strlen(k) == len &&
           key_holdable(k, f.hblocks);
}

std::int16_t write_key(const ft &f, state &s, const char *keyarg, const void *buffer) {
    std::size_t len = std::strlen(keyarg);
    if (!key_storable(f, keyarg, len)) {
        s.err = code::key_too_long;
        return result::failed;
    }
    const write_turn turn(f, s, code::block_read_failed);
    if (!turn.ok()) return result::failed;
    std::int32_t hblk = khash(keyarg, f.hblocks);
    const std::int32_t start = hblk;
    block_walk walk(f, s);
    if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return result::failed;
    s.rec = hblk * f.kpb;
    for (;;) {
        for (int n = 0; n < f.kpb; ++n, ++s.rec) {
            char *slot = s.hbuf + n * f.keysize;
            if (slot_live(slot[0])) continue;
            if (write_rec(f, s, buffer) == -1) return result::failed;
            std::memcpy(slot, keyarg, len + 1);
            return store_block(f, s, hblk) == -1 ? result::failed : result::ok;
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return result::index_full;
        if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return result::failed;
        s.rec = hblk * f.kpb;
    }
}

std::int16_t read_key(const ft &f, state &s, const char *keyarg, void *buffer) {
    if (!key_holdable(keyarg, f.hblocks)) return result::not_found;
    std::int32_t hblk;
    if (s.rec < 0) {
        hblk = khash(keyarg, f.hblocks);
        s.rec = hblk * f.kpb;
    } else {
        // rec is shared by all slots of the DOS interface, so it may come from a larger file:
        // wrap it as well (compared before the step, which could overflow at the top).
        s.rec = s.rec >= f.records - 1 ? 0 : s.rec + 1;
        hblk = s.rec / f.kpb;
    }
    const std::int32_t start = hblk;
    block_walk walk(f, s);
    if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return result::failed;
    const std::size_t len = std::strlen(keyarg);
    int n = static_cast<int>(s.rec - hblk * f.kpb);
    for (;;) {
        for (; n < f.kpb; ++n, ++s.rec) {
            const char *slot = s.hbuf + n * f.keysize;
            if (slot[0] == slot_never_used) return result::not_found;
            if (slot_holds(slot, f.keysize, keyarg, len)) {
                std::memcpy(s.key, keyarg, len + 1);
                return read_xrec(f, s, buffer);
            }
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return result::not_found;
        if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return result::failed;
        s.rec = hblk * f.kpb;
        n = 0;
    }
}

std::int16_t read_xrec(const ft &f, state &s, void *buffer) {
    if (!record_in_file(f, s.rec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    // A record that is not wholly inside the file is not read: the buffer keeps what it held.
    char data[max_recsize];
    const long got = dosio::pread(f.handle, data, static_cast<std::size_t>(f.recsize),
                                  record_offset(f, s.rec));
    if (got != f.recsize) {
        s.err = got < 0 && dosio::last_failure() == dosio::op::seek ? code::record_seek_failed
                                                                    : code::record_read_failed;
        return result::failed;
    }
    std::memcpy(buffer, data, static_cast<std::size_t>(f.recsize));
    return result::ok;
}

std::int16_t read_rec(const ft &f, state &s, void *buffer) {
    if (read_xrec(f, s, buffer) == -1) return result::failed;
    std::int32_t hblk = s.rec / f.kpb;
    if (read_block(f, s, hblk) == -1) return result::failed;
    copy_text(s.key, s.hbuf + (s.rec - hblk * f.kpb) * f.keysize,
              static_cast<std::size_t>(f.keysize));
    return result::ok;
}

std::int16_t write_rec(const ft &f, state &s, const void *buffer) {
    if (!record_in_file(f, s.rec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    const write_turn turn(f, s, code::record_write_failed);
    if (!turn.ok()) return result::failed;
    long put = dosio::pwrite(f.handle, buffer, static_cast<std::size_t>(f.recsize),
                             record_offset(f, s.rec));
    if (put != f.recsize) {
        s.err = put < 0 && dosio::last_failure() == dosio::op::seek ? code::record_seek_failed
                                                                    : code::record_write_failed;
        return result::failed;
    }
    return result::ok;
}

std::int16_t rdelete(const ft &f, state &s, std::int32_t delrec) {
    if (!record_in_file(f, delrec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    s.rec = delrec;
    const write_turn turn(f, s, code::block_read_failed);
    if (!turn.ok()) return result::failed;
    std::int32_t hblk = delrec / f.kpb;
    if (read_block(f, s, hblk) == -1) return result::failed;
    s.hbuf[(delrec - hblk * f.kpb) * f.keysize] = slot_deleted;
    return store_block(f, s, hblk) == -1 ? result::failed : result::ok;
}

std::int16_t read_seq(const ft &f, state &s, void *buffer) {
    s.key[0] = '\0';
    if (s.rec < -1) s.rec = -1;
    block_walk walk(f, s);
    for (;;) {
        if (s.rec >= f.records - 1) return result::end_of_scan;
        ++s.rec;
        std::int32_t hblk = s.rec / f.kpb;
        if (walk.load(hblk, f.hblocks - hblk) == -1) return result::failed;
        const char *slot = s.hbuf + (s.rec - hblk * f.kpb) * f.keysize;
        if (slot[0] == slot_deleted) continue;
        if (slot[0] == slot_never_used) {
            if (hblk + 1 >= f.hblocks) return result::end_of_scan;
            s.rec = (hblk + 1) * f.kpb - 1;
            continue;
        }
        copy_text(s.key, slot, static_cast<std::size_t>(f.keysize));
        return read_xrec(f, s, buffer);
    }
}

} // namespace vorn::core
