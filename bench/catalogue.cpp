// The course catalogue: files of key length 9 and record size 118, the engine against GNU gdbm,
// tkrzw's HashDBM, LMDB and Kyoto Cabinet's HashDB (none of them syncing), phase by phase: the
// goal catalogue of 10,098 positions with 5,000 keys, and a larger one of 60,078 positions with
// 50,000 keys as a report.
#include "bench/catalogue.h"
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include "dosio/dosio.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace bench {

const char *const phase_names[phases] = {"store", "fetch", "absent", "scan", "rewrite", "close"};

side_result run_phases(const char *side, const std::function<bool(phase)> &run) {
    side_result r;
    for (int p = 0; p < phases; ++p) {
        io_counts before = io_now();
        cpu_times cpu_before = cpu_now();
        double t = now_ms();
        bool ok = run(static_cast<phase>(p));
        r.ms[p] = now_ms() - t;
        cpu_times cpu_after = cpu_now();
        r.io[p] = io_since(before);
        r.cpu[p] = {cpu_after.user_ms - cpu_before.user_ms, cpu_after.sys_ms - cpu_before.sys_ms};
        if (!ok) {
            std::fprintf(stderr, "catalogue: %s: phase %s gave a wrong result\n", side,
                         phase_names[p]);
            r.ok = false;
            break;
        }
    }
    return r;
}

namespace {

constexpr std::int16_t fn = 1;

catalogue_data make_data(const std::string &title, std::size_t stored, long count,
                         std::uint32_t seed) {
    catalogue_data d;
    d.title = title;
    d.count = count;
    std::mt19937 rng(seed);
    std::unordered_set<std::string> taken;
    d.keys = course_numbers(stored, rng, taken);
    d.absent = course_numbers(stored, rng, taken);
    for (std::size_t i = 0; i < stored; ++i) {
        cat_record r{};
        std::snprintf(r.data(), r.size(), "%s|course %zu|", d.keys[i].c_str(), i);
        for (std::size_t j = std::strlen(r.data()); j < r.size(); ++j)
            r[j] = static_cast<char>('a' + (i + j) % 26);
        d.recs.push_back(r);
        d.order.push_back(i);
        d.scan_sum += fingerprint(r.data());
    }
    d.reorder = d.order;
    std::shuffle(d.order.begin(), d.order.end(), rng);
    std::shuffle(d.reorder.begin(), d.reorder.end(), rng);
    return d;
}

// A hash block read by one positioned read through the platform layer (a copy from the mapping
// where the file is mapped, else a system call served from the page cache), against copying
// 1024 bytes from memory, in microseconds.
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
    row r = ratio_row("one 1024-byte block by pread", by_pread, memory, 0, "report the ratio",
                      "memcpy");
    r.unit = "us";
    r.note = "peer: 1024 bytes copied from memory";
    return r;
}

// What the writers' lock costs: one lock and unlock pair on the open catalogue file, against
// the whole of one store as the store phase measured it, in microseconds.
std::optional<row> lock_cost(int reps, double store_us) {
    constexpr int pairs = 100000;
    const int h = vorn::ftbl[fn].handle;
    std::vector<double> by_pair;
    for (int rep = 0; rep < reps; ++rep) {
        double t = now_ms();
        for (int i = 0; i < pairs; ++i)
            if (dosio::lock(h) != 0 || dosio::unlock(h) != 0) {
                std::fprintf(stderr, "catalogue: the lock failed\n");
                return std::nullopt;
            }
        by_pair.push_back((now_ms() - t) * 1000.0 / pairs);
    }
    row r = ratio_row("writers' lock: lock + unlock", by_pair, {store_us}, 0, "report the ratio",
                      "one store");
    r.unit = "us";
    r.note = "an exclusive open-file-description lock taken and released, against one store of "
             "the catalogue's store phase (median); the ratio is the lock's share of a store";
    return r;
}

struct peer_side {
    const char *name;
    side_result (*run)(const catalogue_data &);
    double max_ratio; // the goal for the catalogue's phases from store to rewrite
};

const peer_side peer_sides[] = {
    {"gdbm", run_gdbm, 0.75},
    {"tkrzw HashDBM", run_tkrzw, 1.0},
    {"LMDB", run_lmdb, 1.0},
    {"Kyoto HashDB", run_kyoto, 1.0},
};
constexpr int peer_count = sizeof peer_sides / sizeof peer_sides[0];

std::string per_op(const side_result &r, int p, double ops) {
    char s[64];
    std::snprintf(s, sizeof s, "%.2f r + %.2f w", static_cast<double>(r.io[p].syscr) / ops,
                  static_cast<double>(r.io[p].syscw) / ops);
    return s;
}

std::string cpu_short(const side_result &r, int p) {
    char s[48];
    std::snprintf(s, sizeof s, "%.0f + %.0f ms", r.cpu[p].user_ms, r.cpu[p].sys_ms);
    return s;
}

// All sides over the same data, the starting side rotating from one repetition to the next so
// that none always meets a warmer machine; one row per phase. The goals hold only for the
// goal catalogue (`with_goals`); the larger one is reported.
bool run_catalogue(const settings &s, const catalogue_data &d, bool with_goals,
                   std::vector<row> &rows, double &store_us) {
    constexpr int sides = peer_count + 1;
    std::vector<double> ms[sides][phases];
    side_result last[sides];
    for (int rep = 0; rep < s.reps; ++rep) {
        for (int k = 0; k < sides; ++k) {
            int side = (rep + k) % sides;
            last[side] = side == 0 ? run_engine(d) : peer_sides[side - 1].run(d);
            if (!last[side].ok) return false;
            for (int p = 0; p < phases; ++p)
                ms[side][p].push_back(last[side].ms[p]);
        }
    }
    const double stored = static_cast<double>(d.keys.size());
    store_us = median(ms[0][store]) * 1000.0 / stored;

    walk_stats hit{}, miss{};
    if (make_keyed_file("CAT.vrn", 9, cat_recsize, d.count) && vorn::vr_open(fn, "CAT") == 0) {
        for (std::size_t i = 0; i < d.keys.size(); ++i)
            vorn::write_key(fn, d.keys[i].c_str(), d.recs[i].data());
        vorn::vr_close(fn);
        hit = lookup_walks("CAT.vrn", d.keys);
        miss = lookup_walks("CAT.vrn", d.absent);
    }
    std::remove("CAT.vrn");

    std::string goal = "<= 0.75 x gdbm; faster than tkrzw HashDBM, LMDB and Kyoto HashDB";
    for (int p = 0; p < phases; ++p) {
        bool goals = with_goals && p != close;
        row r;
        r.workload = d.title + " " + phase_names[p];
        r.ours = median(ms[0][p]);
        for (int k = 0; k < peer_count; ++k)
            r.peers.push_back(
                {peer_sides[k].name, median(ms[k + 1][p]), goals ? peer_sides[k].max_ratio : 0});
        r.goal = goals ? goal : "report the ratios";
        double ops = p == close ? 1.0 : stored;
        r.note = std::string("calls per ") + (p == close ? "close" : "operation") + ": ours " +
                 per_op(last[0], p, ops);
        for (int k = 0; k < peer_count; ++k)
            r.note += std::string(", ") + peer_sides[k].name + " " + per_op(last[k + 1], p, ops);
        r.note += "; cpu user + sys: ours " + cpu_short(last[0], p);
        for (int k = 0; k < peer_count; ++k)
            r.note += std::string(", ") + peer_sides[k].name + " " + cpu_short(last[k + 1], p);
        const walk_stats *w = p == fetch || p == rewrite ? &hit : p == absent ? &miss : nullptr;
        if (w) {
            char walk[128];
            std::snprintf(walk, sizeof walk,
                          "; blocks walked per lookup %.2f (max %d; home blocks %d of %d)", w->mean,
                          w->max, w->homes, w->hblocks);
            r.note += walk;
        }
        rows.push_back(r);
    }
    return true;
}

// The File path against the DOS path on the same data, the two sides alternating which goes
// first; one row per phase.
bool file_rows(const settings &s, const catalogue_data &d, std::vector<row> &rows) {
    std::vector<double> file_ms[phases], dos_ms[phases];
    for (int rep = 0; rep < s.reps; ++rep) {
        side_result a = rep % 2 ? run_engine(d) : run_file(d);
        side_result b = rep % 2 ? run_file(d) : run_engine(d);
        const side_result &file = rep % 2 ? b : a, &dos = rep % 2 ? a : b;
        if (!file.ok || !dos.ok) return false;
        for (int p = 0; p < phases; ++p) {
            file_ms[p].push_back(file.ms[p]);
            dos_ms[p].push_back(dos.ms[p]);
        }
    }
    for (int p = 0; p < phases; ++p) {
        const bool goal = p != close;
        row r = ratio_row(d.title + " " + phase_names[p] + " by vorn::File", file_ms[p], dos_ms[p],
                          goal ? 1.1 : 0, goal ? "<= 1.1 x the DOS interface" : "report the ratio",
                          "DOS interface");
        r.note = "the same phase through vorn::File (find, insert, write, records()) and through "
                 "read_key, write_key, write_upd, read_seq";
        rows.push_back(r);
    }
    return true;
}

} // namespace

side_result run_engine(const catalogue_data &d) {
    using namespace vorn;
    if (!make_keyed_file("CAT.vrn", 9, cat_recsize, d.count) || vr_open(fn, "CAT") != 0) {
        std::fprintf(stderr, "catalogue: cannot make CAT.vrn\n");
        side_result failed;
        failed.ok = false;
        return failed;
    }
    cat_record buf{};
    auto run = [&](phase p) {
        switch (p) {
        case store:
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (write_key(fn, d.keys[i].c_str(), d.recs[i].data()) != 0) return false;
            return true;
        case fetch:
            for (std::size_t i : d.order) {
                rec = -1;
                if (read_key(fn, d.keys[i].c_str(), buf.data()) != 0 || buf != d.recs[i])
                    return false;
            }
            return true;
        case absent:
            for (const std::string &k : d.absent) {
                rec = -1;
                if (read_key(fn, k.c_str(), buf.data()) != -2) return false;
            }
            return true;
        case scan: {
            std::size_t n = 0;
            std::uint64_t sum = 0;
            rec = -1;
            while (read_seq(fn, buf.data()) == 0) {
                ++n;
                sum += fingerprint(buf.data());
            }
            return n == d.keys.size() && sum == d.scan_sum;
        }
        case rewrite:
            for (std::size_t i : d.reorder) {
                rec = -1;
                if (read_key(fn, d.keys[i].c_str(), buf.data()) != 0 || buf != d.recs[i])
                    return false;
                buf[cat_recsize - 1] = rewritten;
                if (write_upd(fn, buf.data()) != 0) return false;
            }
            return true;
        default:
            vr_close(fn);
            return true;
        }
    };
    side_result r = run_phases("engine", run);
    vr_close(fn);
    std::remove("CAT.vrn");
    return r;
}

bool catalogue(const settings &s, std::vector<row> &rows) {
    // 5,000 keys in 10,098 positions (99 blocks); 50,000 in 60,078 (589 blocks).
    const catalogue_data goal_set = make_data("catalogue", 5000, 10000, 20261220);
    const catalogue_data large_set = make_data("catalogue 50,000", 50000, 60000, 20261221);
    double store_us = 0, large_store_us = 0;
    if (!run_catalogue(s, goal_set, true, rows, store_us)) return false;

    // The block and lock costs on the goal catalogue's file as its store phase leaves it.
    std::optional<row> block, lock;
    if (make_keyed_file("CAT.vrn", 9, cat_recsize, goal_set.count) &&
        vorn::vr_open(fn, "CAT") == 0) {
        for (std::size_t i = 0; i < goal_set.keys.size(); ++i)
            vorn::write_key(fn, goal_set.keys[i].c_str(), goal_set.recs[i].data());
        block = block_cost(s.reps);
        lock = lock_cost(s.reps, store_us);
        vorn::vr_close(fn);
    }
    std::remove("CAT.vrn");
    if (!block || !lock) return false;
    rows.push_back(*block);
    rows.push_back(*lock);
    if (!file_rows(s, goal_set, rows)) return false;
    return run_catalogue(s, large_set, false, rows, large_store_us);
}

} // namespace bench
