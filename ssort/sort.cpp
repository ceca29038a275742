#include "ssort/sort.h"

#include "dosio/dosio.h"
#include "vorn/format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ssort {

std::int16_t staglen = 0;
std::int16_t tagsize = 0;
std::uint8_t *sbuf = nullptr;
std::uint16_t sbsize = 0;
std::uint16_t bufmax = 0;
std::uint8_t *stptr = nullptr;
std::uint8_t *lptr = nullptr;
std::uint16_t bufcount = 0;
std::int32_t sortcount = 0;
std::int32_t fetchcount = 0;
std::int16_t sblocks = 0;
std::int16_t sbfflag = 0;
std::int32_t sbfptr = 0;
int sfh = no_file;
int mfh = no_file;
char sortfile[namesize] = "";
char mergefile[namesize] = "";
char fetchtag[namesize] = "";
std::int16_t sorterror = 0;

std::int16_t buckets = 0;
std::uint16_t bktsize = 0;
std::uint16_t bktarea = 0;
std::uint8_t *bktptr = nullptr;
std::uint8_t *uptr = nullptr;
std::uint8_t *mrgbuf = nullptr;
std::uint8_t *mbptr = nullptr;
std::uint16_t mbsize = 0;
std::uint16_t mbufmax = 0;
std::uint16_t fbsize = 0;
std::uint8_t *heapbuf = nullptr;
std::uint16_t bktwin = 1;

namespace {

// Room for merge output kept beside the bucket windows (in entries), when the buffer has it:
// fewer reads of the sort work file save more than fewer writes of output.
constexpr unsigned merge_output_entries = 64;

// Set by a -2 from sort: the buffer no longer matches the counts, so intake stops for the run.
bool intake_failed = false;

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

int entrycmp_rest(const std::uint8_t *a, const std::uint8_t *b) {
    for (int i = 8;; i += 8) {
        if (i + 8 > staglen) i = staglen - 8;
        std::uint64_t wa = folded_word(a + i), wb = folded_word(b + i);
        if (wa != wb) return wa < wb ? -1 : 1;
        if (i + 8 == staglen) return 0;
    }
}

int entrycmp_short(const std::uint8_t *a, const std::uint8_t *b) {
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
inline int entrycmp(const std::uint8_t *a, const std::uint8_t *b) {
    if (staglen < 8) return entrycmp_short(a, b);
    std::uint64_t wa = folded_word(a), wb = folded_word(b);
    if (wa != wb) return wa < wb ? -1 : 1;
    return staglen == 8 ? 0 : entrycmp_rest(a, b);
}

std::uint8_t *entry(std::uint8_t *base, unsigned i) {
    return base + std::size_t(i) * tagsize;
}

// Eight bytes at a time, the last word overlapping the one before: a library call per entry
// would cost more than the copy.
void copy_entry(std::uint8_t *to, const std::uint8_t *from) {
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
void sift_entries(std::uint8_t *base, unsigned root, unsigned count, const std::uint8_t *x) {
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
void sort_entries(std::uint8_t *base, unsigned count) {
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

std::uint8_t *bucket_slot(int b) {
    return sbuf + std::size_t(b) * bktsize;
}

// The head of a bucket that has taken `count` (1 to bufmax) entries of its block: the window
// of the slot holds the entries from the last multiple of `bktwin` below count on.
std::uint8_t *head_of(std::uint8_t *slot, unsigned count) {
    std::uint8_t *window = slot + mcountsize;
    // No division for the one-entry slot of a tight buffer, whose merge scans every head.
    return bktwin == 1 ? window : window + std::size_t((count - 1) % bktwin) * tagsize;
}

// Offset in the buffer of the head of the bucket that bktfill refilled last, 0 when that bucket
// is exhausted (no head lies at offset 0).
std::uint16_t filled_head() {
    if (vorn::get_u16(uptr) > bufmax || bktptr[0] == fillbyte) return 0;
    return static_cast<std::uint16_t>(bktptr - sbuf);
}

// The scan takes the highest bucket among equal smallest heads; the tree keeps that order, and
// a higher bucket has its head at a higher offset. Offset 0 is an exhausted bucket, which
// comes after every head.
bool comes_first(unsigned x, unsigned y) {
    if (x == 0 || y == 0) return x != 0;
    int c = entrycmp(sbuf + x, sbuf + y);
    return c < 0 || (c == 0 && x > y);
}

unsigned tree_at(unsigned n) {
    return vorn::get_u16(heapbuf + std::size_t(2) * n);
}
void tree_set(unsigned n, unsigned off) {
    vorn::put_u16(heapbuf + std::size_t(2) * n, static_cast<std::uint16_t>(off));
}

// A tournament tree over the bucket heads: bucket b is leaf buckets + b, node n has the
// children 2n and 2n + 1, each inner node keeps the loser of its match and node 0 the winner.
// One refill then costs one match per level.
unsigned tree_build(unsigned n) {
    unsigned k = unsigned(buckets);
    if (n >= k) {
        std::uint8_t *slot = bucket_slot(int(n - k));
        std::uint8_t *head = head_of(slot, 1);
        return vorn::get_u16(slot) <= bufmax && head[0] != fillbyte ? unsigned(head - sbuf) : 0;
    }
    unsigned l = tree_build(2 * n), r = tree_build(2 * n + 1);
    bool left = comes_first(l, r);
    tree_set(n, left ? r : l);
    return left ? l : r;
}

void tree_replay(int b, unsigned head) {
    for (unsigned n = (unsigned(buckets) + unsigned(b)) / 2; n > 0; n /= 2) {
        unsigned other = tree_at(n);
        if (comes_first(other, head)) {
            tree_set(n, head);
            head = other;
        }
    }
    tree_set(0, head);
}

int scan_heads() {
    int cbucket = -1;
    const std::uint8_t *ctag = nullptr;
    std::uint64_t cword = 0;
    std::uint8_t *slot = sbuf;
    for (int i = 0; i < buckets; ++i, slot += bktsize) {
        unsigned count = vorn::get_u16(slot);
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
std::uint16_t next_load(std::int32_t delivered) {
    std::int64_t left = std::int64_t(sortcount - delivered) * tagsize;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(left, 0, fbsize));
}

} // namespace

int tagcmp(const std::uint8_t *a, const std::uint8_t *b, int len) {
    for (int i = 0; i < len; ++i) {
        unsigned ca = a[i], cb = b[i];
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

void zerobuf(std::uint8_t *bptr, unsigned count) {
    std::memset(bptr, fillbyte, count);
}

std::int16_t initsort(std::int16_t taglength) {
    if (taglength > maxtaglen || taglength < 1) {
        sorterror = 9;
        return -2;
    }
    sorterror = 1;
    staglen = taglength;
    std::free(sbuf);
    sbuf = nullptr;
    sbsize = 0;
    // Files left by a run that was not ended would otherwise stay until the program ends.
    close_work_file(sfh, sortfile);
    close_work_file(mfh, mergefile);
    for (unsigned size = sbmaxsize; size >= sbminsize; size -= sbstep) {
        if (dosio::alloc_fails()) continue;
        if (auto *p = static_cast<std::uint8_t *>(std::malloc(size))) {
            sbuf = p;
            sbsize = static_cast<std::uint16_t>(size);
            break;
        }
    }
    if (!sbuf) return -2;
    zerobuf(sbuf, sbsize);
    stptr = sbuf;
    sortcount = 0;
    fetchcount = 0;
    bufcount = 0;
    sblocks = 0;
    sbfflag = 0;
    intake_failed = false;
    tagsize = static_cast<std::int16_t>(staglen + tpsize);
    bufmax = static_cast<std::uint16_t>(sbsize / tagsize);
    return 0;
}

std::int16_t sort(const char *ss, std::int32_t srpos) {
    if (intake_failed) return -2;
    std::size_t n = sbuf ? strnlen(ss, std::size_t(staglen) + 1) : 0;
    if (!sbuf || n > std::size_t(staglen) || static_cast<std::uint8_t>(ss[0]) == fillbyte) {
        sorterror = 10;
        intake_failed = true;
        return -2;
    }
    std::memcpy(stptr, ss, n);
    if (n < std::size_t(staglen)) stptr[n] = 0;
    lptr = stptr + staglen;
    vorn::put32(lptr, srpos);
    stptr += tagsize;
    ++sortcount;
    ++bufcount;
    if (bufcount == bufmax) {
        if (sbwrite() != 0) {
            intake_failed = true;
            return -2;
        }
        stptr = sbuf;
        bufcount = 0;
    }
    return 0;
}

std::int16_t sbwrite() {
    if (sbfflag == 0) {
        sorterror = 2;
        if (!open_work_file("SORT", sortfile, sfh)) return -2;
        sbfflag = 1;
        sbfptr = 0;
    }
    sort_entries(sbuf, bufcount);
    // A block written at the wrong offset would corrupt the run, so a failed seek counts too.
    sorterror = 3;
    if (dosio::seek(sfh, sbfptr) != sbfptr) return -2;
    if (dosio::write(sfh, sbuf, sbsize) != sbsize) return -2;
    ++sblocks;
    sbfptr += sbsize;
    zerobuf(sbuf, sbsize);
    return 0;
}

std::int16_t merge() {
    stptr = sbuf;
    if (sblocks == 0) {
        sort_entries(sbuf, bufcount);
        bufcount = 0;
        return initfetch() == 0 ? 0 : -2;
    }
    sorterror = 4;
    if (!open_work_file("MERGE", mergefile, mfh)) return -2;
    if (bufcount != 0 && sbwrite() != 0) return -2;
    zerobuf(sbuf, sbsize);

    buckets = sblocks;
    // In 32 bits: with enough blocks the slot area no longer fits a 16-bit size.
    std::uint32_t entries = std::uint32_t(buckets) * std::uint32_t(tagsize);
    std::uint32_t counts = std::uint32_t(buckets) * mcountsize;
    sorterror = 5;
    if (counts + entries + tagsize > sbsize) return -2;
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
    bktarea = static_cast<std::uint16_t>(area);
    heapbuf = heapbytes ? sbuf + area : nullptr;
    mrgbuf = sbuf + area + heapbytes;
    mbptr = mrgbuf;
    mbsize = static_cast<std::uint16_t>(sbsize - area - heapbytes);
    mbufmax = static_cast<std::uint16_t>(mbsize / tagsize);
    bufcount = 0;

    for (int b = 0; b < buckets; ++b) {
        vorn::put_u16(bucket_slot(b), 0);
        if (bktfill(static_cast<std::int16_t>(b)) != 0) return -2;
    }
    if (heapbuf) tree_set(0, tree_build(1));
    for (;;) {
        int cbucket = !heapbuf ? scan_heads() : tree_at(0) ? int(tree_at(0) / bktsize) : -1;
        if (cbucket < 0) break;
        std::uint8_t *slot = bucket_slot(cbucket);
        copy_entry(mbptr, head_of(slot, vorn::get_u16(slot)));
        mbptr += tagsize;
        if (bktfill(static_cast<std::int16_t>(cbucket)) != 0) return -2;
        if (heapbuf) tree_replay(cbucket, filled_head());
        if (++bufcount == mbufmax) {
            if (mbwrite(bufcount) != 0) return -2;
            mbptr = mrgbuf;
            bufcount = 0;
        }
    }
    if (mbwrite(bufcount) != 0) return -2;
    return initfetch() == 0 ? 0 : -2;
}

std::int16_t bktfill(std::int16_t bnum) {
    uptr = bucket_slot(bnum);
    std::uint16_t count = vorn::get_u16(uptr);
    if (count > bufmax) return 0;
    if (count == bufmax) {
        vorn::put_u16(uptr, static_cast<std::uint16_t>(bufmax + 1));
        return 0;
    }
    bktptr = head_of(uptr, count + 1u);
    if (count % bktwin == 0) {
        sorterror = 6;
        std::int32_t sbfpos = std::int32_t(bnum) * sbsize + std::int32_t(count) * tagsize;
        long want = long(std::min<unsigned>(bktwin, bufmax - count)) * tagsize;
        // One positioned read: the seek and the read of the window in a single call.
        if (dosio::pread(sfh, bktptr, std::size_t(want), sbfpos) != want) return -2;
    }
    vorn::put_u16(uptr, static_cast<std::uint16_t>(count + 1));
    return 0;
}

std::int16_t mbwrite(std::uint16_t tagcount) {
    sorterror = 7;
    long wsize = long(tagcount) * tagsize;
    if (wsize > 0 && dosio::write(mfh, mrgbuf, std::size_t(wsize)) != wsize) return -2;
    zerobuf(mrgbuf, mbsize);
    return 0;
}

std::int16_t initfetch() {
    fbsize = static_cast<std::uint16_t>(bufmax * tagsize);
    if (mfh != no_file) {
        sorterror = 9;
        if (dosio::seek(mfh, 0) != 0) return -2;
        if (fbread(next_load(0)) != 0) return -2;
    }
    stptr = sbuf;
    fetchcount = 0;
    bufcount = 0;
    close_work_file(sfh, sortfile);
    return 0;
}

// Callers ask for exactly the bytes the run still owes, so a short read means entries were
// lost and is a failure rather than an early end.
std::int16_t fbread(std::uint16_t rsize) {
    zerobuf(sbuf, sbsize);
    sorterror = 8;
    if (rsize > 0 && dosio::read(mfh, sbuf, rsize) != rsize) return -2;
    return 0;
}

std::int32_t fetch() {
    if (!sbuf || fetchcount == sortcount) return -1;
    std::size_t n = strnlen(reinterpret_cast<const char *>(stptr), std::size_t(staglen));
    std::memcpy(fetchtag, stptr, n);
    fetchtag[n] = 0;
    std::int32_t pos = vorn::get32(stptr + staglen);
    stptr += tagsize;
    ++fetchcount;
    ++bufcount;
    if (bufcount == bufmax) {
        if (fbread(next_load(fetchcount)) != 0) return -2;
        stptr = sbuf;
        bufcount = 0;
    }
    return pos;
}

void endsort() {
    std::free(sbuf);
    sbuf = nullptr;
    sbsize = 0;
    sortcount = 0;
    close_work_file(sfh, sortfile);
    close_work_file(mfh, mergefile);
    // Nothing of the ended run may be reached through a later fetch or sort.
    stptr = nullptr;
    fetchcount = 0;
    bufcount = 0;
    sblocks = 0;
    sbfflag = 0;
    heapbuf = nullptr;
    bktwin = 1;
    intake_failed = false;
}

} // namespace ssort
