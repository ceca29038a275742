// Fuzz target for the keyed file engine: the input becomes a keyed file (raw bytes, or a sound
// file of a chosen geometry with bytes patched in) and then a bounded sequence of engine calls
// on it. Every result is checked against the file's own bytes, read through a handle of the
// target's own; a file that was sound before the sequence must still pass the checker after it.
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/keyed_image.h"
#include "vorn/vorn.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using fuzzing::input_reader;
using fuzzing::make_image;

// A scan or a store into a full index visits every block, so a header that claims millions of
// blocks makes one call take seconds; such files reach no path that a smaller one misses.
constexpr std::int32_t max_blocks = 64;
constexpr int max_ops = 48;
constexpr unsigned char buffer_fill = 0xA5;

fuzzing::scratch_dir &scratch() {
    static fuzzing::scratch_dir dir;
    return dir;
}

std::string base_name() {
    return scratch().path() + "/F";
}
std::string file_name() {
    return base_name() + ".VRN";
}

// The header as the file holds it, and the length a file of that header must have (-1 when
// the header's fields disagree with each other).
struct header_view {
    bool present = false;
    std::int16_t keysize = 0, recsize = 0, kpb = 0;
    std::int32_t records = 0, hblocks = 0, dbeg = 0;
    char filename[16] = {};
    std::int64_t length = -1;
};

header_view view_header(const std::string &img) {
    header_view h;
    if (img.size() < 41) return h;
    h.present = true;
    std::memcpy(h.filename, img.data() + 7, 16);
    h.keysize = vorn::get16(img.data() + 23);
    h.recsize = vorn::get16(img.data() + 25);
    h.records = vorn::get32(img.data() + 27);
    h.kpb = vorn::get16(img.data() + 31);
    h.hblocks = vorn::get32(img.data() + 33);
    h.dbeg = vorn::get32(img.data() + 37);
    if (h.keysize >= 2 && h.keysize <= 41 && h.recsize >= 2 && h.recsize <= 512 &&
        h.kpb == 1024 / h.keysize && h.hblocks >= 1 &&
        std::int64_t(h.kpb) * h.hblocks == h.records &&
        128 + std::int64_t(1024) * h.hblocks == h.dbeg)
        h.length = h.dbeg + std::int64_t(h.records) * h.recsize;
    return h;
}

// The target's own view of the file, read past the engine.
class file_view {
  public:
    explicit file_view(const std::string &path) : fd_(::open(path.c_str(), O_RDONLY)) {
        FUZZ_CHECK(fd_ >= 0);
    }
    ~file_view() { ::close(fd_); }
    file_view(const file_view &) = delete;
    file_view &operator=(const file_view &) = delete;

    std::string at(std::int64_t off, std::size_t n) const {
        std::string out(n, '\0');
        ssize_t got = ::pread(fd_, out.data(), n, off);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }
    std::int64_t size() const { return ::lseek(fd_, 0, SEEK_END); }

    std::string slot(const vorn::ft &f, std::int32_t r) const {
        std::int32_t b = r / f.kpb;
        return at(128 + std::int64_t(1024) * b + std::int64_t(r - b * f.kpb) * f.keysize,
                  static_cast<std::size_t>(f.keysize));
    }
    // The whole index, or nothing when the file does not hold it all.
    std::string index(const vorn::ft &f) const {
        std::string idx = at(128, static_cast<std::size_t>(f.hblocks) * 1024);
        if (idx.size() != static_cast<std::size_t>(f.hblocks) * 1024) idx.clear();
        return idx;
    }
    std::string record(const vorn::ft &f, std::int32_t r) const {
        return at(f.dbeg + std::int64_t(r) * f.recsize, static_cast<std::size_t>(f.recsize));
    }

  private:
    int fd_;
};

// What the engine copies out of a slot into `key`: the text up to its terminator, at most
// keysize - 1 characters.
std::string slot_key(const std::string &slot) {
    std::size_t n = 0;
    while (n + 1 < slot.size() && slot[n] != '\0')
        ++n;
    return slot.substr(0, n);
}

bool one_of(int v, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

bool open_slot(std::int16_t fn) {
    return fn >= 0 && fn < vorn::slot_count && vorn::ftbl[fn].handle >= 0;
}

// A caller's record buffer of exactly the slot's record size, so that a transfer of one byte
// too many is caught.
std::vector<unsigned char> record_buffer(std::int16_t fn) {
    std::size_t n = open_slot(fn) ? static_cast<std::size_t>(vorn::ftbl[fn].recsize) : 1;
    return std::vector<unsigned char>(n, buffer_fill);
}

// A key text in a heap block of exactly its length, so that a read past its terminator is
// caught. The bytes may be anything; the text ends at the first NUL.
std::vector<char> key_text(input_reader &in) {
    std::string raw = in.bytes(in.byte() % 46);
    std::vector<char> k(raw.begin(), raw.end());
    k.push_back('\0');
    return std::vector<char>(k.begin(), k.begin() + static_cast<long>(std::strlen(k.data())) + 1);
}

// The home block of a key: blocks - 1 plus each character, signed, less 32, and the remainder
// of that over the blocks with the sign of the sum.
std::int32_t home_block(const char *k, std::int32_t blocks) {
    std::int64_t s = blocks - 1;
    for (const char *p = k; *p != '\0'; ++p)
        s += static_cast<signed char>(*p) - 32;
    return static_cast<std::int32_t>(s % blocks);
}

// Keys that the index can hold: not read back as a never-used or deleted slot, and hashing
// into the index. What the engine does with others is its own choice.
bool storable(const char *k, std::int32_t blocks) {
    return k[0] != 0 && k[0] != 1 && home_block(k, blocks) >= 0;
}

struct walk_end {
    int res;
    std::int32_t rec;
};

const char *slot_in(const std::string &idx, const vorn::ft &f, std::int32_t b, int s) {
    return idx.data() + static_cast<std::size_t>(b) * 1024 +
           static_cast<std::size_t>(s) * f.keysize;
}

// Where a lookup of `k` must end, walked over the index as the file holds it: from slot 0 of
// the home block for a new lookup, else from the record after `from`, until the key, a
// never-used slot, or the block it began in.
walk_end expected_lookup(const std::string &idx, const vorn::ft &f, const char *k,
                         std::int32_t from) {
    const std::size_t len = std::strlen(k);
    std::int32_t r, b;
    if (from < 0) {
        b = home_block(k, f.hblocks);
        r = b * f.kpb;
    } else {
        r = std::int64_t(from) + 1 >= f.records ? 0 : from + 1;
        b = r / f.kpb;
    }
    const std::int32_t start = b;
    for (int s = r - b * f.kpb;; s = 0) {
        for (; s < f.kpb; ++s, ++r) {
            const char *slot = slot_in(idx, f, b, s);
            if (slot[0] == 0) return {-2, r};
            if (len < static_cast<std::size_t>(f.keysize) && std::memcmp(slot, k, len) == 0 &&
                slot[len] == 0)
                return {0, r};
        }
        if (++b == f.hblocks) b = 0;
        if (b == start) return {-2, r};
        r = b * f.kpb;
    }
}

// Where a store of `k` must go: the first never-used or deleted slot from slot 0 of its home
// block on, through the following blocks; -3 when there is none.
walk_end expected_store(const std::string &idx, const vorn::ft &f, const char *k) {
    const std::int32_t start = home_block(k, f.hblocks);
    std::int32_t b = start;
    do {
        for (int s = 0; s < f.kpb; ++s) {
            const char first = slot_in(idx, f, b, s)[0];
            if (first == 0 || first == 1) return {0, b * f.kpb + s};
        }
        if (++b == f.hblocks) b = 0;
    } while (b != start);
    return {-3, -1};
}

class session {
  public:
    session(input_reader &in, const header_view &head, const file_view &view)
        : in_(in), head_(head), view_(view) {}

    void run() {
        for (int i = 0; i < max_ops && !in_.empty(); ++i)
            step();
    }
    bool may_have_torn_a_block() const { return torn_; }
    bool wrote_raw_blocks() const { return raw_blocks_; }

  private:
    std::int16_t pick_slot() {
        return static_cast<std::int16_t>(in_.byte() % (vorn::slot_count + 4) - 2);
    }
    std::int32_t pick_rec(std::int16_t fn) {
        std::int32_t records = open_slot(fn) ? vorn::ftbl[fn].records : 10;
        switch (in_.byte() % 8) {
        case 0:
            return -1;
        case 1:
            return records;
        case 2:
            return records - 1;
        case 3:
            return 0;
        case 4:
            return static_cast<std::int32_t>(in_.u32());
        case 5:
            return -2;
        default:
            return in_.u16() % std::max<std::int32_t>(records, 1);
        }
    }
    std::int32_t pick_block(std::int16_t fn) {
        std::int32_t blocks = open_slot(fn) ? vorn::ftbl[fn].hblocks : 4;
        return static_cast<std::int32_t>(in_.byte() % (blocks + 4)) - 2;
    }

    // The outcome shared by every operation that takes a slot number.
    bool refused_slot(std::int16_t fn, int res) {
        if (open_slot(fn)) return false;
        FUZZ_CHECK(res == -1 && vrerror() == 4);
        return true;
    }
    static int vrerror() { return vorn::vrerror; }

    // A seek, transfer or block failure is reported only when a file service was made to fail,
    // or, as a failed record read, when the current record is not wholly in the file.
    void check_io(std::int16_t fn, int res) const {
        if (res == -1 && one_of(vrerror(), {5, 6, 7, 8, 9})) FUZZ_CHECK(failure_explained(fn));
    }
    bool failure_explained(std::int16_t fn) const {
        return armed_ || (vrerror() == 6 && record_cut_short(fn));
    }
    bool record_cut_short(std::int16_t fn) const {
        if (!open_slot(fn)) return false;
        const vorn::ft &f = vorn::ftbl[fn];
        return vorn::rec >= 0 && vorn::rec < f.records &&
               view_.record(f, vorn::rec).size() < static_cast<std::size_t>(f.recsize);
    }

    // A slot past the end of the file is not checked against the disk, which does not hold it:
    // the engine reads it as a never-used slot.
    static bool whole(const std::string &slot, const vorn::ft &f) {
        return slot.size() == static_cast<std::size_t>(f.keysize);
    }

    // The outcome the index on disk calls for; res 1 when it cannot be known (slot not open,
    // index not all in the file, a key the format cannot hold).
    walk_end predicted_lookup(std::int16_t fn, const char *k) const {
        if (!open_slot(fn) || !storable(k, vorn::ftbl[fn].hblocks)) return {1, 0};
        const std::string idx = view_.index(vorn::ftbl[fn]);
        if (idx.empty()) return {1, 0};
        return expected_lookup(idx, vorn::ftbl[fn], k, vorn::rec);
    }
    walk_end predicted_store(std::int16_t fn, const char *k) const {
        if (!open_slot(fn) || !storable(k, vorn::ftbl[fn].hblocks)) return {1, 0};
        const vorn::ft &f = vorn::ftbl[fn];
        if (std::strlen(k) > static_cast<std::size_t>(f.keysize - 1)) return {1, 0};
        const std::string idx = view_.index(f);
        if (idx.empty()) return {1, 0};
        return expected_store(idx, f, k);
    }

    void check_record(std::int16_t fn, std::int32_t r, const std::vector<unsigned char> &buf) {
        std::string disk = view_.record(vorn::ftbl[fn], r);
        for (std::size_t i = 0; i < buf.size(); ++i)
            FUZZ_CHECK(buf[i] ==
                       (i < disk.size() ? static_cast<unsigned char>(disk[i]) : buffer_fill));
    }

    void do_open() {
        std::int16_t fn = pick_slot();
        std::uint8_t variant = in_.byte() % 8;
        std::string name = variant == 0   ? std::string(77, 'A')
                           : variant == 1 ? scratch().path() + "/NOFILE"
                                          : base_name();
        const bool was_open = open_slot(fn);
        const vorn::ft before = fn >= 0 && fn < vorn::slot_count ? vorn::ftbl[fn] : vorn::ft{};
        int res = vorn::vr_open(fn, name.c_str());
        FUZZ_CHECK(res == 0 || res == -1);
        if (name.size() > 76) {
            FUZZ_CHECK(res == -1 && vrerror() == 12);
        } else if (fn < 0 || fn >= vorn::slot_count) {
            FUZZ_CHECK(res == -1 && vrerror() == 10);
        } else if (was_open) {
            FUZZ_CHECK(res == -1 && vrerror() == 1);
            FUZZ_CHECK(vorn::ftbl[fn].handle == before.handle);
        } else if (res == -1) {
            FUZZ_CHECK(one_of(vrerror(), {2, 3}));
            FUZZ_CHECK(vorn::ftbl[fn].handle == -1);
        } else {
            FUZZ_CHECK(variant != 1 && head_.present);
            const vorn::ft &f = vorn::ftbl[fn];
            FUZZ_CHECK(f.keysize == head_.keysize && f.recsize == head_.recsize &&
                       f.records == head_.records && f.kpb == head_.kpb &&
                       f.hblocks == head_.hblocks && f.dbeg == head_.dbeg);
            FUZZ_CHECK(std::strncmp(f.fname, head_.filename, 15) == 0 &&
                       std::memchr(f.fname, 0, sizeof f.fname) != nullptr);
        }
    }

    void do_read_key(bool fresh) {
        std::int16_t fn = pick_slot();
        if (fresh) {
            last_key_ = key_text(in_);
            vorn::rec = -1;
        }
        if (last_key_.empty()) last_key_.push_back('\0');
        auto buf = record_buffer(fn);
        const walk_end want = predicted_lookup(fn, last_key_.data());
        int res = vorn::read_key(fn, last_key_.data(), buf.data());
        check_io(fn, res);
        if (want.res != 1 && !(res == -1 && armed_)) {
            // A key found whose record is not wholly in the file (cut short) is a failed
            // record read, code 6, with rec on the key's slot.
            const bool cut = want.res == 0 &&
                             view_.record(vorn::ftbl[fn], want.rec).size() <
                                 static_cast<std::size_t>(vorn::ftbl[fn].recsize);
            FUZZ_CHECK(res == (cut ? -1 : want.res));
            if (cut) FUZZ_CHECK(vrerror() == 6 && vorn::rec == want.rec);
            if (res == 0) FUZZ_CHECK(vorn::rec == want.rec);
        }
        FUZZ_CHECK(one_of(res, {0, -1, -2}));
        // After -1 the key is set when the failure came from reading the matching record.
        if (res == -2) FUZZ_CHECK(vorn::key[0] == '\0');
        if (res == -1)
            FUZZ_CHECK(vorn::key[0] == '\0' || std::strcmp(vorn::key, last_key_.data()) == 0);
        if (refused_slot(fn, res)) return;
        if (res == -1) FUZZ_CHECK(one_of(vrerror(), {5, 6, 8, 13}));
        if (res != 0) return;
        const vorn::ft &f = vorn::ftbl[fn];
        FUZZ_CHECK(std::strcmp(vorn::key, last_key_.data()) == 0);
        FUZZ_CHECK(vorn::rec >= 0 && vorn::rec < f.records);
        std::string slot = view_.slot(f, vorn::rec);
        const std::size_t len = std::strlen(last_key_.data());
        if (whole(slot, f))
            FUZZ_CHECK(slot.size() > len &&
                       slot.compare(0, len + 1, last_key_.data(), len + 1) == 0);
        check_record(fn, vorn::rec, buf);
    }

    void do_write_key() {
        std::int16_t fn = pick_slot();
        std::vector<char> k = key_text(in_);
        auto buf = record_buffer(fn);
        const std::uint8_t seed = in_.byte();
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<unsigned char>(seed + i);
        const std::string key_before = vorn::key;
        const walk_end want = predicted_store(fn, k.data());
        int res = vorn::write_key(fn, k.data(), buf.data());
        check_io(fn, res);
        if (want.res != 1 && !(res == -1 && armed_)) {
            FUZZ_CHECK(res == want.res);
            if (res == 0) FUZZ_CHECK(vorn::rec == want.rec);
        }
        FUZZ_CHECK(one_of(res, {0, -1, -3}));
        FUZZ_CHECK(key_before == vorn::key);
        if (refused_slot(fn, res)) return;
        const vorn::ft &f = vorn::ftbl[fn];
        const std::size_t len = std::strlen(k.data());
        if (len > static_cast<std::size_t>(f.keysize - 1)) FUZZ_CHECK(res == -1 && vrerror() == 11);
        if (res == -1) FUZZ_CHECK(one_of(vrerror(), {5, 7, 8, 9, 11, 13}));
        if (res != 0) return;
        FUZZ_CHECK(vorn::rec >= 0 && vorn::rec < f.records);
        std::string slot = view_.slot(f, vorn::rec);
        FUZZ_CHECK(slot.size() > len && slot.compare(0, len + 1, k.data(), len + 1) == 0);
        std::string disk = view_.record(f, vorn::rec);
        FUZZ_CHECK(disk.size() == buf.size() &&
                   std::memcmp(disk.data(), buf.data(), buf.size()) == 0);
    }

    void do_rdelete() {
        std::int16_t fn = pick_slot();
        std::int32_t delrec = pick_rec(fn);
        const std::int32_t rec_before = vorn::rec;
        int res = vorn::rdelete(fn, delrec);
        check_io(fn, res);
        FUZZ_CHECK(one_of(res, {0, -1}));
        if (refused_slot(fn, res)) return;
        const vorn::ft &f = vorn::ftbl[fn];
        if (delrec < 0 || delrec >= f.records) {
            FUZZ_CHECK(res == -1 && vrerror() == 13 && vorn::rec == rec_before);
            return;
        }
        FUZZ_CHECK(vorn::rec == delrec);
        if (res == -1) {
            FUZZ_CHECK(one_of(vrerror(), {8, 9}));
            return;
        }
        FUZZ_CHECK(view_.slot(f, delrec)[0] == 1);
    }

    // One call of read_seq; returns its result.
    int seq_step(std::int16_t fn) {
        auto buf = record_buffer(fn);
        const std::int32_t rec_before = vorn::rec;
        int res = vorn::read_seq(fn, buf.data());
        check_io(fn, res);
        FUZZ_CHECK(one_of(res, {0, -1, -4}));
        if (refused_slot(fn, res)) return res;
        if (res == -4) FUZZ_CHECK(vorn::key[0] == '\0');
        if (res == -1) FUZZ_CHECK(one_of(vrerror(), {5, 6, 8, 13}));
        if (res != 0) return res;
        const vorn::ft &f = vorn::ftbl[fn];
        FUZZ_CHECK(vorn::rec > rec_before && vorn::rec < f.records);
        std::string slot = view_.slot(f, vorn::rec);
        if (whole(slot, f)) {
            FUZZ_CHECK(slot[0] != 0 && slot[0] != 1);
            FUZZ_CHECK(slot_key(slot) == vorn::key);
        }
        check_record(fn, vorn::rec, buf);
        return res;
    }

    // A whole scan from the start: where the index is on disk in full, it must return exactly
    // the live slots before the first never-used slot of each block, in record order.
    void do_scan() {
        std::int16_t fn = pick_slot();
        vorn::rec = -1;
        std::vector<std::int32_t> got;
        int res = 0;
        const std::int32_t records = open_slot(fn) ? vorn::ftbl[fn].records : 0;
        while ((res = seq_step(fn)) == 0) {
            got.push_back(vorn::rec);
            FUZZ_CHECK(static_cast<std::int32_t>(got.size()) <= records);
        }
        if (res != -4 || view_.size() < vorn::ftbl[fn].dbeg) return;
        const vorn::ft &f = vorn::ftbl[fn];
        std::vector<std::int32_t> want;
        for (std::int32_t b = 0; b < f.hblocks; ++b)
            for (int s = 0; s < f.kpb; ++s) {
                std::string slot = view_.slot(f, b * f.kpb + s);
                if (slot[0] == 0) break;
                if (slot[0] != 1) want.push_back(b * f.kpb + s);
            }
        FUZZ_CHECK(got == want);
        // The scan ended at the end of the file or at a never-used slot of the last block; a
        // further call goes on from there, which in a sound file ends the same way.
        std::int32_t next = -1;
        for (std::int32_t r = vorn::rec + 1; r < f.records; ++r) {
            char first = view_.slot(f, r)[0];
            if (first == 0) break;
            if (first != 1) {
                next = r;
                break;
            }
        }
        int again = seq_step(fn);
        if (again == -1 && failure_explained(fn)) return;
        FUZZ_CHECK(next < 0 ? again == -4 : again == 0 && vorn::rec == next);
    }

    void do_record_op(int which) {
        std::int16_t fn = pick_slot();
        if (in_.byte() & 1) vorn::rec = pick_rec(fn);
        const std::int32_t r = vorn::rec;
        const std::string key_before = vorn::key;
        auto buf = record_buffer(fn);
        int res = 0;
        if (which >= 2) {
            for (std::size_t i = 0; i < buf.size(); ++i)
                buf[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(r) * 7 + i);
            res = which == 2 ? vorn::write_rec(fn, buf.data()) : vorn::write_upd(fn, buf.data());
        } else {
            res = which == 0 ? vorn::read_xrec(fn, buf.data()) : vorn::read_rec(fn, buf.data());
        }
        FUZZ_CHECK(one_of(res, {0, -1}));
        check_io(fn, res);
        FUZZ_CHECK(vorn::rec == r);
        if (which != 1) FUZZ_CHECK(key_before == vorn::key);
        if (refused_slot(fn, res)) return;
        const vorn::ft &f = vorn::ftbl[fn];
        if (r < 0 || r >= f.records) {
            FUZZ_CHECK(res == -1 && vrerror() == 13);
            return;
        }
        if (res == -1) {
            FUZZ_CHECK(which >= 2   ? one_of(vrerror(), {5, 7})
                       : which == 0 ? one_of(vrerror(), {5, 6})
                                    : one_of(vrerror(), {5, 6, 8}));
            return;
        }
        if (which >= 2) {
            std::string disk = view_.record(f, r);
            FUZZ_CHECK(disk.size() == buf.size() &&
                       std::memcmp(disk.data(), buf.data(), buf.size()) == 0);
            return;
        }
        check_record(fn, r, buf);
        std::string slot = view_.slot(f, r);
        if (which == 1 && whole(slot, f)) FUZZ_CHECK(slot_key(slot) == vorn::key);
    }

    void do_block_op(bool write) {
        std::int16_t fn = pick_slot();
        const int fh = open_slot(fn) ? vorn::ftbl[fn].handle : -1;
        std::int32_t blk = pick_block(fn);
        if (write) {
            if (fh >= 0) raw_blocks_ = true;
            int res = vorn::write_hblk(fh, blk);
            FUZZ_CHECK((res == -1 || res == 1024) && vrerror() == 9);
        } else {
            int res = vorn::read_hblk(fh, blk);
            FUZZ_CHECK(res >= -1 && res <= 1024 && vrerror() == 8);
        }
    }

    void do_khash() {
        std::vector<char> k = key_text(in_);
        std::int32_t blocks = in_.byte() & 1 ? static_cast<std::int32_t>(in_.u32())
                                             : static_cast<std::int32_t>(in_.byte() % 10) - 1;
        std::int32_t got = vorn::khash(k.data(), blocks);
        if (blocks < 1) return;
        bool printable = true;
        for (const char *p = k.data(); *p != '\0'; ++p)
            printable = printable && *p >= 32 && *p <= 126;
        FUZZ_CHECK(got == home_block(k.data(), blocks));
        if (printable) FUZZ_CHECK(got >= 0 && got < blocks);
    }

    void do_fault() {
        armed_ = true;
        const int n = 1 + in_.byte() % 4;
        switch (in_.byte() % 5) {
        case 0:
            dosio::fail_nth(dosio::op::read, n);
            break;
        case 1:
            dosio::fail_nth(dosio::op::seek, n);
            break;
        case 2:
            dosio::fail_nth(dosio::op::write, n);
            break;
        case 3:
            dosio::fail_nth(dosio::op::open, n);
            break;
        default:
            // Half a block on disk is a torn block, which no engine can prevent.
            dosio::short_write_nth(n);
            torn_ = true;
            break;
        }
    }

    void step() {
        switch (in_.byte() % 18) {
        case 0:
            do_open();
            break;
        case 1:
            vorn::vr_close(pick_slot());
            break;
        case 2:
            vorn::vr_close_all();
            break;
        case 3:
            do_read_key(true);
            break;
        case 4:
            do_read_key(false);
            break;
        case 5:
            do_write_key();
            break;
        case 6:
            do_rdelete();
            break;
        case 7:
            do_scan();
            break;
        case 8:
            seq_step(pick_slot());
            break;
        case 9:
            do_record_op(0);
            break;
        case 10:
            do_record_op(1);
            break;
        case 11:
            do_record_op(2);
            break;
        case 12:
            do_record_op(3);
            break;
        case 13:
            do_block_op(false);
            break;
        case 14:
            do_block_op(true);
            break;
        case 15:
            vorn::hbuf[in_.u16() % 1024] = static_cast<char>(in_.byte());
            break;
        case 16:
            do_khash();
            break;
        default:
            if (in_.byte() & 1)
                do_fault();
            else
                vorn::filecommit(pick_slot());
            break;
        }
    }

    input_reader &in_;
    const header_view &head_;
    const file_view &view_;
    std::vector<char> last_key_;
    bool torn_ = false;
    bool armed_ = false;
    bool raw_blocks_ = false;
};

void write_whole(const std::string &path, const std::string &img) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, img.data(), img.size()) == static_cast<ssize_t>(img.size()));
    ::close(fd);
}

bool passes_checker(const std::string &path) {
    std::vector<std::string> problems = vorn::check_file(path.c_str());
    for (const std::string &p : problems)
        std::fprintf(stderr, "check_file: %s\n", p.c_str());
    return problems.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in(data, size);
    std::string img = make_image(in);
    header_view head = view_header(img);
    if (head.present && head.hblocks > max_blocks) return -1;

    dosio::clear_faults();
    vorn::vr_close_all();
    vorn::rec = -1;
    // Nothing of one input may reach the next: hbuf is the engine's, not the file's.
    std::memset(vorn::hbuf, 0, sizeof vorn::hbuf);
    const std::string path = file_name();
    write_whole(path, img);
    // Only a file of the right length can be sound, so the checker sees no other.
    const bool sound = head.length == static_cast<std::int64_t>(img.size()) &&
                       vorn::check_file(path.c_str()).empty();
    {
        file_view view(path);
        session s(in, head, view);
        s.run();
        vorn::vr_close_all();
        dosio::clear_faults();
        if (sound && !s.may_have_torn_a_block() && !s.wrote_raw_blocks())
            FUZZ_CHECK(passes_checker(path));
    }
    ::unlink(path.c_str());
    return 0;
}
