/*
 * Examines a keyed file and returns what is wrong with it as lines of text, an empty list when
 * nothing was found. check_file decodes the header and has its fields tested against each other;
 * only if the geometry is usable does it compare the file's length and go on to the index.
 * check_index then reads all hash blocks into memory and tests whether a lookup starting at each
 * live key's home block would reach that key. Findings pass through one problem_list, which limits
 * how many are kept.
 */
#include "vorn/vorn.h"

#include "dosio/dosio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn {

namespace {

// A broken file can have a fault in every slot; past this many the rest are only counted.
constexpr std::size_t max_problems = 100;

class problem_list {
  public:
    explicit problem_list(std::vector<std::string> &out) : out_(out) {}
    // The summary is added on destruction, so the list can end with 101 lines: 100 problems and
    // the count of the rest.
    ~problem_list() {
        if (dropped_ > 0) out_.push_back("... and " + std::to_string(dropped_) + " more problems");
    }
    void add(const std::string &p) {
        if (out_.size() < max_problems)
            out_.push_back(p);
        else
            ++dropped_;
    }

  private:
    std::vector<std::string> &out_;
    long dropped_ = 0;
};

// Quotes and backslashes are written as hex as well, so the quoted result can be read only one
// way; a byte of value 1 comes out as \x01.
std::string shown(const char *p, std::size_t n) {
    std::string out = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up give two hex digits and fit esc with its
        // terminator; a negative char would be widened to eight.
        auto c = static_cast<unsigned char>(p[i]);
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out + "\"";
}

std::string where(std::int32_t b, int s) {
    return "block " + std::to_string(b) + " slot " + std::to_string(s) + ": ";
}

// Reads exactly n bytes at off; false when the file holds fewer.
bool read_at(int h, std::int64_t off, char *buf, std::size_t n) {
    return dosio::pread(h, buf, n, off) == static_cast<long>(n);
}

// The tests do not stop at the first problem, so one run reports every field that disagrees.
void check_header(const fildef &fd, problem_list &p) {
    if (std::memcmp(fd.signature, file_signature, sizeof file_signature) != 0)
        p.add("signature is " + shown(fd.signature, 7) + ", not \"VORNII\" and a NUL");
    const void *nul = std::memchr(fd.filename, 0, sizeof fd.filename);
    if (!nul)
        p.add("descriptive name has no terminator in its 16 bytes");
    else if (fd.filename[0] == '\0')
        p.add("descriptive name is empty");
    // Also guards the division below, which a key size of zero would break. Key size 24 gives 1024
    // / 24 = 42 slots, with 16 bytes of the block unused.
    const bool keysize_sound = fd.keysize >= min_keysize && fd.keysize <= max_keysize;
    if (!keysize_sound)
        p.add("keysize " + std::to_string(fd.keysize) + " is outside " +
              std::to_string(min_keysize) + " to " + std::to_string(max_keysize));
    if (fd.recsize < min_recsize || fd.recsize > max_recsize)
        p.add("recsize " + std::to_string(fd.recsize) + " is outside " +
              std::to_string(min_recsize) + " to " + std::to_string(max_recsize));
    if (keysize_sound && fd.kpb != hblock_size / fd.keysize)
        p.add("kpb " + std::to_string(fd.kpb) +
              " is not 1024 / keysize = " + std::to_string(hblock_size / fd.keysize));
    if (fd.hblocks < 1) p.add("hblocks " + std::to_string(fd.hblocks) + " is below 1");
    // Multiplied in 64 bits, since a damaged header can hold counts whose product does not fit in
    // 32.
    const std::int64_t records = std::int64_t{fd.kpb} * fd.hblocks;
    if (records != fd.records)
        p.add("records " + std::to_string(fd.records) + " is not kpb x hblocks = " +
              std::to_string(records));
    // Record data starts right after the index: 3 blocks give 128 + 3 x 1024 = 3200.
    const std::int64_t dbeg = block_offset(fd.hblocks);
    if (fd.dbeg != dbeg)
        p.add("dbeg " + std::to_string(fd.dbeg) +
              " is not 128 + 1024 x hblocks = " + std::to_string(dbeg));
}

// The caller must have found the header usable and the file long enough for the index, because the
// block count sets how much memory is taken here.
void check_index(int h, const fildef &fd, problem_list &p) {
    const std::int32_t blocks = fd.hblocks;
    const int kpb = fd.kpb, ks = fd.keysize;
    // First never-used slot of every block (kpb when the block has none).
    std::vector<int> gap(static_cast<std::size_t>(blocks), kpb);
    // The whole index is held at once, as a probe walk can run on through later blocks and wrap to
    // the first.
    std::vector<char> index(static_cast<std::size_t>(blocks) * hblock_size);
    for (std::int32_t b = 0; b < blocks; ++b) {
        char *blk = index.data() + static_cast<std::size_t>(b) * hblock_size;
        if (!read_at(h, block_offset(b), blk, hblock_size)) {
            p.add("hash block " + std::to_string(b) + " lies past the end of the file");
            // Gives up here, because the reach of a walk depends on the gaps of all blocks.
            return;
        }
        for (int s = 0; s < kpb; ++s)
            if (blk[s * ks] == slot_never_used) {
                gap[b] = s;
                break;
            }
    }
    // run[b]: how many blocks straight before b are without a never-used slot, so that a
    // lookup starting that far back still reaches b.
    std::vector<std::int32_t> run(static_cast<std::size_t>(blocks), 0);
    // A block with a never-used slot stops every walk that enters it, so the count below can start
    // right behind it with a known value. Which such block is taken does not matter.
    std::int32_t open_block = -1;
    for (std::int32_t b = 0; b < blocks; ++b)
        if (gap[b] < kpb) open_block = b;
    if (open_block < 0) {
        // With no never-used slot anywhere, no walk is cut short. The value exceeds the largest
        // possible distance, blocks - 1, so no key is reported.
        std::fill(run.begin(), run.end(), blocks);
    } else {
        // Going round from the block after open_block, run[prev] is settled before it is used.
        // With 5 blocks and a gap only in block 1, blocks 2, 3, 4, 0 and 1 get 0, 1, 2, 3 and 4.
        for (std::int32_t i = 1; i <= blocks; ++i) {
            std::int32_t b = (open_block + i) % blocks, prev = (b + blocks - 1) % blocks;
            run[b] = gap[prev] < kpb ? 0 : run[prev] + 1;
        }
    }

    for (std::int32_t b = 0; b < blocks; ++b) {
        const char *blk = index.data() + static_cast<std::size_t>(b) * hblock_size;
        for (int s = 0; s < kpb; ++s) {
            const char *slot = blk + s * ks;
            if (!slot_live(slot[0])) continue;
            // The search stays within the slot, so a key without its NUL is not read on into the
            // next one. Such a key is not hashed.
            const void *nul = std::memchr(slot, 0, static_cast<std::size_t>(ks));
            if (!nul) {
                p.add(where(b, s) + "key " + shown(slot, static_cast<std::size_t>(ks)) +
                      " has no terminator inside its slot");
                continue;
            }
            std::string k(slot, static_cast<const char *>(nul) - slot);
            // Even a lookup that starts in this block stops at the gap before it gets to this
            // slot.
            if (s > gap[b]) {
                p.add(where(b, s) + "live key " + shown(k.data(), k.size()) +
                      " lies after never-used slot " + std::to_string(gap[b]) + " of its block");
                continue;
            }
            std::int32_t home = khash(k.c_str(), blocks);
            // Must be ruled out before the distance is computed, which assumes a home inside the
            // index.
            if (home < 0) {
                p.add(where(b, s) + "key " + shown(k.data(), k.size()) + " hashes to block " +
                      std::to_string(home) + ", outside the index");
                continue;
            }
            // Blocks from home forward to b, wrapping: home 4 and block 1 of 5 give (1 - 4 + 5) %
            // 5 = 2.
            std::int32_t distance = (b - home + blocks) % blocks;
            // The walk is cut off when it starts further back than the run of full blocks before
            // b. The block named is the one just before that run: for block 2 with run 0 it is
            // block 1.
            if (distance > run[b])
                p.add(where(b, s) + "key " + shown(k.data(), k.size()) + " from home block " +
                      std::to_string(home) + " lies beyond a never-used slot of block " +
                      std::to_string((b - run[b] - 1 + blocks) % blocks));
        }
    }
}

} // namespace

std::vector<std::string> check_file(const char *path) {
    std::vector<std::string> out;
    {
        // The list's scope closes before the last return, so its summary line is in the result.
        // The early returns come after a single problem, when there is no summary to add.
        problem_list p(out);
        int h = dosio::open_readonly(path);
        if (h < 0) {
            p.add("cannot open the file");
            return out;
        }
        unsigned char head[fildef_size];
        std::int64_t length = dosio::size(h);
        fildef fd{};
        const header_state state = decode_header(head, dosio::pread(h, head, fildef_size, 0), fd);
        // Too few bytes for a header leave nothing else to test, so this is the only problem
        // reported.
        if (state == header_state::short_header) {
            p.add("file is " + std::to_string(length) + " bytes, shorter than the 41-byte header");
            dosio::close(h);
            return out;
        }
        check_header(fd, p);
        // An unsound header has its problems listed above, but its numbers are not used to find
        // anything in the file.
        if (state != header_state::unsound) {
            std::int64_t want = file_length(fd);
            // A wrong length does not end the check: the index is still examined if the file
            // reaches the start of the record data.
            if (length != want)
                p.add("file is " + std::to_string(length) + " bytes, the header gives " +
                      std::to_string(want));
            // The index is examined in memory, so only an index the file really holds: a
            // header may claim millions of blocks for a file of a few bytes.
            if (length >= fd.dbeg)
                check_index(h, fd, p);
            else
                p.add("hash block " +
                      std::to_string(std::max<std::int64_t>(0, length - header_area) /
                                     hblock_size) +
                      " lies past the end of the file");
        }
        dosio::close(h);
    }
    return out;
}

} // namespace vorn
