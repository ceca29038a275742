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

const char *const phase_names[timed_phases] = {"store", "fetch", "absent", "scan",
                                               "rewrite + close"};

namespace {

// The last phase run_phases runs: the counting child stops after each phase in turn.
int last_phase = timed_phases - 1;

} // namespace

side_result run_phases(const char *side, const std::function<bool(phase)> &run) {
    side_result r;
    for (int p = 0; p <= last_phase; ++p) {
        cpu_times cpu_before = cpu_now();
        double t = now_ms();
        bool ok = run(static_cast<phase>(p)) && (p != rewrite || run(close));
        r.ms[p] = now_ms() - t;
        cpu_times cpu_after = cpu_now();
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
    constexpr int reads = 4000000;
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
std::optional<row> lock_cost(int reps, const std::vector<double> &store_us) {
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
    row r = ratio_row("writers' lock: lock + unlock", by_pair, store_us, 0, "report the ratio",
                      "one store");
    r.unit = "us";
    r.note = "an exclusive open-file-description lock taken and released, against one store of "
             "the catalogue's store phase (median); the ratio is the lock's share of a store";
    return r;
}

struct side {
    const char *name;
    side_result (*run)(const catalogue_data &);
};

// Ours first (the DOS interface, then vorn::File on the same engine), then the peers.
const side sides[] = {
    {"engine", run_engine},       {"vorn::File", run_file}, {"engine, held turn", run_engine_held},
    {"gdbm", run_gdbm},           {"tkrzw HashDBM", run_tkrzw}, {"LMDB", run_lmdb},
    {"Kyoto HashDB", run_kyoto},
};
constexpr int side_count = sizeof sides / sizeof sides[0];
constexpr int by_file = 1, held_side = 2, first_peer = 3;

// The most that ours may take of gdbm, phase by phase: stores and rewrites in single-operation
// turns are reported (the held turn's rows carry their goal); every other peer is to be beaten.
constexpr double gdbm_goal[timed_phases] = {0, 0.7, 0.6, 0.6, 0};

// The catalogue data sets, made alike by the harness and by the counting child.
catalogue_data data_set(bool large) {
    // 5,000 keys in 10,098 positions (99 blocks); 50,000 in 60,078 (589 blocks).
    return large ? make_data("catalogue 50,000", 50000, 60000, 20261221)
                 : make_data("catalogue", 5000, 10000, 20261220);
}

// One side's phases over `rounds` runs of the whole workload, as milliseconds per run.
side_result run_rounds(const side &sd, const catalogue_data &d, int rounds) {
    side_result total;
    for (int i = 0; i < rounds; ++i) {
        const side_result one = sd.run(d);
        if (!one.ok) return one;
        for (int p = 0; p < timed_phases; ++p) {
            total.ms[p] += one.ms[p] / rounds;
            total.cpu[p].user_ms += one.cpu[p].user_ms / rounds;
            total.cpu[p].sys_ms += one.cpu[p].sys_ms / rounds;
        }
    }
    return total;
}

// The system calls of each phase of one run of a side, by kind: the counting child run under
// strace stopping after each phase in turn, phase by phase the difference.
bool phase_calls(const settings &s, int side_no, bool large, call_counts (&out)[timed_phases]) {
    call_counts before;
    for (int upto = -1; upto < timed_phases; ++upto) {
        call_counts c = count_calls({s.self_exe, "--catalogue-child", std::to_string(side_no),
                                     large ? "large" : "goal", std::to_string(upto)},
                                    "", "/dev/null");
        if (c.empty()) return false;
        if (upto >= 0) out[upto] = calls_between(before, c);
        before = c;
    }
    return true;
}

std::string cpu_short(const side_result &r, int p) {
    char s[48];
    std::snprintf(s, sizeof s, "%.1f + %.1f ms", r.cpu[p].user_ms, r.cpu[p].sys_ms);
    return s;
}

// All sides over the same data, the starting side rotating from one repetition to the next so
// that none always meets a warmer machine. Each side repeats the whole workload as often as
// its shortest phase needs to take 50 ms (the phases are given per run); ratios are taken
// repetition by repetition. One row per phase against the peers, one against the DOS interface
// for vorn::File. The goals hold only for the goal catalogue (`with_goals`); the larger one is
// reported, and its calls are not counted again (the engine's calls per operation are those of
// the smaller one).
bool run_catalogue(const settings &s, const catalogue_data &d, bool with_goals,
                   std::vector<row> &rows, std::vector<double> &store_us) {
    // vorn::File and the held turn are measured on the goal catalogue only.
    auto used = [&](int k) { return with_goals || (k != by_file && k != held_side); };
    int rounds[side_count] = {};
    for (int k = 0; k < side_count; ++k) {
        if (!used(k)) continue;
        const side_result once = sides[k].run(d);
        if (!once.ok) return false;
        rounds[k] = repeats_for(*std::min_element(once.ms, once.ms + timed_phases));
    }
    std::vector<double> ms[side_count][timed_phases];
    side_result last[side_count];
    for (int rep = 0; rep < s.reps; ++rep) {
        for (int k = 0; k < side_count; ++k) {
            const int sd = (rep + k) % side_count;
            if (!used(sd)) continue;
            last[sd] = run_rounds(sides[sd], d, rounds[sd]);
            if (!last[sd].ok) return false;
            for (int p = 0; p < timed_phases; ++p)
                ms[sd][p].push_back(last[sd].ms[p]);
        }
    }
    const double stored = static_cast<double>(d.keys.size());
    store_us.clear();
    for (double m : ms[0][store])
        store_us.push_back(m * 1000.0 / stored);

    call_counts calls[side_count][timed_phases];
    bool counted = with_goals;
    for (int k = 0; counted && k < side_count; ++k)
        counted = phase_calls(s, k, false, calls[k]);

    walk_stats hit{}, miss{};
    if (make_keyed_file("CAT.vrn", 9, cat_recsize, d.count) && vorn::vr_open(fn, "CAT") == 0) {
        for (std::size_t i = 0; i < d.keys.size(); ++i)
            vorn::write_key(fn, d.keys[i].c_str(), d.recs[i].data());
        vorn::vr_close(fn);
        hit = lookup_walks("CAT.vrn", d.keys);
        miss = lookup_walks("CAT.vrn", d.absent);
    }
    std::remove("CAT.vrn");

    for (int p = 0; p < timed_phases; ++p) {
        row r;
        r.workload = d.title + " " + phase_names[p];
        r.ours = median(ms[0][p]);
        for (int k = first_peer; k < side_count; ++k) {
            const double goal = !with_goals ? 0 : k == first_peer ? gdbm_goal[p] : p == store || p == rewrite ? 0 : 1.0;
            r.peers.push_back(peer_of(sides[k].name, ms[0][p], ms[k][p], goal));
        }
        r.goal = !with_goals ? "report the ratios"
                 : p == store || p == rewrite
                     ? "report: one turn per operation (the held turn's row has the goal)"
                     : "<= " + std::to_string(gdbm_goal[p]).substr(0, 3) +
                           " x gdbm; faster than tkrzw HashDBM, LMDB and Kyoto HashDB";
        const double ops = stored;
        r.note = "ms per run of the workload; runs per repetition:";
        for (int k = 0; k < side_count; ++k)
            if (used(k))
                r.note += std::string(k ? ", " : " ") + sides[k].name + " " +
                          std::to_string(rounds[k]);
        if (counted) {
            r.note += "\n    system calls per operation (strace -c):";
            for (int k = 0; k < side_count; ++k)
                r.note += std::string("\n      ") + sides[k].name + ": " + calls_per(calls[k][p], ops);
        }
        r.note += "\n    cpu user + sys per run:";
        for (int k = 0; k < side_count; ++k)
            if (used(k))
                r.note += std::string(k ? "," : "") + " " + sides[k].name + " " +
                          cpu_short(last[k], p);
        const walk_stats *w = p == fetch || p == rewrite ? &hit : p == absent ? &miss : nullptr;
        if (w) {
            char walk[128];
            std::snprintf(walk, sizeof walk,
                          "\n    blocks walked per lookup %.2f (max %d; home blocks %d of %d)",
                          w->mean, w->max, w->homes, w->hblocks);
            r.note += walk;
        }
        rows.push_back(r);
    }
    // What the store phase spends before its first store: the zeroed file made and opened.
    std::string making;
    if (with_goals) {
        constexpr int makes = 50;
        const double t = now_ms();
        for (int i = 0; i < makes; ++i) {
            if (!make_keyed_file("CAT.vrn", 9, cat_recsize, d.count) || vorn::vr_open(fn, "CAT") != 0)
                return false;
            vorn::vr_close(fn);
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.3f ms", (now_ms() - t) / makes);
        making = text;
        std::remove("CAT.vrn");
    }
    // Stores and rewrites in one held turn, against the peers and beside one turn per operation.
    for (int p : {static_cast<int>(store), static_cast<int>(rewrite)}) {
        if (!with_goals) break;
        row r;
        r.workload = d.title + " " + phase_names[p] + ", held turn";
        r.ours = median(ms[held_side][p]);
        for (int k = first_peer; k < side_count; ++k)
            r.peers.push_back(peer_of(sides[k].name, ms[held_side][p], ms[k][p],
                                      k == first_peer ? 0.3 : 1.0));
        r.peers.push_back(peer_of("one turn per operation", ms[held_side][p], ms[0][p], 0));
        r.goal = "<= 0.3 x gdbm; faster than tkrzw HashDBM, LMDB and Kyoto HashDB";
        r.note = "hold_turn before the first operation, end_turn after the last; runs per "
                 "repetition " + std::to_string(rounds[held_side]);
        if (p == store) r.note += "; of which the making and opening of the file: " + making;
        if (counted)
            r.note += "\n    system calls per operation (strace -c): " +
                      calls_per(calls[held_side][p], stored);
        rows.push_back(r);
    }
    for (int p = 0; p < timed_phases && with_goals; ++p) {
        row r = ratio_row(d.title + " " + phase_names[p] + " by vorn::File", ms[by_file][p],
                          ms[0][p], 1.1, "<= 1.1 x the DOS interface", "DOS interface");
        r.note = "the same phase through vorn::File (find, insert, write, records()) and through "
                 "read_key, write_key, write_upd, read_seq";
        rows.push_back(r);
    }
    return true;
}

} // namespace

int catalogue_child(int side_no, const char *set, int upto) {
    if (side_no < 0 || side_no >= side_count || upto < -1 || upto >= timed_phases) return 2;
    const catalogue_data d = data_set(std::strcmp(set, "large") == 0);
    if (upto < 0) return 0;
    last_phase = upto;
    return sides[side_no].run(d).ok ? 0 : 1;
}

namespace {

// The engine's side; with `held`, the store phase and the rewrite each hold one turn across
// their operations (hold_turn and end_turn) instead of one turn per operation.
side_result engine_side(const catalogue_data &d, bool held) {
    using namespace vorn;
    cat_record buf{};
    auto run = [&](phase p) {
        switch (p) {
        case store:
            if (!make_keyed_file("CAT.vrn", 9, cat_recsize, d.count) || vr_open(fn, "CAT") != 0 ||
                (held && hold_turn(fn) != 0))
                return false;
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (write_key(fn, d.keys[i].c_str(), d.recs[i].data()) != 0) return false;
            if (held) end_turn(fn);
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
            if (held && hold_turn(fn) != 0) return false;
            for (std::size_t i : d.reorder) {
                rec = -1;
                if (read_key(fn, d.keys[i].c_str(), buf.data()) != 0 || buf != d.recs[i])
                    return false;
                buf[cat_recsize - 1] = rewritten;
                if (write_upd(fn, buf.data()) != 0) return false;
            }
            if (held) end_turn(fn);
            return true;
        default:
            vr_close(fn);
            return true;
        }
    };
    side_result r = run_phases(held ? "engine, held turn" : "engine", run);
    vr_close(fn);
    std::remove("CAT.vrn");
    return r;
}

} // namespace

side_result run_engine(const catalogue_data &d) { return engine_side(d, false); }
side_result run_engine_held(const catalogue_data &d) { return engine_side(d, true); }

bool catalogue(const settings &s, std::vector<row> &rows) {
    const catalogue_data goal_set = data_set(false);
    std::vector<double> store_us, large_store_us;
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
    return run_catalogue(s, data_set(true), false, rows, large_store_us);
}

} // namespace bench
