#include "vorn/vorn.h"

#include "dosio/dosio.h"

#include <algorithm>
#include <cstring>

#ifndef VORN_SLOTS
#error "VORN_SLOTS must give the number of usable slots of this build"
#endif
#ifndef VORN_RELEASE
#error "VORN_RELEASE must give the release text of this build"
#endif

namespace vorn {

const int slot_count = VORN_SLOTS;
ft ftbl[VORN_SLOTS];
fildef fdef;
char hbuf[hblock_size];
char key[41];
std::int32_t rec = -1;
std::int16_t vrerror = 0;
const char *vrversion = VORN_RELEASE;

namespace {

constexpr int max_name = 76; // with ".VRN" the 80 characters DOS took

bool slot_open(std::int16_t fn) {
    return fn >= 0 && fn < slot_count && ftbl[fn].handle >= 0;
}

// The slot of a record operation, or nullptr with the code set: 4 for a slot that is not open,
// 13 for a record number outside the file.
const ft *record_slot(std::int16_t fn, std::int32_t recno) {
    if (!slot_open(fn)) {
        vrerror = 4;
        return nullptr;
    }
    if (recno < 0 || recno >= ftbl[fn].records) {
        vrerror = 13;
        return nullptr;
    }
    return &ftbl[fn];
}

// Bounded copy of a slot's or header's text: at most `room` - 1 characters and a terminator.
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

// Keys the format cannot hold: they would read back as a never-used or deleted slot, or hash
// to a negative block.
bool key_storable(const char *k, std::int32_t hblocks) {
    auto first = static_cast<unsigned char>(k[0]);
    return first != 0 && first != 1 && khash(k, hblocks) >= 0;
}

std::int64_t record_offset(const ft &f, std::int32_t r) {
    return f.dbeg + static_cast<std::int64_t>(r) * f.recsize;
}

std::int64_t block_offset(std::int32_t blkno) {
    return header_area + static_cast<std::int64_t>(hblock_size) * blkno;
}

// The engine's own block transfers: the same codes and results as read_hblk and write_hblk,
// in one positioned call each. The public pair keeps its seek, because the utility's create
// writes its records at the position write_hblk leaves.
std::int16_t load_block(int fh, std::int32_t blkno) {
    vrerror = 8;
    return static_cast<std::int16_t>(dosio::pread(fh, hbuf, hblock_size, block_offset(blkno)));
}

std::int16_t store_block(int fh, std::int32_t blkno) {
    vrerror = 9;
    long put = dosio::pwrite(fh, hbuf, hblock_size, block_offset(blkno));
    return put == hblock_size ? static_cast<std::int16_t>(put) : -1;
}

// Blocks visited one after another within one call (a probe walk, a scan) are read in runs of
// consecutive blocks, the run doubling from one block up to max_run, and handed to hbuf one
// by one. The fault switch is charged a seek and a read for every block handed over, exactly
// as a read_hblk per block would be, and hbuf ends up as read_hblk would leave it. Nothing
// stays between calls: every call starts a new walk.
constexpr std::int32_t max_run = 32;
char run_buf[max_run * hblock_size];

class block_walk {
  public:
    explicit block_walk(int fh) : fh_(fh) {}

    // Block b into hbuf; `limit` is how many blocks from b on the walk can still visit before
    // it wraps or ends. The result is read_hblk's: the bytes read, or -1 with code 8.
    std::int16_t load(std::int32_t b, std::int32_t limit) {
        vrerror = 8;
        if (count_ > 0 && b >= first_ && b < first_ + count_) {
            if (dosio::fault_due(dosio::op::seek) || dosio::fault_due(dosio::op::read)) return -1;
        } else {
            std::int32_t n = std::max<std::int32_t>(1, std::min({ahead_, limit, max_run}));
            long got = dosio::pread(fh_, run_buf, static_cast<std::size_t>(n) * hblock_size,
                                    block_offset(b));
            if (got < 0) return -1;
            first_ = b;
            count_ = n;
            got_ = got;
            ahead_ = std::min(ahead_ * 2, max_run);
            in_hbuf_ = -1;
        }
        long avail =
            std::clamp<long>(got_ - static_cast<long>(b - first_) * hblock_size, 0, hblock_size);
        if (b != in_hbuf_) {
            std::memcpy(hbuf, run_buf + static_cast<std::size_t>(b - first_) * hblock_size,
                        static_cast<std::size_t>(avail));
            in_hbuf_ = b;
        }
        return static_cast<std::int16_t>(avail);
    }

  private:
    int fh_;
    std::int32_t first_ = 0, count_ = 0, ahead_ = 1, in_hbuf_ = -1;
    long got_ = 0;
};

// Blocks a probe walk that began at `start` can still visit from b before it is back there.
std::int32_t walk_limit(std::int32_t b, std::int32_t start, std::int32_t hblocks) {
    return b >= start ? hblocks - b : start - b;
}

} // namespace

std::int16_t vr_open(std::int16_t fn, const char *fname) {
    std::size_t len = std::strlen(fname);
    if (len > max_name) {
        vrerror = 12;
        return -1;
    }
    if (fn < 0 || fn >= slot_count) {
        vrerror = 10;
        return -1;
    }
    ft &f = ftbl[fn];
    if (f.handle != -1) {
        vrerror = 1;
        return -1;
    }
    char full[max_name + 5];
    std::memcpy(full, fname, len);
    std::memcpy(full + len, ".VRN", 5);
    int h = dosio::open_shared(full);
    if (h < 0) {
        vrerror = 3;
        return -1;
    }
    f.handle = static_cast<std::int16_t>(h);

    // A short read leaves the unread part of fdef as the previous header had it.
    unsigned char head[fildef_size];
    encode_fildef(fdef, head);
    long got = dosio::read(h, head, fildef_size);
    if (got > 0) decode_fildef(head, fdef);
    if (got != fildef_size || std::memcmp(fdef.signature, file_signature, sizeof file_signature) != 0 ||
        !header_sound(fdef)) {
        vrerror = 2;
        dosio::close(h);
        f.handle = -1;
        return -1;
    }
    f.keysize = fdef.keysize;
    f.recsize = fdef.recsize;
    f.records = fdef.records;
    f.kpb = fdef.kpb;
    f.hblocks = fdef.hblocks;
    f.dbeg = fdef.dbeg;
    copy_text(f.fname, fdef.filename, sizeof f.fname);
    return 0;
}

void vr_close(std::int16_t fn) {
    if (fn < 0 || fn >= slot_count) return;
    if (ftbl[fn].handle >= 0) dosio::close(ftbl[fn].handle);
    ftbl[fn].handle = -1;
}

void vr_close_all() {
    for (int fn = 0; fn < slot_count; ++fn)
        vr_close(static_cast<std::int16_t>(fn));
}

void filecommit(std::int16_t fnum) {
    if (slot_open(fnum)) dosio::commit(ftbl[fnum].handle);
}

std::int32_t khash(const char *hkey, std::int32_t blocks) {
    if (blocks < 1) return 0;
    std::int64_t s = blocks - 1;
    for (const char *p = hkey; *p != '\0'; ++p)
        s += static_cast<signed char>(*p) - 32;
    return static_cast<std::int32_t>(s % blocks); // C++ remainder carries the sign of s
}

std::int16_t read_hblk(int fh, std::int32_t blkno) {
    vrerror = 8;
    if (dosio::seek(fh, block_offset(blkno)) < 0) return -1;
    return static_cast<std::int16_t>(dosio::read(fh, hbuf, hblock_size));
}

std::int16_t write_hblk(int fh, std::int32_t blkno) {
    vrerror = 9;
    if (dosio::seek(fh, block_offset(blkno)) < 0) return -1;
    // A block stored only in part is lost all the same.
    long put = dosio::write(fh, hbuf, hblock_size);
    return put == hblock_size ? static_cast<std::int16_t>(put) : -1;
}

std::int16_t write_key(std::int16_t fn, const char *keyarg, const void *buffer) {
    if (!slot_open(fn)) {
        vrerror = 4;
        return -1;
    }
    const ft &f = ftbl[fn];
    std::size_t len = std::strlen(keyarg);
    if (len > static_cast<std::size_t>(f.keysize - 1) || !key_storable(keyarg, f.hblocks)) {
        vrerror = 11;
        return -1;
    }
    std::int32_t hblk = khash(keyarg, f.hblocks);
    const std::int32_t start = hblk;
    block_walk walk(f.handle);
    if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return -1;
    rec = hblk * f.kpb;
    for (;;) {
        for (int s = 0; s < f.kpb; ++s, ++rec) {
            char *slot = hbuf + s * f.keysize;
            if (slot[0] != 0 && slot[0] != 1) continue;
            if (write_rec(fn, buffer) == -1) return -1;
            std::memcpy(slot, keyarg, len + 1);
            return store_block(f.handle, hblk) == -1 ? -1 : 0;
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return -3;
        if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return -1;
        rec = hblk * f.kpb;
    }
}

std::int16_t read_key(std::int16_t fn, const char *keyarg, void *buffer) {
    key[0] = '\0';
    if (!slot_open(fn)) {
        vrerror = 4;
        return -1;
    }
    const ft &f = ftbl[fn];
    if (!key_storable(keyarg, f.hblocks)) return -2;
    std::int32_t hblk;
    if (rec < 0) {
        hblk = khash(keyarg, f.hblocks);
        rec = hblk * f.kpb;
    } else {
        // rec is shared by all slots, so it may come from a larger file: wrap it as well
        // (compared before the step, which could overflow at the top of the range).
        rec = rec >= f.records - 1 ? 0 : rec + 1;
        hblk = rec / f.kpb;
    }
    const std::int32_t start = hblk;
    block_walk walk(f.handle);
    if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return -1;
    const std::size_t len = std::strlen(keyarg);
    int s = static_cast<int>(rec - hblk * f.kpb);
    for (;;) {
        for (; s < f.kpb; ++s, ++rec) {
            const char *slot = hbuf + s * f.keysize;
            if (slot[0] == 0) return -2;
            if (slot_holds(slot, f.keysize, keyarg, len)) {
                std::memcpy(key, keyarg, len + 1);
                return read_xrec(fn, buffer);
            }
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return -2;
        if (walk.load(hblk, walk_limit(hblk, start, f.hblocks)) == -1) return -1;
        rec = hblk * f.kpb;
        s = 0;
    }
}

std::int16_t read_xrec(std::int16_t fn, void *buffer) {
    const ft *slot = record_slot(fn, rec);
    if (!slot) return -1;
    const ft &f = *slot;
    // A read that returns fewer bytes is not a failure: the rest of the buffer stays.
    if (dosio::pread(f.handle, buffer, static_cast<std::size_t>(f.recsize), record_offset(f, rec)) <
        0) {
        vrerror = dosio::last_failure() == dosio::op::seek ? 5 : 6;
        return -1;
    }
    return 0;
}

std::int16_t read_rec(std::int16_t fn, void *buffer) {
    if (read_xrec(fn, buffer) == -1) return -1;
    const ft &f = ftbl[fn];
    std::int32_t hblk = rec / f.kpb;
    if (load_block(f.handle, hblk) == -1) return -1;
    copy_text(key, hbuf + (rec - hblk * f.kpb) * f.keysize, static_cast<std::size_t>(f.keysize));
    return 0;
}

std::int16_t write_rec(std::int16_t fn, const void *buffer) {
    const ft *slot = record_slot(fn, rec);
    if (!slot) return -1;
    const ft &f = *slot;
    long put =
        dosio::pwrite(f.handle, buffer, static_cast<std::size_t>(f.recsize), record_offset(f, rec));
    if (put != f.recsize) {
        vrerror = put < 0 && dosio::last_failure() == dosio::op::seek ? 5 : 7;
        return -1;
    }
    return 0;
}

std::int16_t write_upd(std::int16_t fn, const void *buffer) {
    return write_rec(fn, buffer);
}

std::int16_t rdelete(std::int16_t fn, std::int32_t delrec) {
    const ft *slot = record_slot(fn, delrec);
    if (!slot) return -1;
    const ft &f = *slot;
    rec = delrec;
    std::int32_t hblk = delrec / f.kpb;
    if (load_block(f.handle, hblk) == -1) return -1;
    hbuf[(delrec - hblk * f.kpb) * f.keysize] = 1;
    return store_block(f.handle, hblk) == -1 ? -1 : 0;
}

std::int16_t read_seq(std::int16_t fn, void *buffer) {
    if (!slot_open(fn)) {
        vrerror = 4;
        return -1;
    }
    key[0] = '\0';
    const ft &f = ftbl[fn];
    if (rec < -1) rec = -1;
    block_walk walk(f.handle);
    for (;;) {
        if (rec >= f.records - 1) return -4;
        ++rec;
        std::int32_t hblk = rec / f.kpb;
        if (walk.load(hblk, f.hblocks - hblk) == -1) return -1;
        const char *slot = hbuf + (rec - hblk * f.kpb) * f.keysize;
        if (slot[0] == 1) continue;
        if (slot[0] == 0) {
            if (hblk + 1 >= f.hblocks) return -4;
            rec = (hblk + 1) * f.kpb - 1;
            continue;
        }
        copy_text(key, slot, static_cast<std::size_t>(f.keysize));
        return read_xrec(fn, buffer);
    }
}

} // namespace vorn
