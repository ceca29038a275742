// The vorn tool against its peers: a dump and a load of 60,000 records beside gdbm_dump and
// gdbm_load of the same records, and a listing of the largest file beside wc -c reading it.
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include "vorn/file.h"
#include "vorn/format.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gdbm.h>

namespace bench {

namespace {

constexpr long dump_records = 60000;
constexpr int dump_recsize = 118;

// 60,000 random course numbers with 118-byte records, in a keyed file made for them and in a
// gdbm file.
bool build_dump_sources() {
    std::mt19937 rng(20261215);
    std::unordered_set<std::string> taken;
    const auto keys = course_numbers(dump_records, rng, taken);
    std::remove("DUMPSRC.vrn");
    std::remove("DUMPSRC.gdbm");
    auto f = vorn::File::create("DUMPSRC.vrn", {"DUMPSRC", 9, dump_recsize, dump_records});
    GDBM_FILE db = gdbm_open("DUMPSRC.gdbm", 0, GDBM_NEWDB, 0600, nullptr);
    if (!db) return false;
    char buf[dump_recsize];
    bool ok = true;
    for (std::size_t i = 0; ok && i < keys.size(); ++i) {
        std::memset(buf, 0, sizeof buf);
        std::snprintf(buf, sizeof buf, "%s|record %zu|", keys[i].c_str(), i);
        f.insert(keys[i], std::string_view(buf, sizeof buf));
        datum k{const_cast<char *>(keys[i].data()), static_cast<int>(keys[i].size())};
        datum v{buf, dump_recsize};
        ok = gdbm_store(db, k, v, GDBM_INSERT) == 0;
    }
    return gdbm_close(db) == 0 && ok;
}

long live_in(const std::string &path) {
    long n = 0;
    const auto f = vorn::File::open(path, vorn::open_mode::read_only);
    for (const vorn::record &r : f.records()) {
        (void)r;
        ++n;
    }
    return n;
}

long gdbm_count(const char *path) {
    GDBM_FILE db = gdbm_open(path, 0, GDBM_READER, 0600, nullptr);
    if (!db) return -1;
    gdbm_count_t n = 0;
    int rc = gdbm_count(db, &n);
    gdbm_close(db);
    return rc == 0 ? static_cast<long>(n) : -1;
}

bool dump_and_load(const settings &s, std::vector<row> &rows) {
    const std::string gdbm_dump = find_in_path("gdbm_dump"), gdbm_load = find_in_path("gdbm_load");
    std::vector<double> ours, peer;
    proc_result dump_ours, load_ours;
    std::int64_t dump_bytes = 0, gdbm_bytes = 0;
    for (int rep = 0; rep < s.reps; ++rep) {
        for (const char *f : {"DUMPNEW.vrn", "DUMPNEW.gdbm", "vorn.dump", "gdbm.dump"})
            std::remove(f);
        auto run_ours = [&] {
            dump_ours = run_process({s.vorn_exe, "dump", "DUMPSRC", "vorn.dump"}, "", "/dev/null");
            load_ours = run_process({s.vorn_exe, "load", "DUMPNEW", "vorn.dump"}, "", "/dev/null");
            return dump_ours.wall_ms + load_ours.wall_ms;
        };
        proc_result dump_peer, load_peer;
        auto run_peer = [&] {
            dump_peer = run_process({gdbm_dump, "DUMPSRC.gdbm", "gdbm.dump"}, "", "/dev/null");
            load_peer = run_process({gdbm_load, "gdbm.dump", "DUMPNEW.gdbm"}, "", "/dev/null");
            return dump_peer.wall_ms + load_peer.wall_ms;
        };
        if (rep % 2) peer.push_back(run_peer());
        ours.push_back(run_ours());
        if (rep % 2 == 0) peer.push_back(run_peer());
        if (dump_ours.status != 0 || load_ours.status != 0 || live_in("DUMPNEW.vrn") != dump_records) {
            std::fprintf(stderr, "tool: vorn dump/load gave status %d/%d\n", dump_ours.status,
                         load_ours.status);
            return false;
        }
        if (dump_peer.status != 0 || load_peer.status != 0 ||
            gdbm_count("DUMPNEW.gdbm") != dump_records) {
            std::fprintf(stderr, "tool: gdbm_dump/gdbm_load gave status %d/%d\n",
                         dump_peer.status, load_peer.status);
            return false;
        }
        dump_bytes = file_size("vorn.dump");
        gdbm_bytes = file_size("gdbm.dump");
    }
    row r = ratio_row("vorn dump + load 60,000", ours, peer, 1.0, "<= 1.0 x gdbm",
                      "gdbm_dump + gdbm_load");
    r.note = "dump " + std::to_string(static_cast<long>(dump_ours.wall_ms)) + " ms + load " +
             std::to_string(static_cast<long>(load_ours.wall_ms)) + " ms (last run); dumps of " +
             std::to_string(dump_bytes) + " bytes (vorn) and " + std::to_string(gdbm_bytes) +
             " bytes (gdbm); load: " + cpu_text(load_ours.cpu);
    rows.push_back(r);
    for (const char *f : {"DUMPSRC.vrn", "DUMPSRC.gdbm", "DUMPNEW.vrn", "DUMPNEW.gdbm",
                          "vorn.dump", "gdbm.dump"})
        std::remove(f);
    return true;
}

// The file with the most record positions (key length 1, record size 2: 7,999,488), every
// slot live, written byte by byte: one-character keys, "ab" in every record.
bool build_largest(const std::string &path, std::int64_t &positions) {
    const vorn::geometry g = vorn::create_layout(1, 2, 7999487);
    positions = g.records;
    std::string bytes(static_cast<std::size_t>(g.total), '\0');
    vorn::encode_fildef(vorn::make_header(g, "LARGEST"),
                        reinterpret_cast<unsigned char *>(bytes.data()));
    for (std::int64_t r = 0; r < g.records; ++r) {
        std::int64_t b = r / g.kpb, s = r % g.kpb;
        bytes[static_cast<std::size_t>(vorn::header_area + b * vorn::hblock_size + s * 2)] =
            static_cast<char>('A' + r % 26);
        std::memcpy(&bytes[static_cast<std::size_t>(g.dbeg + r * 2)], "ab", 2);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool list_largest(const settings &s, std::vector<row> &rows) {
    std::int64_t positions = 0;
    if (!build_largest("LARGEST.vrn", positions)) return false;
    const std::string wc = find_in_path("wc");
    std::vector<double> ours, peer;
    proc_result last_ours, last_peer;
    for (int rep = 0; rep < s.reps; ++rep) {
        auto run_ours = [&] {
            last_ours = run_process({s.vorn_exe, "list", "LARGEST"}, "", "list.out");
            return last_ours.wall_ms;
        };
        // wc -c counts what it reads from a pipe; given the file itself it would only ask
        // for the size.
        auto run_peer = [&] {
            last_peer = run_process({"/bin/sh", "-c", "cat LARGEST.vrn | " + wc + " -c"}, "",
                                    "wc.out");
            return last_peer.wall_ms;
        };
        if (rep % 2) peer.push_back(run_peer());
        ours.push_back(run_ours());
        if (rep % 2 == 0) peer.push_back(run_peer());
        // "A\tab\n" per record.
        if (last_ours.status != 0 || file_size("list.out") != positions * 5) {
            std::fprintf(stderr, "tool: vorn list gave status %d and %lld bytes\n",
                         last_ours.status, static_cast<long long>(file_size("list.out")));
            return false;
        }
        if (std::stoll(slurp("wc.out")) != file_size("LARGEST.vrn")) {
            std::fprintf(stderr, "tool: wc -c counted %s", slurp("wc.out").c_str());
            return false;
        }
    }
    row r = ratio_row("vorn list of 7,999,488 live", ours, peer, 0, "report the figure",
                      "cat | wc -c");
    r.note = std::to_string(file_size("LARGEST.vrn")) + "-byte file, " +
             std::to_string(file_size("list.out")) + " bytes listed; vorn " +
             cpu_text(last_ours.cpu) + ", " + std::to_string(last_ours.io.syscr) + " reads + " +
             std::to_string(last_ours.io.syscw) + " writes";
    rows.push_back(r);
    for (const char *f : {"LARGEST.vrn", "list.out", "wc.out"})
        std::remove(f);
    return true;
}

} // namespace

bool tool(const settings &s, std::vector<row> &rows) {
    if (!build_dump_sources()) {
        std::fprintf(stderr, "tool: cannot build the files to dump\n");
        return false;
    }
    return dump_and_load(s, rows) && list_largest(s, rows);
}

} // namespace bench
