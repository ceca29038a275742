#include "vorn/core.h"

#include "dosio/dosio.h"
#include "dosio/mapped.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool record_in_file(const ft &f, std::int32_t r) {
    return r >= 0 && r < f.records;
}

// The part of a block that lies past the file's end holds never-used slots.
void zero_past(char *block, long got) {
    if (got >= 0 && got < hblock_size)
        std::memset(block + got, 0, static_cast<std::size_t>(hblock_size - got));
}

// write_hblk's result and code, in one positioned call.
std::int16_t store_block(const ft &f, state &s, const char *block, std::int32_t blkno) {
    s.err = code::block_write_failed;
    long put = dosio::pwrite(f.handle, block, hblock_size, block_offset(blkno));
    return put == hblock_size ? static_cast<std::int16_t>(put) : result::failed;
}

// ---- the change counter ------------------------------------------------------------------

constexpr std::int64_t counter_end = change_counter_at + sizeof(std::uint64_t);

bool has_counter(const dosio::mapped_view &v) {
    return v.base && v.length >= counter_end;
}

std::atomic_ref<std::uint64_t> counter(const dosio::mapped_view &v) {
    return std::atomic_ref<std::uint64_t>(
        *reinterpret_cast<std::uint64_t *>(v.base + change_counter_at));
}

// The counter made odd before a writer's first byte goes in, inside a guard of the mapping.
std::uint64_t begin_change(const dosio::mapped_view &v) {
    const std::atomic_ref<std::uint64_t> c = counter(v);
    const std::uint64_t odd = c.load(std::memory_order_relaxed) | 1;
    c.store(odd, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return odd;
}

void end_change(const dosio::mapped_view &v, std::uint64_t odd) {
    counter(v).store(odd + 1, std::memory_order_release);
}

// A writer's change of the file's bytes in its turn, for the writes through the transfer
// services: the counter is odd while it lasts and has moved on when it ends. Without a mapping
// the counter is read and written by system calls, which the fault switch does not count, so
// that readers that map the file still see the change.
class change {
  public:
    explicit change(const ft &f) : f_(f), v_(dosio::view_of(f.handle)) {
        if (has_counter(v_) && v_.writable) {
            mapped_ = dosio::guarded(v_, [this] { odd_ = begin_change(v_); });
            return;
        }
        std::uint64_t c = 0;
        if (dosio::env().pread(f.handle, &c, sizeof c, change_counter_at) != sizeof c) return;
        odd_ = c | 1;
        written_ = dosio::env().pwrite(f.handle, &odd_, sizeof odd_, change_counter_at) ==
                   sizeof odd_;
    }
    ~change() {
        if (mapped_) {
            dosio::guarded(v_, [this] { end_change(v_, odd_); });
        } else if (written_) {
            const std::uint64_t even = odd_ + 1;
            dosio::env().pwrite(f_.handle, &even, sizeof even, change_counter_at);
        }
    }
    change(const change &) = delete;
    change &operator=(const change &) = delete;

  private:
    const ft &f_;
    const dosio::mapped_view v_;
    std::uint64_t odd_ = 0;
    bool mapped_ = false, written_ = false;
};

// ---- blocks and records, through the services or in place ---------------------------------

// Blocks visited one after another within one call (a probe walk, a scan) are read in runs of
// consecutive blocks, the run doubling from one block up to run_blocks, and handed to hbuf one
// by one. The fault switch is charged a seek and a read for every block handed over, exactly
// as a read_hblk per block would be, and hbuf ends up as read_hblk would leave it. Nothing
// stays between calls: every call starts a new walk.
class through_services {
  public:
    through_services(const ft &f, state &s) : f_(f), s_(s) {}

    // Block b, where the walk can still visit `limit` blocks from b on before it wraps or ends;
    // nullptr with code 8 when it cannot be read. The bytes past it in the run buffer are
    // readable, as the slot compare reads ahead.
    const char *block(std::int32_t b, std::int32_t limit) {
        s_.err = code::block_read_failed;
        if (count_ > 0 && b >= first_ && b < first_ + count_) {
            if (dosio::fault_due(dosio::op::seek) || dosio::fault_due(dosio::op::read))
                return nullptr;
        } else {
            std::int32_t n = std::max<std::int32_t>(1, std::min({ahead_, limit, run_blocks}));
            const std::size_t want = static_cast<std::size_t>(n) * hblock_size;
            long got = dosio::pread(f_.handle, s_.run, want, block_offset(b));
            if (got < 0) return nullptr;
            std::memset(s_.run + got, 0, want - static_cast<std::size_t>(got));
            first_ = b;
            count_ = n;
            ahead_ = std::min(ahead_ * 2, run_blocks);
        }
        const char *at = s_.run + static_cast<std::size_t>(b - first_) * hblock_size;
        if (b != in_hbuf_) {
            std::memcpy(s_.hbuf, at, hblock_size);
            in_hbuf_ = b;
        }
        return at;
    }

    // Record s.rec into out (read_xrec without its tests). A record that is not wholly inside
    // the file is not read: out keeps what it held.
    std::int16_t record(void *out) {
        char data[max_recsize];
        if (records(1, data) != result::ok) return result::failed;
        std::memcpy(out, data, static_cast<std::size_t>(f_.recsize));
        return result::ok;
    }

    // Records s.rec to s.rec + n - 1 into out in one read; out's bytes are undefined when one
    // of them is not wholly inside the file.
    std::int16_t records(int n, void *out) {
        const auto want = static_cast<std::size_t>(n) * static_cast<std::size_t>(f_.recsize);
        const long got = dosio::pread(f_.handle, out, want, record_offset(f_, s_.rec));
        if (got != static_cast<long>(want)) {
            s_.err = got < 0 && dosio::last_failure() == dosio::op::seek
                         ? code::record_seek_failed
                         : code::record_read_failed;
            return result::failed;
        }
        return result::ok;
    }

    // 0 when the file still has its signature; else the failure's code.
    std::int16_t signature(std::int16_t failure) const {
        char sig[sizeof file_signature];
        const long got = dosio::env().pread(f_.handle, sig, sizeof sig, 0);
        if (got < 0) return failure;
        if (got != static_cast<long>(sizeof sig) || std::memcmp(sig, file_signature, sizeof sig))
            return code::file_replaced;
        return 0;
    }

    void finish() {}

  private:
    const ft &f_;
    state &s_;
    std::int32_t first_ = 0, count_ = 0, ahead_ = 1, in_hbuf_ = -1;
};

// The same straight from the mapping, which covers the whole file: run inside a guard, with
// s.stage naming the code a vanished page gives. hbuf gets the block visited last at the end
// (for the DOS interface only).
class in_place {
  public:
    in_place(const ft &f, state &s, const char *base) : f_(f), s_(s), base_(base) {}

    const char *block(std::int32_t b, std::int32_t) {
        s_.err = code::block_read_failed;
        s_.stage = code::block_read_failed;
        return last_ = base_ + block_offset(b);
    }

    std::int16_t record(void *out) { return records(1, out); }

    std::int16_t records(int n, void *out) {
        s_.stage = code::record_read_failed;
        std::memcpy(out, base_ + record_offset(f_, s_.rec),
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(f_.recsize));
        return result::ok;
    }

    std::int16_t signature(std::int16_t) const {
        return std::memcmp(base_, file_signature, sizeof file_signature) ? code::file_replaced
                                                                         : 0;
    }

    void finish() {
        if (last_ && s_.fill_hbuf) std::memcpy(s_.hbuf, last_, hblock_size);
    }

  private:
    const ft &f_;
    state &s_;
    const char *base_;
    const char *last_ = nullptr;
};

// ---- the slot compare ----------------------------------------------------------------------

// The key a walk looks for (len characters, no NUL among them), set up for comparing a slot
// at a time: the key and its terminator must match the slot's first len + 1 bytes, so a key
// that does not fit a slot matches none.
struct key_probe {
    key_probe(const ft &f, const char *key, std::size_t length)
        : k(key), len(length), fits(length < static_cast<std::size_t>(f.keysize)),
          home(khash({key, length}, f.hblocks)) {
#if defined(__SSE2__)
        char head_bytes[16] = {};
        std::memcpy(head_bytes, k, std::min<std::size_t>(len, 16));
        head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(head_bytes));
        // A mask bit that no compare sets when the key cannot match.
        need = !fits ? 0x10000u : len < 16 ? (1u << (len + 1)) - 1 : 0xFFFFu;
#endif
    }
    const char *k;
    std::size_t len;
    bool fits;
    std::int32_t home; // the key's home block
#if defined(__SSE2__)
    __m128i head;  // the key's first 16 bytes, its terminator and zeros after it
    unsigned need; // the bytes of head that decide
#endif
};

#if defined(__SSE2__)
// Which bytes of a block begin one of its kpb slots, 16 at a time (bit i of starts[c] is byte
// 16 x c + i) and 32 at a time (wide). Made again when a file of another geometry comes along.
struct slot_starts {
    int keysize = 0, kpb = 0;
    std::uint16_t starts[hblock_size / 16] = {};
    std::uint32_t wide[hblock_size / 32] = {};
};

const slot_starts &starts_of(const ft &f) {
    thread_local slot_starts made;
    if (made.keysize != f.keysize || made.kpb != f.kpb) {
        made = {};
        made.keysize = f.keysize;
        made.kpb = f.kpb;
        for (int n = 0; n < f.kpb; ++n) {
            const int at = n * f.keysize;
            made.starts[at / 16] = static_cast<std::uint16_t>(made.starts[at / 16] | 1u << (at % 16));
            made.wide[at / 32] |= 1u << (at % 32);
        }
    }
    return made;
}
#endif

// True when the slot holds the key (reads 16 bytes from the slot's start).
bool slot_holds(const char *slot, const key_probe &p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(slot));
    const auto eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, p.head)));
    return (eq & p.need) == p.need &&
           (p.len < 16 || (slot[p.len] == '\0' && std::memcmp(slot + 16, p.k + 16, p.len - 16) == 0));
#else
    return p.fits && slot[0] == p.k[0] && slot[p.len] == '\0' && std::memcmp(slot, p.k, p.len) == 0;
#endif
}

#if defined(__SSE2__)
// The slot at byte `at` of a block when it holds the key (hit true) or is never used (hit
// false): its number, else -1.
int slot_found(const ft &f, const char *block, int at, const key_probe &p, bool &hit) {
    const char *slot = block + at;
    if (slot[0] == slot_never_used) {
        hit = false;
        return at / f.keysize;
    }
    if (slot_holds(slot, p)) {
        hit = true;
        return at / f.keysize;
    }
    return -1;
}
#endif

#if defined(__SSE2__) && defined(__x86_64__)
// find_slot 32 bytes at a time, where the processor has the wide compares.
__attribute__((target("avx2"))) int find_slot_wide(const ft &f, const char *block, int n,
                                                   const key_probe &p, bool &hit) {
    const std::uint32_t *starts = starts_of(f).wide;
    const __m256i first = _mm256_set1_epi8(p.k[0]), zero = _mm256_setzero_si256();
    const int from = n * f.keysize;
    std::uint32_t skip = (1u << (from % 32)) - 1; // slots before n in the first chunk
    for (int c = from / 32; c < hblock_size / 32; ++c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * c));
        auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(v, zero))));
        m &= starts[c] & ~skip;
        skip = 0;
        for (; m != 0; m &= m - 1)
            if (const int found = slot_found(f, block, 32 * c + __builtin_ctz(m), p, hit);
                found >= 0)
                return found;
    }
    return f.kpb;
}

bool wide_compares() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// find_slot 16 bytes at a time where SSE2 is, else slot by slot.
int find_slot_narrow(const ft &f, const char *block, int n, const key_probe &p, bool &hit) {
#if defined(__SSE2__)
    const std::uint16_t *starts = starts_of(f).starts;
    const __m128i first = _mm_set1_epi8(p.k[0]), zero = _mm_setzero_si128();
    const int from = n * f.keysize;
    unsigned skip = (1u << (from % 16)) - 1; // slots before n in the first chunk
    for (int c = from / 16; c < hblock_size / 16; ++c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * c));
        auto m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, zero))));
        m &= starts[c] & ~skip;
        skip = 0;
        for (; m != 0; m &= m - 1)
            if (const int found = slot_found(f, block, 16 * c + __builtin_ctz(m), p, hit);
                found >= 0)
                return found;
    }
    return f.kpb;
#else
    for (; n < f.kpb; ++n) {
        const char *slot = block + n * f.keysize;
        if (slot_holds(slot, p)) {
            hit = true;
            return n;
        }
        if (slot[0] == slot_never_used) {
            hit = false;
            return n;
        }
    }
    return n;
#endif
}

// The first slot of the block from n on that holds the key (hit true) or is never used (hit
// false); kpb when the rest of the block has neither. The block is searched 32 or 16 bytes at
// a time for slot starts that are the key's first byte or a zero; only those slots are
// compared. The compare reads up to 16 bytes from a slot's start, which may run past the
// block: callers keep those bytes readable.
int find_slot(const ft &f, const char *block, int n, const key_probe &p, bool &hit) {
#if defined(__SSE2__) && defined(__x86_64__)
    if (wide_compares()) return find_slot_wide(f, block, n, p, hit);
#endif
    return find_slot_narrow(f, block, n, p, hit);
}

// Blocks a probe walk that began at `start` can still visit from b before it is back there.
std::int32_t walk_limit(std::int32_t b, std::int32_t start, std::int32_t hblocks) {
    return b >= start ? hblocks - b : start - b;
}

// ---- the operations, over either source ----------------------------------------------------

template <class Source>
std::int16_t lookup(const ft &f, state &s, Source &src, const key_probe &p, void *out) {
    std::int32_t hblk;
    if (s.rec < 0) {
        hblk = p.home;
        s.rec = hblk * f.kpb;
    } else {
        // rec is shared by all slots of the DOS interface, so it may come from a larger file:
        // wrap it as well (compared before the step, which could overflow at the top).
        s.rec = s.rec >= f.records - 1 ? 0 : s.rec + 1;
        hblk = s.rec / f.kpb;
    }
    const std::int32_t start = hblk;
    const char *blk = src.block(hblk, walk_limit(hblk, start, f.hblocks));
    if (!blk) return result::failed;
    int n = static_cast<int>(s.rec - hblk * f.kpb);
    for (;;) {
        bool hit = false;
        const int at = find_slot(f, blk, n, p, hit);
        s.rec += at - n;
        if (at < f.kpb) {
            if (!hit) return result::not_found;
            std::memcpy(s.key, p.k, p.len);
            s.key[p.len] = '\0';
            return src.record(out);
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return result::not_found;
        blk = src.block(hblk, walk_limit(hblk, start, f.hblocks));
        if (!blk) return result::failed;
        s.rec = hblk * f.kpb;
        n = 0;
    }
}

template <class Source> std::int16_t next_live(const ft &f, state &s, Source &src, void *out) {
    for (;;) {
        if (s.rec >= f.records - 1) return result::end_of_scan;
        ++s.rec;
        std::int32_t hblk = s.rec / f.kpb;
        const char *blk = src.block(hblk, f.hblocks - hblk);
        if (!blk) return result::failed;
        const char *slot = blk + (s.rec - hblk * f.kpb) * f.keysize;
        if (slot[0] == slot_deleted) continue;
        if (slot[0] == slot_never_used) {
            if (hblk + 1 >= f.hblocks) return result::end_of_scan;
            s.rec = (hblk + 1) * f.kpb - 1;
            continue;
        }
        copy_text(s.key, slot, static_cast<std::size_t>(f.keysize));
        return src.record(out);
    }
}

template <class Source> std::int16_t record_and_key(const ft &f, state &s, Source &src, void *out) {
    if (src.record(out) == result::failed) return result::failed;
    const std::int32_t hblk = s.rec / f.kpb;
    const char *blk = src.block(hblk, 1);
    if (!blk) return result::failed;
    copy_text(s.key, blk + (s.rec - hblk * f.kpb) * f.keysize,
              static_cast<std::size_t>(f.keysize));
    return result::ok;
}

// ---- whole reads ---------------------------------------------------------------------------

// Attempts before a reader waits for the writers under the shared lock.
constexpr int read_tries = 64;

void back_off(int attempt) {
    if (attempt < 8) {
#if defined(__SSE2__)
        _mm_pause();
#endif
        return;
    }
    std::this_thread::yield();
}

// Runs op (on a source, after the signature test) so that what it reads is whole. Inside a
// turn of its own the file stays as it is. Where the file is mapped, the attempt lies between
// two equal even readings of the change counter (no writer changed anything meanwhile), or is
// made again; after read_tries attempts, and without a mapping, it runs under the shared lock,
// so a writer that died in the middle of a change (or a counter of odd content) never holds a
// reader up. `failure`: the code when the lock cannot be had.
template <class Op> std::int16_t whole(const ft &f, state &s, std::int16_t failure, Op &&op) {
    const dosio::mapped_view v = dosio::view_of(f.handle);
    const bool place = v.base && v.length >= file_length(f) && dosio::faults_idle();
    const std::int32_t entry = s.rec;
    auto attempt = [&](auto &src) -> std::int16_t {
        s.rec = entry;
        if (const std::int16_t c = src.signature(failure); c != 0) {
            s.err = c;
            return result::failed;
        }
        const std::int16_t rc = op(src);
        src.finish();
        return rc;
    };
    std::int16_t rc = result::failed;
    bool settled = false;
    // In place, the attempts and the counter around them run under one guard: a vanished page
    // fails the step that met it.
    auto in_place_attempts = [&](bool retry) {
        const bool ok = dosio::guarded(v, [&] {
            for (int t = 0; t < read_tries; ++t) {
                if (t > 0) back_off(t);
                const std::uint64_t before =
                    retry ? counter(v).load(std::memory_order_acquire) : 0;
                if (before & 1) continue;
                in_place src(f, s, v.base);
                rc = attempt(src);
                if (!retry) return;
                std::atomic_thread_fence(std::memory_order_acquire);
                if (counter(v).load(std::memory_order_relaxed) == before) {
                    settled = true;
                    return;
                }
            }
        });
        if (!ok) {
            s.err = s.stage;
            rc = result::failed;
            settled = true;
        }
    };
    auto through = [&] {
        through_services src(f, s);
        rc = attempt(src);
    };
    if (s.locked) {
        // The file is this state's own until its turn ends.
        if (place)
            in_place_attempts(false);
        else
            through();
        return rc;
    }
    if (place) {
        in_place_attempts(true);
    } else if (has_counter(v)) {
        for (int t = 0; t < read_tries && !settled; ++t) {
            if (t > 0) back_off(t);
            std::uint64_t before = 1, after = 0;
            if (!dosio::guarded(v, [&] { before = counter(v).load(std::memory_order_acquire); }))
                break;
            if (before & 1) continue;
            through();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (!dosio::guarded(v, [&] { after = counter(v).load(std::memory_order_relaxed); }))
                break;
            settled = after == before;
        }
    }
    if (settled) return rc;
    if (dosio::writers_lock_held_here(f.handle)) {
        // This thread's own turn, through another handle of the file: nobody else writes.
        if (place)
            in_place_attempts(false);
        else
            through();
        return rc;
    }
    // Waits for the writers: their turn ends, or their process does.
    if (dosio::lock_shared(f.handle) != 0) {
        s.err = failure;
        return result::failed;
    }
    if (place)
        in_place_attempts(false);
    else
        through();
    dosio::unlock(f.handle);
    return rc;
}

// ---- stores in place ------------------------------------------------------------------------

// write_key's walk from the key's home block and writes straight in the mapping (inside a
// guard, in the writer's turn).
std::int16_t store_in_place(const ft &f, state &s, const dosio::mapped_view &v, const char *k,
                            std::size_t len, std::int32_t home, const void *buffer) {
    std::int32_t hblk = home;
    const std::int32_t start = hblk;
    s.rec = hblk * f.kpb;
    for (;;) {
        s.err = code::block_read_failed;
        s.stage = code::block_read_failed;
        char *blk = v.base + block_offset(hblk);
        for (int n = 0; n < f.kpb; ++n, ++s.rec) {
            char *slot = blk + n * f.keysize;
            if (slot_live(slot[0])) continue;
            s.stage = code::record_write_failed;
            const std::uint64_t odd = begin_change(v);
            std::memcpy(v.base + record_offset(f, s.rec), buffer,
                        static_cast<std::size_t>(f.recsize));
            s.err = code::block_write_failed;
            s.stage = code::block_write_failed;
            std::memcpy(slot, k, len);
            slot[len] = '\0';
            end_change(v, odd);
            if (s.fill_hbuf) std::memcpy(s.hbuf, blk, hblock_size);
            return result::ok;
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) {
            if (s.fill_hbuf) std::memcpy(s.hbuf, blk, hblock_size);
            return result::index_full;
        }
        s.rec = hblk * f.kpb;
    }
}

// The mapping of f when writes may go straight into it: it covers the whole file, may be
// written, and no fault is armed that the writes would have to meet.
dosio::mapped_view writable_place(const ft &f) {
    const dosio::mapped_view v = dosio::view_of(f.handle);
    return v.writable && v.length >= file_length(f) && dosio::faults_idle() ? v
                                                                           : dosio::mapped_view{};
}

// write_rec's transfer, without its tests and turn.
std::int16_t put_record(const ft &f, state &s, const void *buffer) {
    long put = dosio::pwrite(f.handle, buffer, static_cast<std::size_t>(f.recsize),
                             record_offset(f, s.rec));
    if (put != f.recsize) {
        s.err = put < 0 && dosio::last_failure() == dosio::op::seek ? code::record_seek_failed
                                                                    : code::record_write_failed;
        return result::failed;
    }
    return result::ok;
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
    if (decode_header(head, dosio::read(h, head, fildef_size), fd) != header_state::whole)
        return false;
    f = table_entry(h, fd);
    return true;
}

std::int16_t write_key(const ft &f, state &s, const char *keyarg, std::size_t len,
                       const void *buffer) {
    const std::int32_t home = khash({keyarg, len}, f.hblocks);
    if (!key_storable_home(f, {keyarg, len}, home)) {
        s.err = code::key_too_long;
        return result::failed;
    }
    const write_turn turn(f, s, code::block_read_failed);
    if (!turn.ok()) return result::failed;
    if (const dosio::mapped_view v = writable_place(f); v.base) {
        std::int16_t rc = result::failed;
        if (!dosio::guarded(v, [&] { rc = store_in_place(f, s, v, keyarg, len, home, buffer); })) {
            s.err = s.stage;
            return result::failed;
        }
        return rc;
    }
    std::int32_t hblk = home;
    const std::int32_t start = hblk;
    through_services walk(f, s);
    if (!walk.block(hblk, walk_limit(hblk, start, f.hblocks))) return result::failed;
    s.rec = hblk * f.kpb;
    for (;;) {
        for (int n = 0; n < f.kpb; ++n, ++s.rec) {
            char *slot = s.hbuf + n * f.keysize;
            if (slot_live(slot[0])) continue;
            const change writing(f);
            if (put_record(f, s, buffer) == -1) return result::failed;
            std::memcpy(slot, keyarg, len);
            slot[len] = '\0';
            return store_block(f, s, s.hbuf, hblk) == -1 ? result::failed : result::ok;
        }
        if (++hblk == f.hblocks) hblk = 0;
        if (hblk == start) return result::index_full;
        if (!walk.block(hblk, walk_limit(hblk, start, f.hblocks))) return result::failed;
        s.rec = hblk * f.kpb;
    }
}

std::int16_t read_key(const ft &f, state &s, const char *keyarg, std::size_t len, void *buffer) {
    const key_probe probe(f, keyarg, len);
    if (!key_holdable_home({keyarg, len}, probe.home)) return result::not_found;
    return whole(f, s, code::block_read_failed, [&](auto &src) {
        s.key[0] = '\0';
        return lookup(f, s, src, probe, buffer);
    });
}

std::int16_t read_xrec(const ft &f, state &s, void *buffer) {
    if (!record_in_file(f, s.rec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    return whole(f, s, code::record_read_failed, [&](auto &src) { return src.record(buffer); });
}

std::int16_t read_rec(const ft &f, state &s, void *buffer) {
    if (!record_in_file(f, s.rec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    return whole(f, s, code::record_read_failed,
                 [&](auto &src) { return record_and_key(f, s, src, buffer); });
}

std::int16_t write_rec(const ft &f, state &s, const void *buffer) {
    if (!record_in_file(f, s.rec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    const write_turn turn(f, s, code::record_write_failed);
    if (!turn.ok()) return result::failed;
    if (const dosio::mapped_view v = writable_place(f); v.base) {
        if (!dosio::guarded(v, [&] {
                const std::uint64_t odd = begin_change(v);
                std::memcpy(v.base + record_offset(f, s.rec), buffer,
                            static_cast<std::size_t>(f.recsize));
                end_change(v, odd);
            })) {
            s.err = code::record_write_failed;
            return result::failed;
        }
        return result::ok;
    }
    const change writing(f);
    return put_record(f, s, buffer);
}

std::int16_t rdelete(const ft &f, state &s, std::int32_t delrec) {
    if (!record_in_file(f, delrec)) {
        s.err = code::record_out_of_range;
        return result::failed;
    }
    s.rec = delrec;
    const write_turn turn(f, s, code::block_read_failed);
    if (!turn.ok()) return result::failed;
    const std::int32_t hblk = delrec / f.kpb;
    const std::size_t at = static_cast<std::size_t>(delrec - hblk * f.kpb) * f.keysize;
    if (const dosio::mapped_view v = writable_place(f); v.base) {
        s.stage = code::block_write_failed;
        if (!dosio::guarded(v, [&] {
                char *blk = v.base + block_offset(hblk);
                const std::uint64_t odd = begin_change(v);
                blk[at] = slot_deleted;
                end_change(v, odd);
                if (s.fill_hbuf) std::memcpy(s.hbuf, blk, hblock_size);
            })) {
            s.err = code::block_write_failed;
            return result::failed;
        }
        s.err = code::block_write_failed;
        return result::ok;
    }
    if (read_block(f, s, hblk) == -1) return result::failed;
    s.hbuf[at] = slot_deleted;
    const change writing(f);
    return store_block(f, s, s.hbuf, hblk) == -1 ? result::failed : result::ok;
}

std::int16_t read_seq(const ft &f, state &s, void *buffer) {
    s.key[0] = '\0';
    if (s.rec < -1) s.rec = -1;
    return whole(f, s, code::block_read_failed, [&](auto &src) {
        s.key[0] = '\0';
        return next_live(f, s, src, buffer);
    });
}

int find_slot_by(int width, const ft &f, const char *block, int n, std::string_view key,
                 bool &hit) {
    const key_probe p(f, key.data(), key.size());
#if defined(__SSE2__) && defined(__x86_64__)
    if (width == 32 && wide_compares()) return find_slot_wide(f, block, n, p, hit);
#endif
    return find_slot_narrow(f, block, n, p, hit);
}

int copy_block(const ft &f, state &s, std::int32_t b, char *index, char *data) {
    int slots = 0;
    const std::int16_t rc = whole(f, s, code::block_read_failed, [&](auto &src) -> std::int16_t {
        slots = 0;
        const char *blk = src.block(b, f.hblocks - b);
        if (!blk) return result::failed;
        std::memcpy(index, blk, hblock_size);
        for (int n = 0; n < f.kpb && index[n * f.keysize] != slot_never_used; ++n)
            if (index[n * f.keysize] != slot_deleted) slots = n + 1;
        if (slots == 0) return result::ok;
        s.rec = b * f.kpb;
        return src.records(slots, data);
    });
    return rc == result::ok ? slots : -1;
}

} // namespace vorn::core
