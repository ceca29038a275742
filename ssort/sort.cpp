#include "ssort/sort.h"

#include "dosio/dosio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ssort {

std::int16_t sorterror = 0;
char fetchtag[fetchtag_size] = "";

const char *sort_error_text(std::int16_t code) {
    switch (code) {
    case no_sort_space:
        return "no memory for the sort buffer";
    case sort_file_not_made:
        return "the sort work file cannot be made";
    case block_not_written:
        return "writing the sort work file failed";
    case merge_file_not_made:
        return "the merge work file cannot be made";
    case too_many_blocks:
        return "too many sorted blocks to merge";
    case sort_file_not_read:
        return "reading the sort work file failed";
    case merge_output_not_written:
        return "writing the merge work file failed";
    case merge_file_not_read:
        return "reading the merge work file failed";
    case bad_tag_size:
        return "a tag size outside 1 to 80, or the merge work file cannot be rewound";
    case call_refused:
        return "the sort refused its input";
    default:
        return "the sort failed";
    }
}

namespace {

constexpr std::int16_t tpsize = 4;     // record position field of a tag entry
constexpr std::int16_t mcountsize = 2; // count word of a bucket slot
constexpr int namesize = 81;           // work file names, terminator included
constexpr std::uint8_t fillbyte = 0xFF;
constexpr int no_file = -1; // sfh and mfh when no work file is open

// The count words and record positions of the buffers, little-endian byte by byte.
std::uint16_t get_u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put_u16(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::int32_t get32(const std::uint8_t *p) {
    return static_cast<std::int32_t>(get_u16(p) | static_cast<std::uint32_t>(get_u16(p + 2)) << 16);
}
void put32(std::uint8_t *p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    put_u16(p, static_cast<std::uint16_t>(u));
    put_u16(p + 2, static_cast<std::uint16_t>(u >> 16));
}

// Buffer sizes tried by initsort, largest first.
constexpr unsigned sbmaxsize = 51200;
constexpr unsigned sbminsize = 12288;
constexpr unsigned sbstep = 2048;

// Room for merge output kept beside the bucket windows (in entries), when the buffer has it:
// fewer reads of the sort work file save more than fewer writes of output.
constexpr unsigned merge_output_entries = 64;

constexpr std::uint8_t fold(unsigned c) {
    return static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

constexpr auto fold_table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = fold(c);
    return t;
}();

// Eight tag bytes with a to z taken as capitals, the first byte most significant, so that
// words compare as the bytes do.
std::uint64_t folded_word(const std::uint8_t *p) {
    constexpr std::uint64_t ones = 0x0101010101010101u, high = ones * 0x80;
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    // Bit 7 of each byte of `lower` says whether that byte lies in a to z; no carry crosses bytes.
    std::uint64_t low = x & ~high;
    std::uint64_t lower =
        (low + ones * (0x80 - 'a')) & ~(low + ones * (0x80 - 'z' - 1)) & ~x & high;
    std::uint64_t folded = x - (lower >> 2);
    if constexpr (std::endian::native == std::endian::little) folded = __builtin_bswap64(folded);
    return folded;
}

void zerobuf(std::uint8_t *bptr, unsigned count) {
    std::memset(bptr, fillbyte, count);
}

// The temporary-name service creates the file itself, exclusively and owner-only, so a name
// planted by someone else in a shared directory is never opened.
bool open_work_file(const char *prefix, char (&field)[namesize], int &fh) {
    std::string name;
    int h = dosio::create_temp(prefix, name);
    if (h < 0) return false;
    if (name.size() >= namesize) {
        dosio::close(h);
        dosio::remove(name.c_str());
        return false;
    }
    std::memcpy(field, name.c_str(), name.size() + 1);
    fh = h;
    return true;
}

void close_work_file(int &fh, const char *name) {
    if (fh == no_file) return;
    dosio::close(fh);
    dosio::remove(name);
    fh = no_file;
}

// One sort run: its buffer, its work files and the counts and pointers of intake, merge and
// fetch. A run that ends goes back to the initial values, so nothing of it reaches the next.
struct sortrun {
    // Intake.
    std::int16_t staglen = 0;
    std::int16_t tagsize = 0;
    std::uint8_t *sbuf = nullptr;
    std::uint16_t sbsize = 0;
    std::uint16_t bufmax = 0;
    std::uint8_t *stptr = nullptr;
    std::uint8_t *lptr = nullptr; // position field of the entry in hand, little-endian bytes
    std::uint16_t bufcount = 0;
    std::int32_t sortcount = 0;
    std::int16_t sblocks = 0;
    std::int16_t sbfflag = 0;
    std::int32_t sbfptr = 0;
    int sfh = no_file;
    int mfh = no_file;
    char sortfile[namesize] = "";
    char mergefile[namesize] = "";
    // Set by a failure of sort: the buffer no longer matches the counts, so intake stops.
    bool intake_failed = false;

    // Merge.
    std::int16_t buckets = 0;
    std::uint16_t bktsize = 0; // mcountsize + bktwin * tagsize
    std::uint8_t *bktptr = nullptr;
    std::uint8_t *uptr = nullptr; // count word of the bucket in hand, little-endian bytes
    std::uint8_t *mrgbuf = nullptr;
    std::uint8_t *mbptr = nullptr;
    std::uint16_t mbsize = 0;
    std::uint16_t mbufmax = 0;
    // Entries of a block that a bucket slot holds after its count word: the head and the
    // entries read with it in one transfer. 1 when the buffer is tight (count word and head).
    std::uint16_t bktwin = 1;
    // A tournament tree of the bucket heads (one 16-bit word per bucket), kept in the sort
    // buffer between the bucket slots and the merge output when there is room; null means the
    // merge scans every head instead.
    std::uint8_t *heapbuf = nullptr;

    // Fetch.
    std::int32_t fetchcount = 0;
    std::uint16_t fbsize = 0;

    std::int16_t initsort(std::int16_t taglength);
    std::int16_t sort(const char *ss, std::int32_t srpos);
    std::int16_t sbwrite();
    std::int16_t merge();
    std::int16_t bktfill(std::int16_t bnum);
    std::int16_t mbwrite(std::uint16_t tagcount);
    std::int16_t initfetch();
    std::int16_t fbread(std::uint16_t rsize);
    std::int32_t fetch();
    void endsort();

    int entrycmp(const std::uint8_t *a, const std::uint8_t *b) const;
    int entrycmp_rest(const std::uint8_t *a, const std::uint8_t *b) const;
    int entrycmp_short(const std::uint8_t *a, const std::uint8_t *b) const;
    std::uint8_t *entry(std::uint8_t *base, unsigned i) const;
    void copy_entry(std::uint8_t *to, const std::uint8_t *from) const;
    void sift_entries(std::uint8_t *base, unsigned root, unsigned count,
                      const std::uint8_t *x) const;
    void sort_entries(std::uint8_t *base, unsigned count) const;

    std::uint8_t *bucket_slot(int b) const;
    std::uint8_t *head_of(std::uint8_t *slot, unsigned count) const;
    std::uint16_t filled_head() const;
    bool comes_first(unsigned x, unsigned y) const;
    unsigned tree_at(unsigned n) const;
    void tree_set(unsigned n, unsigned off) const;
    unsigned tree_build(unsigned n) const;
    void tree_replay(int b, unsigned head) const;
    int scan_heads() const;
    std::uint16_t next_load(std::int32_t delivered) const;
};

sortrun run;

int sortrun::entrycmp_rest(const std::uint8_t *a, const std::uint8_t *b) const {
    for (int i = 8;; i += 8) {
        if (i + 8 > staglen) i = staglen - 8;
        std::uint64_t wa = folded_word(a + i), wb = folded_word(b + i);
        if (wa != wb) return wa < wb ? -1 : 1;
        if (i + 8 == staglen) return 0;
    }
}

int sortrun::entrycmp_short(const std::uint8_t *a, const std::uint8_t *b) const {
    for (int i = 0; i < staglen; ++i) {
        unsigned ca = fold_table[a[i]], cb = fold_table[b[i]];
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// The tag order for entries made by sort. Their tag fields keep the fill 0xFF after a tag's
// zero byte, so tags that end together agree on every byte after it and the folded fields can
// be compared whole, eight bytes at a time; the last word may overlap bytes already found equal.
// Most comparisons are settled by the first word, so only that part is inline.
inline int sortrun::entrycmp(const std::uint8_t *a, const std::uint8_t *b) const {
    if (staglen < 8) return entrycmp_short(a, b);
    std::uint64_t wa = folded_word(a), wb = folded_word(b);
    if (wa != wb) return wa < wb ? -1 : 1;
    return staglen == 8 ? 0 : entrycmp_rest(a, b);
}

std::uint8_t *sortrun::entry(std::uint8_t *base, unsigned i) const {
    return base + std::size_t(i) * tagsize;
}

// Eight bytes at a time, the last word overlapping the one before: a library call per entry
// would cost more than the copy.
void sortrun::copy_entry(std::uint8_t *to, const std::uint8_t *from) const {
    std::size_t n = std::size_t(tagsize);
    if (n < 8) {
        std::memcpy(to, from, n);
        return;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
}

// Moves the entry `x` (taken out of the heap) down from `root`, exactly where swapping it with
// its larger child level by level would leave it (the left child on a tie, a stop at the first
// child not greater), with fewer comparisons: the path of larger children is followed to its
// leaf, and x's place is found climbing back, since the path only falls. Then each entry above
// that place moves up one level.
void sortrun::sift_entries(std::uint8_t *base, unsigned root, unsigned count,
                           const std::uint8_t *x) const {
    unsigned j = root;
    for (unsigned child; (child = 2 * j + 1) < count; j = child)
        if (child + 1 < count && entrycmp(entry(base, child), entry(base, child + 1)) < 0) ++child;
    while (j != root && entrycmp(x, entry(base, j)) >= 0)
        j = (j - 1) / 2;
    int levels = std::bit_width(j + 1) - std::bit_width(root + 1);
    unsigned hole = root;
    for (int s = levels - 1; s >= 0; --s) {
        unsigned next = ((j + 1) >> s) - 1;
        copy_entry(entry(base, hole), entry(base, next));
        hole = next;
    }
    copy_entry(entry(base, hole), x);
}

// Heapsort in place: the run may use no memory beyond its buffer.
void sortrun::sort_entries(std::uint8_t *base, unsigned count) const {
    if (count < 2) return;
    std::uint8_t x[maxtaglen + tpsize];
    for (unsigned i = count / 2; i-- > 0;) {
        copy_entry(x, entry(base, i));
        sift_entries(base, i, count, x);
    }
    for (unsigned end = count - 1; end > 0; --end) {
        copy_entry(x, entry(base, end));
        copy_entry(entry(base, end), entry(base, 0));
        sift_entries(base, 0, end, x);
    }
}

std::uint8_t *sortrun::bucket_slot(int b) const {
    return sbuf + std::size_t(b) * bktsize;
}

// The head of a bucket that has taken `count` (1 to bufmax) entries of its block: the window
// of the slot holds the entries from the last multiple of `bktwin` below count on.
std::uint8_t *sortrun::head_of(std::uint8_t *slot, unsigned count) const {
    std::uint8_t *window = slot + mcountsize;
    // No division for the one-entry slot of a tight buffer, whose merge scans every head.
    return bktwin == 1 ? window : window + std::size_t((count - 1) % bktwin) * tagsize;
}

// Offset in the buffer of the head of the bucket that bktfill refilled last, 0 when that bucket
// is exhausted (no head lies at offset 0).
std::uint16_t sortrun::filled_head() const {
    if (get_u16(uptr) > bufmax || bktptr[0] == fillbyte) return 0;
    return static_cast<std::uint16_t>(bktptr - sbuf);
}

// The scan takes the highest bucket among equal smallest heads; the tree keeps that order, and
// a higher bucket has its head at a higher offset. Offset 0 is an exhausted bucket, which
// comes after every head.
bool sortrun::comes_first(unsigned x, unsigned y) const {
    if (x == 0 || y == 0) return x != 0;
    int c = entrycmp(sbuf + x, sbuf + y);
    return c < 0 || (c == 0 && x > y);
}

unsigned sortrun::tree_at(unsigned n) const {
    return get_u16(heapbuf + std::size_t(2) * n);
}
void sortrun::tree_set(unsigned n, unsigned off) const {
    put_u16(heapbuf + std::size_t(2) * n, static_cast<std::uint16_t>(off));
}

// A tournament tree over the bucket heads: bucket b is leaf buckets + b, node n has the
// children 2n and 2n + 1, each inner node keeps the loser of its match and node 0 the winner.
// One refill then costs one match per level.
unsigned sortrun::tree_build(unsigned n) const {
    unsigned k = unsigned(buckets);
    if (n >= k) {
        std::uint8_t *slot = bucket_slot(int(n - k));
        std::uint8_t *head = head_of(slot, 1);
        return get_u16(slot) <= bufmax && head[0] != fillbyte ? unsigned(head - sbuf) : 0;
    }
    unsigned l = tree_build(2 * n), r = tree_build(2 * n + 1);
    bool left = comes_first(l, r);
    tree_set(n, left ? r : l);
    return left ? l : r;
}

void sortrun::tree_replay(int b, unsigned head) const {
    for (unsigned n = (unsigned(buckets) + unsigned(b)) / 2; n > 0; n /= 2) {
        unsigned other = tree_at(n);
        if (comes_first(other, head)) {
            tree_set(n, head);
            head = other;
        }
    }
    tree_set(0, head);
}

int sortrun::scan_heads() const {
    int cbucket = -1;
    const std::uint8_t *ctag = nullptr;
    std::uint64_t cword = 0;
    std::uint8_t *slot = sbuf;
    for (int i = 0; i < buckets; ++i, slot += bktsize) {
        unsigned count = get_u16(slot);
        if (count > bufmax) continue;
        const std::uint8_t *head = head_of(slot, count);
        if (head[0] == fillbyte) continue;
        // The candidate's first folded word is kept, so most heads cost one word each.
        std::uint64_t word = staglen >= 8 ? folded_word(head) : 0;
        if (ctag && word > cword) continue;
        if (!ctag || word < cword || entrycmp(ctag, head) >= 0) {
            ctag = head;
            cword = word;
            cbucket = i;
        }
    }
    return cbucket;
}

// Bytes of the merge work file still owed after `delivered` entries, at most one load.
std::uint16_t sortrun::next_load(std::int32_t delivered) const {
    std::int64_t left = std::int64_t(sortcount - delivered) * tagsize;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(left, 0, fbsize));
}

std::int16_t sortrun::initsort(std::int16_t taglength) {
    if (taglength > maxtaglen || taglength < 1) {
        sorterror = bad_tag_size;
        return sort_failed;
    }
    sorterror = no_sort_space;
    // Files left by a run that was not ended would otherwise stay until the program ends.
    endsort();
    staglen = taglength;
    for (unsigned size = sbmaxsize; size >= sbminsize; size -= sbstep) {
        if (dosio::alloc_fails()) continue;
        if (auto *p = static_cast<std::uint8_t *>(std::malloc(size))) {
            sbuf = p;
            sbsize = static_cast<std::uint16_t>(size);
            break;
        }
    }
    if (!sbuf) return sort_failed;
    zerobuf(sbuf, sbsize);
    stptr = sbuf;
    tagsize = static_cast<std::int16_t>(staglen + tpsize);
    bufmax = static_cast<std::uint16_t>(sbsize / tagsize);
    return sort_ok;
}

std::int16_t sortrun::sort(const char *ss, std::int32_t srpos) {
    if (intake_failed) return sort_failed;
    std::size_t n = sbuf ? strnlen(ss, std::size_t(staglen) + 1) : 0;
    if (!sbuf || n > std::size_t(staglen) || static_cast<std::uint8_t>(ss[0]) == fillbyte) {
        sorterror = call_refused;
        intake_failed = true;
        return sort_failed;
    }
    std::memcpy(stptr, ss, n);
    if (n < std::size_t(staglen)) stptr[n] = 0;
    lptr = stptr + staglen;
    put32(lptr, srpos);
    stptr += tagsize;
    ++sortcount;
    ++bufcount;
    if (bufcount == bufmax) {
        if (sbwrite() != sort_ok) {
            intake_failed = true;
            return sort_failed;
        }
        stptr = sbuf;
        bufcount = 0;
    }
    return sort_ok;
}

std::int16_t sortrun::sbwrite() {
    if (sbfflag == 0) {
        sorterror = sort_file_not_made;
        if (!open_work_file("SORT", sortfile, sfh)) return sort_failed;
        sbfflag = 1;
        sbfptr = 0;
    }
    sort_entries(sbuf, bufcount);
    // A block written at the wrong offset would corrupt the run, so a failed seek counts too.
    sorterror = block_not_written;
    if (dosio::seek(sfh, sbfptr) != sbfptr) return sort_failed;
    if (dosio::write(sfh, sbuf, sbsize) != sbsize) return sort_failed;
    ++sblocks;
    sbfptr += sbsize;
    zerobuf(sbuf, sbsize);
    return sort_ok;
}

std::int16_t sortrun::merge() {
    stptr = sbuf;
    if (sblocks == 0) {
        sort_entries(sbuf, bufcount);
        bufcount = 0;
        return initfetch() == sort_ok ? sort_ok : sort_failed;
    }
    sorterror = merge_file_not_made;
    if (!open_work_file("MERGE", mergefile, mfh)) return sort_failed;
    if (bufcount != 0 && sbwrite() != sort_ok) return sort_failed;
    zerobuf(sbuf, sbsize);

    buckets = sblocks;
    // In 32 bits: with enough blocks the slot area no longer fits a 16-bit size.
    std::uint32_t entries = std::uint32_t(buckets) * std::uint32_t(tagsize);
    std::uint32_t counts = std::uint32_t(buckets) * mcountsize;
    sorterror = too_many_blocks;
    if (counts + entries + tagsize > sbsize) return sort_failed;
    std::uint32_t heapbytes = 2u * std::uint32_t(buckets);
    if (counts + entries + heapbytes + tagsize > sbsize) heapbytes = 0;
    // Each bucket reads a window of its block in one transfer; what is left after the output
    // room the merge wants goes to the windows.
    std::uint32_t room = sbsize - counts - heapbytes;
    std::uint32_t want = std::uint32_t(merge_output_entries) * tagsize;
    bktwin = 1;
    if (heapbytes && room > want + entries)
        bktwin =
            static_cast<std::uint16_t>(std::min<std::uint32_t>((room - want) / entries, bufmax));
    bktsize = static_cast<std::uint16_t>(mcountsize + bktwin * tagsize);
    std::uint32_t area = std::uint32_t(buckets) * bktsize;
    heapbuf = heapbytes ? sbuf + area : nullptr;
    mrgbuf = sbuf + area + heapbytes;
    mbptr = mrgbuf;
    mbsize = static_cast<std::uint16_t>(sbsize - area - heapbytes);
    mbufmax = static_cast<std::uint16_t>(mbsize / tagsize);
    bufcount = 0;

    for (int b = 0; b < buckets; ++b) {
        put_u16(bucket_slot(b), 0);
        if (bktfill(static_cast<std::int16_t>(b)) != sort_ok) return sort_failed;
    }
    if (heapbuf) tree_set(0, tree_build(1));
    for (;;) {
        int cbucket = !heapbuf ? scan_heads() : tree_at(0) ? int(tree_at(0) / bktsize) : -1;
        if (cbucket < 0) break;
        std::uint8_t *slot = bucket_slot(cbucket);
        copy_entry(mbptr, head_of(slot, get_u16(slot)));
        mbptr += tagsize;
        if (bktfill(static_cast<std::int16_t>(cbucket)) != sort_ok) return sort_failed;
        if (heapbuf) tree_replay(cbucket, filled_head());
        if (++bufcount == mbufmax) {
            if (mbwrite(bufcount) != sort_ok) return sort_failed;
            mbptr = mrgbuf;
            bufcount = 0;
        }
    }
    if (mbwrite(bufcount) != sort_ok) return sort_failed;
    return initfetch() == sort_ok ? sort_ok : sort_failed;
}

std::int16_t sortrun::bktfill(std::int16_t bnum) {
    uptr = bucket_slot(bnum);
    std::uint16_t count = get_u16(uptr);
    if (count > bufmax) return sort_ok;
    if (count == bufmax) {
        put_u16(uptr, static_cast<std::uint16_t>(bufmax + 1));
        return sort_ok;
    }
    bktptr = head_of(uptr, count + 1u);
    if (count % bktwin == 0) {
        sorterror = sort_file_not_read;
        std::int32_t sbfpos = std::int32_t(bnum) * sbsize + std::int32_t(count) * tagsize;
        long want = long(std::min<unsigned>(bktwin, bufmax - count)) * tagsize;
        // One positioned read: the seek and the read of the window in a single call.
        if (dosio::pread(sfh, bktptr, std::size_t(want), sbfpos) != want) return sort_failed;
    }
    put_u16(uptr, static_cast<std::uint16_t>(count + 1));
    return sort_ok;
}

std::int16_t sortrun::mbwrite(std::uint16_t tagcount) {
    sorterror = merge_output_not_written;
    long wsize = long(tagcount) * tagsize;
    if (wsize > 0 && dosio::write(mfh, mrgbuf, std::size_t(wsize)) != wsize) return sort_failed;
    zerobuf(mrgbuf, mbsize);
    return sort_ok;
}

std::int16_t sortrun::initfetch() {
    fbsize = static_cast<std::uint16_t>(bufmax * tagsize);
    if (mfh != no_file) {
        sorterror = merge_file_not_rewound;
        if (dosio::seek(mfh, 0) != 0) return sort_failed;
        if (fbread(next_load(0)) != sort_ok) return sort_failed;
    }
    stptr = sbuf;
    fetchcount = 0;
    bufcount = 0;
    close_work_file(sfh, sortfile);
    return sort_ok;
}

// Callers ask for exactly the bytes the run still owes, so a short read means entries were
// lost and is a failure rather than an early end.
std::int16_t sortrun::fbread(std::uint16_t rsize) {
    zerobuf(sbuf, sbsize);
    sorterror = merge_file_not_read;
    if (rsize > 0 && dosio::read(mfh, sbuf, rsize) != rsize) return sort_failed;
    return sort_ok;
}

std::int32_t sortrun::fetch() {
    if (!sbuf || fetchcount == sortcount) return fetch_end;
    std::size_t n = strnlen(reinterpret_cast<const char *>(stptr), std::size_t(staglen));
    std::memcpy(fetchtag, stptr, n);
    fetchtag[n] = 0;
    std::int32_t pos = get32(stptr + staglen);
    stptr += tagsize;
    ++fetchcount;
    ++bufcount;
    if (bufcount == bufmax) {
        if (fbread(next_load(fetchcount)) != sort_ok) return sort_failed;
        stptr = sbuf;
        bufcount = 0;
    }
    return pos;
}

void sortrun::endsort() {
    std::free(sbuf);
    close_work_file(sfh, sortfile);
    close_work_file(mfh, mergefile);
    *this = sortrun{};
}

} // namespace

std::int16_t initsort(std::int16_t taglength) {
    return run.initsort(taglength);
}

std::int16_t sort(const char *ss, std::int32_t srpos) {
    return run.sort(ss, srpos);
}

std::int16_t merge() {
    return run.merge();
}

std::int16_t initfetch() {
    return run.initfetch();
}

std::int32_t fetch() {
    return run.fetch();
}

void endsort() {
    run.endsort();
}

} // namespace ssort
