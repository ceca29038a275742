// The utility's create and resize, each a whole run of VORNADM on the script console back end
// driven by a key script, against its peer.
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include "vorn/vorn.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <gdbm.h>
#include <unistd.h>

namespace bench {

namespace {

bool write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// The last line of a screen that says something, for the note when a run did not end as expected.
std::string last_line(const std::string &screen) {
    std::string last, line;
    for (char c : screen) {
        if (c == '\n') {
            if (std::any_of(line.begin(), line.end(),
                            [](unsigned char ch) { return std::isalnum(ch) != 0; }))
                last = line;
            line.clear();
        } else {
            line += c;
        }
    }
    return last;
}

std::string calls(const io_counts &c) {
    return std::to_string(c.syscr) + " reads + " + std::to_string(c.syscw) + " writes";
}

std::string walks_text(const walk_stats &w) {
    char s[96];
    std::snprintf(s, sizeof s, "%.1f (max %d; the keys' home blocks: %d of %d)", w.mean, w.max,
                  w.homes, w.hblocks);
    return s;
}

// Live records of a keyed file and its record count, through the engine.
bool scan_file(const char *name, long &live, long &records) {
    using namespace vorn;
    constexpr std::int16_t fn = 3;
    if (vr_open(fn, name) != 0) return false;
    records = ftbl[fn].records;
    char buf[512];
    live = 0;
    rec = -1;
    std::int16_t rc;
    while ((rc = read_seq(fn, buf)) == 0)
        ++live;
    vr_close(fn);
    return rc == -4;
}

// One create through the utility: key length, record size and the count typed, and the
// length of the file the utility's layout gives for them.
struct create_case {
    const char *workload;
    int keylen, recsize;
    long count;
    double goal_ratio;
    const char *goal;
};

bool create_one(const settings &s, const create_case &c, std::vector<row> &rows) {
    const int kpb = 1024 / (c.keylen + 1);
    const std::int64_t hblocks = c.count / kpb + 1;
    const std::int64_t expected = 128 + 1024 * hblocks + std::int64_t{c.recsize} * kpb * hblocks;
    constexpr std::int64_t head_bytes = 32000000;
    const std::string head = find_in_path("head");
    if (!write_text("create.keys", "1BIG\rBIG\r" + std::to_string(c.keylen) + "\r" +
                                       std::to_string(c.recsize) + "\r" + std::to_string(c.count) +
                                       "\ry"))
        return false;

    proc_result last_ours, last_peer;
    // The key script ends at the prompt after the completion line: the program then leaves
    // that screen behind and ends with status 3.
    auto run_ours = [&] {
        std::remove("BIG.vrn");
        last_ours = run_process({s.vornadm_exe}, "create.keys", "create.screen");
        std::string screen = slurp("create.screen");
        if (last_ours.status == 3 &&
            screen.find("## Create & Initialize Complete ##") != std::string::npos &&
            file_size("BIG.vrn") == expected)
            return last_ours.wall_ms;
        std::fprintf(stderr, "create: VORNADM did not create the file (status %d): %s\n",
                     last_ours.status, last_line(screen).c_str());
        return -1.0;
    };
    // The utility's new file reaches the device before its rename; head's is synced by the
    // harness inside its timing.
    auto run_peer = [&] {
        std::remove("HEAD.dat");
        const double t = now_ms();
        last_peer =
            run_process({head, "-c", std::to_string(head_bytes), "/dev/zero"}, "", "HEAD.dat");
        const int fd = ::open("HEAD.dat", O_RDONLY);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (last_peer.status == 0 && synced && file_size("HEAD.dat") == head_bytes)
            return now_ms() - t;
        std::fprintf(stderr, "create: head did not write the file\n");
        return -1.0;
    };
    paired_times t;
    if (!run_paired(s.reps, run_ours, run_peer, t)) return false;
    std::remove("BIG.vrn");
    std::remove("HEAD.dat");
    const std::vector<double> &ours = t.ours, &peer = t.peer;
    row r = ratio_row(c.workload, ours, peer, c.goal_ratio, c.goal, "head");
    r.note = std::to_string(expected) + " bytes, " + std::to_string(hblocks) +
             " blocks; whole run: ours " + calls(last_ours.io) + ", " + cpu_text(last_ours.cpu) +
             "; head " + calls(last_peer.io) + ", " + cpu_text(last_peer.cpu) +
             "\n    both files synced once (ours before its rename, head's by the harness); runs "
             "per repetition: ours " + std::to_string(t.ours_runs) + ", head " +
             std::to_string(t.peer_runs);
    rows.push_back(r);
    return true;
}

} // namespace

bool largest_create(const settings &s, std::vector<row> &rows) {
    // The most records a file can have, and the largest file of the longest keys and records
    // (a count of 61,000 there would need 33,839,232 bytes and is refused).
    static const create_case cases[] = {
        {"create 1/2/7,999,487", 1, 2, 7999487, 10.0, "<= 10 x head"},
        {"create 40/512/57,671", 40, 512, 57671, 0, "report the ratio"},
    };
    for (const create_case &c : cases)
        if (!create_one(s, c, rows)) return false;
    return true;
}

namespace {

constexpr long live_records = 60000;
constexpr int rs_recsize = 118;

// The file to resize, built once: 60,000 random course numbers stored through the engine into
// a new file made for 60,000 records (589 blocks, 60,078 positions), and the same records in
// a gdbm file. Returns the time the engine's stores took, or a negative value on failure.
double build_resize_sources(const std::vector<std::string> &keys, long &positions) {
    using namespace vorn;
    if (!make_keyed_file("RSZ.vrn", 9, rs_recsize, live_records)) return -1;
    constexpr std::int16_t fn = 1;
    if (vr_open(fn, "RSZ") != 0) return -1;
    positions = ftbl[fn].records;
    GDBM_FILE db = gdbm_open("RSZ.gdbm", 0, GDBM_NEWDB, 0600, nullptr);
    if (!db) return -1;
    char buf[rs_recsize];
    double start = now_ms();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::memset(buf, 0, sizeof buf);
        std::snprintf(buf, sizeof buf, "%s|record %zu|", keys[i].c_str(), i);
        datum k{const_cast<char *>(keys[i].data()), static_cast<int>(keys[i].size())};
        datum v{buf, rs_recsize};
        if (write_key(fn, keys[i].c_str(), buf) != 0 || gdbm_store(db, k, v, GDBM_INSERT) != 0)
            return -1;
    }
    double took = now_ms() - start;
    vr_close(fn);
    gdbm_close(db);
    return took;
}

// The peer: every record of the gdbm file stored into a new gdbm file.
bool gdbm_rehash(long &count) {
    std::remove("NEW.gdbm");
    GDBM_FILE from = gdbm_open("RSZ.gdbm", 0, GDBM_READER, 0600, nullptr);
    GDBM_FILE to = gdbm_open("NEW.gdbm", 0, GDBM_NEWDB, 0600, nullptr);
    bool ok = from && to;
    count = 0;
    datum k = ok ? gdbm_firstkey(from) : datum{nullptr, 0};
    while (ok && k.dptr) {
        datum v = gdbm_fetch(from, k);
        ok = v.dptr && gdbm_store(to, k, v, GDBM_INSERT) == 0;
        std::free(v.dptr);
        ++count;
        datum next = gdbm_nextkey(from, k);
        std::free(k.dptr);
        k = next;
    }
    std::free(k.dptr);
    if (from) gdbm_close(from);
    if (to && gdbm_close(to) != 0) ok = false;
    return ok;
}

} // namespace

bool resize(const settings &s, std::vector<row> &rows) {
    namespace fs = std::filesystem;
    long positions = 0;
    std::mt19937 rng(60000);
    std::unordered_set<std::string> taken;
    const std::vector<std::string> keys = course_numbers(live_records, rng, taken);
    double build_ms = build_resize_sources(keys, positions);
    const walk_stats old_walks = lookup_walks("RSZ.vrn", keys);
    walk_stats new_walks{};
    if (build_ms < 0) {
        std::fprintf(stderr, "resize: cannot build the file to resize\n");
        return false;
    }
    const long target = 2 * positions;
    // Enter keeps the key length and the record size the fields offer; the count is typed.
    if (!write_text("resize.keys", "3SRC\r\r\r" + std::to_string(target) + "\ry")) return false;

    std::vector<double> ours, peer;
    proc_result last_ours;
    for (int rep = 0; rep < s.reps; ++rep) {
        std::error_code ec;
        fs::copy_file("RSZ.vrn", "SRC.vrn", fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
        auto run_ours = [&] {
            last_ours = run_process({s.vornadm_exe}, "resize.keys", "resize.screen");
            return last_ours.wall_ms;
        };
        long copied = 0;
        bool peer_ok = true;
        // The utility's new file reaches the device before its rename; gdbm's is synced here.
        auto run_peer = [&] {
            double t = now_ms();
            peer_ok = gdbm_rehash(copied);
            const int fd = ::open("NEW.gdbm", O_RDONLY);
            peer_ok = peer_ok && fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            return now_ms() - t;
        };
        if (rep % 2) peer.push_back(run_peer());
        ours.push_back(run_ours());
        if (rep % 2 == 0) peer.push_back(run_peer());
        if (!peer_ok || copied != live_records) {
            std::fprintf(stderr, "resize: gdbm copied %ld records\n", copied);
            return false;
        }

        // The script ends at the key wait after the success message.
        std::string screen = slurp("resize.screen");
        long live = 0, records = 0;
        if (screen.find("##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####") == std::string::npos) {
            row r;
            r.workload = "resize 60,000 live to 2x count";
            r.ours = NAN;
            r.peers.push_back(peer_of("gdbm copy", {}, peer, 0.6));
            r.goal = "<= 0.6 x gdbm copy";
            r.note = "VORNADM resize did not complete (status " + std::to_string(last_ours.status) +
                     "): \"" + last_line(screen) + "\"";
            rows.push_back(r);
            std::remove("SRC.vrn");
            std::remove("NEW.gdbm");
            return true;
        }
        if (!scan_file("SRC", live, records) || live != live_records || records != target) {
            std::fprintf(stderr, "resize: result holds %ld live of %ld records\n", live, records);
            return false;
        }
        if (rep == 0) new_walks = lookup_walks("SRC.vrn", keys);
        std::remove("SRC.vrn");
        std::remove("NEW.gdbm");
    }
    row r = ratio_row("resize 60,000 live to 2x count", ours, peer, 0.6, "<= 0.6 x gdbm copy",
                      "gdbm copy");
    r.note = "from " + std::to_string(positions) + " to " + std::to_string(target) +
             " positions; whole run: ours " + calls(last_ours.io) + ", " + cpu_text(last_ours.cpu) +
             "; blocks walked per lookup (= per store in a new file) in the old file " +
             walks_text(old_walks) + ", in the new file " + walks_text(new_walks) +
             "; building the old file (60,000 engine stores) took " +
             std::to_string(static_cast<long>(build_ms)) +
             " ms\n    both new files synced once (ours before its rename, gdbm's by the harness)";
    rows.push_back(r);
    return true;
}

} // namespace bench
