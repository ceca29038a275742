// The course catalogue: a file of key length 9, record size 118 and 10,000 positions; the same
// keys and 118-byte values through GNU gdbm (no sync), phase by phase.
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include "dosio/dosio.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gdbm.h>
#include <optional>
#include <unistd.h>

namespace bench {

namespace {

constexpr int recsize = 118;
constexpr std::size_t stored = 5000;
constexpr std::int16_t fn = 1;

using record = std::array<char, recsize>;

struct data {
    std::vector<std::string> keys, absent;
    std::vector<record> recs;                // recs[i] belongs to keys[i]
    std::vector<std::size_t> order, reorder; // random orders of fetch and rewrite
};

data make_data() {
    data d;
    std::mt19937 rng(20261220);
    std::unordered_set<std::string> taken;
    d.keys = course_numbers(stored, rng, taken);
    d.absent = course_numbers(stored, rng, taken);
    for (std::size_t i = 0; i < stored; ++i) {
        record r{};
        std::snprintf(r.data(), r.size(), "%s|course %zu|", d.keys[i].c_str(), i);
        for (std::size_t j = std::strlen(r.data()); j < r.size(); ++j)
            r[j] = static_cast<char>('a' + (i + j) % 26);
        d.recs.push_back(r);
        d.order.push_back(i);
    }
    d.reorder = d.order;
    std::shuffle(d.order.begin(), d.order.end(), rng);
    std::shuffle(d.reorder.begin(), d.reorder.end(), rng);
    return d;
}

const char *const phase_names[] = {"store", "fetch", "absent", "scan", "rewrite", "close"};
constexpr int phases = 6;

struct side_result {
    double ms[phases] = {};
    io_counts io[phases];
    cpu_times cpu[phases];
    bool ok = true;
};

// Times the phases in turn; each returns false when its results are wrong.
side_result run_phases(const std::function<bool(int)> &phase) {
    side_result r;
    for (int p = 0; p < phases; ++p) {
        io_counts before = io_now();
        cpu_times cpu_before = cpu_now();
        double t = now_ms();
        bool ok = phase(p);
        r.ms[p] = now_ms() - t;
        cpu_times cpu_after = cpu_now();
        r.io[p] = io_since(before);
        r.cpu[p] = {cpu_after.user_ms - cpu_before.user_ms, cpu_after.sys_ms - cpu_before.sys_ms};
        if (!ok) {
            std::fprintf(stderr, "catalogue: phase %s gave a wrong result\n", phase_names[p]);
            r.ok = false;
            break;
        }
    }
    return r;
}

side_result run_engine(const data &d) {
    using namespace vorn;
    if (!make_keyed_file("CAT.vrn", 9, recsize, 10000) || vr_open(fn, "CAT") != 0) {
        std::fprintf(stderr, "catalogue: cannot make CAT.vrn\n");
        side_result failed;
        failed.ok = false;
        return failed;
    }
    record buf{};
    auto phase = [&](int p) {
        switch (p) {
        case 0:
            for (std::size_t i = 0; i < stored; ++i)
                if (write_key(fn, d.keys[i].c_str(), d.recs[i].data()) != 0) return false;
            return true;
        case 1:
            for (std::size_t i : d.order) {
                rec = -1;
                if (read_key(fn, d.keys[i].c_str(), buf.data()) != 0 || buf != d.recs[i])
                    return false;
            }
            return true;
        case 2:
            for (const std::string &k : d.absent) {
                rec = -1;
                if (read_key(fn, k.c_str(), buf.data()) != -2) return false;
            }
            return true;
        case 3: {
            std::size_t n = 0;
            rec = -1;
            while (read_seq(fn, buf.data()) == 0)
                ++n;
            return n == stored;
        }
        case 4:
            for (std::size_t i : d.reorder) {
                rec = -1;
                if (read_key(fn, d.keys[i].c_str(), buf.data()) != 0) return false;
                buf[recsize - 1] = 'R';
                if (write_upd(fn, buf.data()) != 0) return false;
            }
            return true;
        default:
            vr_close(fn);
            return true;
        }
    };
    side_result r = run_phases(phase);
    vr_close(fn);
    std::remove("CAT.vrn");
    return r;
}

side_result run_gdbm(const data &d) {
    std::remove("CAT.gdbm");
    GDBM_FILE db = nullptr;
    auto as_datum = [](const void *p, std::size_t n) {
        return datum{static_cast<char *>(const_cast<void *>(p)), static_cast<int>(n)};
    };
    auto phase = [&](int p) {
        switch (p) {
        case 0:
            // The open belongs to the store, as the engine's file exists before it is opened.
            db = gdbm_open("CAT.gdbm", 0, GDBM_NEWDB, 0600, nullptr);
            if (!db) return false;
            for (std::size_t i = 0; i < stored; ++i)
                if (gdbm_store(db, as_datum(d.keys[i].data(), d.keys[i].size()),
                               as_datum(d.recs[i].data(), recsize), GDBM_INSERT) != 0)
                    return false;
            return true;
        case 1:
            for (std::size_t i : d.order) {
                datum v = gdbm_fetch(db, as_datum(d.keys[i].data(), d.keys[i].size()));
                bool same = v.dptr && v.dsize == recsize &&
                            std::memcmp(v.dptr, d.recs[i].data(), recsize) == 0;
                std::free(v.dptr);
                if (!same) return false;
            }
            return true;
        case 2:
            for (const std::string &k : d.absent) {
                datum v = gdbm_fetch(db, as_datum(k.data(), k.size()));
                if (v.dptr) {
                    std::free(v.dptr);
                    return false;
                }
            }
            return true;
        case 3: {
            std::size_t n = 0;
            datum k = gdbm_firstkey(db);
            while (k.dptr) {
                datum v = gdbm_fetch(db, k);
                if (v.dptr) ++n;
                std::free(v.dptr);
                datum next = gdbm_nextkey(db, k);
                std::free(k.dptr);
                k = next;
            }
            return n == stored;
        }
        case 4:
            for (std::size_t i : d.reorder) {
                datum k = as_datum(d.keys[i].data(), d.keys[i].size());
                datum v = gdbm_fetch(db, k);
                if (!v.dptr || v.dsize != recsize) {
                    std::free(v.dptr);
                    return false;
                }
                v.dptr[recsize - 1] = 'R';
                int rc = gdbm_store(db, k, v, GDBM_REPLACE);
                std::free(v.dptr);
                if (rc != 0) return false;
            }
            return true;
        default: {
            int rc = gdbm_close(db);
            db = nullptr;
            return rc == 0;
        }
        }
    };
    side_result r = run_phases(phase);
    if (db) gdbm_close(db);
    std::remove("CAT.gdbm");
    return r;
}

// A hash block read by one positioned read through the platform layer (served from the page
// cache), against copying 1024 bytes from memory, in microseconds.
std::optional<row> block_cost(int reps) {
    constexpr int reads = 200000;
    const vorn::ft &f = vorn::ftbl[fn];
    auto offset = [&](int i) {
        return static_cast<std::int64_t>(vorn::header_area) +
               static_cast<std::int64_t>(i % f.hblocks) * vorn::hblock_size;
    };
    std::vector<char> index(static_cast<std::size_t>(f.hblocks) * vorn::hblock_size);
    if (dosio::pread(f.handle, index.data(), index.size(), vorn::header_area) !=
        static_cast<long>(index.size()))
        return std::nullopt;
    std::vector<double> by_pread, memory;
    char block[vorn::hblock_size];
    volatile char sink = 0;
    long failed = 0;
    for (int rep = 0; rep < reps; ++rep) {
        double t = now_ms();
        for (int i = 0; i < reads; ++i)
            if (dosio::pread(f.handle, block, sizeof block, offset(i)) != vorn::hblock_size)
                ++failed;
        by_pread.push_back((now_ms() - t) * 1000.0 / reads);
        t = now_ms();
        for (int i = 0; i < reads; ++i) {
            std::memcpy(block,
                        index.data() + static_cast<std::size_t>(i % f.hblocks) * vorn::hblock_size,
                        sizeof block);
            sink = sink + block[i % vorn::hblock_size];
        }
        memory.push_back((now_ms() - t) * 1000.0 / reads);
    }
    if (failed) {
        std::fprintf(stderr, "catalogue: %ld block reads failed\n", failed);
        return std::nullopt;
    }
    row r = ratio_row("one 1024-byte block by pread", by_pread, memory, 0, "report the ratio");
    r.unit = "us";
    r.note = "peer: 1024 bytes copied from memory";
    return r;
}

std::string per_op(const io_counts &c, double ops) {
    char s[64];
    std::snprintf(s, sizeof s, "%.2f reads + %.2f writes", static_cast<double>(c.syscr) / ops,
                  static_cast<double>(c.syscw) / ops);
    return s;
}

} // namespace

bool catalogue(const settings &s, std::vector<row> &rows) {
    const data d = make_data();
    std::vector<double> ours[phases], peer[phases];
    side_result last_ours, last_peer;
    bool ok = true;
    for (int rep = 0; rep < s.reps && ok; ++rep) {
        // Alternate which side goes first, so that neither always meets a warmer machine.
        if (rep % 2) last_peer = run_gdbm(d);
        last_ours = run_engine(d);
        if (rep % 2 == 0) last_peer = run_gdbm(d);
        ok = last_ours.ok && last_peer.ok;
        for (int p = 0; p < phases && ok; ++p) {
            ours[p].push_back(last_ours.ms[p]);
            peer[p].push_back(last_peer.ms[p]);
        }
    }
    if (!ok) return false;

    // How far lookups walk in the index as the store phase leaves it, and what one block of
    // the walk costs.
    walk_stats hit{}, miss{};
    std::optional<row> cost;
    if (make_keyed_file("CAT.vrn", 9, recsize, 10000) && vorn::vr_open(fn, "CAT") == 0) {
        for (std::size_t i = 0; i < stored; ++i)
            vorn::write_key(fn, d.keys[i].c_str(), d.recs[i].data());
        cost = block_cost(s.reps);
        vorn::vr_close(fn);
        hit = lookup_walks("CAT.vrn", d.keys);
        miss = lookup_walks("CAT.vrn", d.absent);
    }
    std::remove("CAT.vrn");

    for (int p = 0; p < phases; ++p) {
        row r = ratio_row(std::string("catalogue ") + phase_names[p], ours[p], peer[p], 1.0,
                          "<= 1.0 x gdbm");
        double ops = p == 5 ? 1.0 : static_cast<double>(stored);
        r.note = "system calls per " + std::string(p == 5 ? "close" : "operation") + ": ours " +
                 per_op(last_ours.io[p], ops) + "; gdbm " + per_op(last_peer.io[p], ops) +
                 "; cpu ours " + cpu_text(last_ours.cpu[p]) + ", gdbm " +
                 cpu_text(last_peer.cpu[p]);
        const walk_stats *w = p == 1 || p == 4 ? &hit : p == 2 ? &miss : nullptr;
        if (w) {
            char walk[128];
            std::snprintf(walk, sizeof walk,
                          "; blocks walked per lookup %.2f (max %d; home blocks %d of %d)", w->mean,
                          w->max, w->homes, w->hblocks);
            r.note += walk;
        }
        rows.push_back(r);
    }
    if (!cost) return false;
    rows.push_back(*cost);
    return true;
}

} // namespace bench
