// The vorn tool against its peers, each a whole process: a dump and a load of 60,000 records
// beside gdbm_dump and gdbm_load of the same records; the listing of the largest file beside
// wc -c reading it, and its dump and CSV export beside the listing; imports and a salvage
// beside `vorn load` of the same records.
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include "vorn/file.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gdbm.h>
#include <unistd.h>

namespace bench {

namespace {

// Measures commands of the vorn program as whole processes and adds a row for each comparison.
// tool builds the same records in a vorn and a gdbm file, then runs dump_and_load, largest_rows
// and import_rows in turn and stops at the first that fails. Each of them wraps its commands in
// functions that return milliseconds, or -1 when a run went wrong, and hands them in pairs to
// run_paired. System calls are counted in separate runs afterwards, so that strace does not slow
// the timed ones. The files pass from step to step by fixed names in the working directory, so the
// order of removals matters.
constexpr long dump_records = 60000;
constexpr int dump_recsize = 118;

// 60,000 random course numbers with 118-byte records, in a keyed file made for them and in a
// gdbm file.
bool build_dump_sources() {
    // The fixed seed makes the same keys, and so the same files, in every run.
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
        // Clears what the last record left, so that the bytes after the text are zero and both
        // files get the same 118 bytes.
        std::memset(buf, 0, sizeof buf);
        std::snprintf(buf, sizeof buf, "%s|record %zu|", keys[i].c_str(), i);
        f.insert(keys[i], std::string_view(buf, sizeof buf));
        // A datum holds a plain char pointer, hence the cast; gdbm_store only reads the key.
        datum k{const_cast<char *>(keys[i].data()), static_cast<int>(keys[i].size())};
        datum v{buf, dump_recsize};
        // GDBM_INSERT refuses a key that is already there, so a repeated key ends the loop with ok
        // false.
        ok = gdbm_store(db, k, v, GDBM_INSERT) == 0;
    }
    // The close comes first in the condition so that the database is closed even after a failed
    // store.
    return gdbm_close(db) == 0 && ok;
}

// Counts by walking the records, so that the check after a load rests on what can be read back and
// not on a stored total.
long live_in(const std::string &path) {
    long n = 0;
    const auto f = vorn::File::open(path, vorn::open_mode::read_only);
    for (const vorn::record &r : f.records()) {
        (void)r;
        ++n;
    }
    return n;
}

// Returns -1 on an error, which can never equal an expected count.
long gdbm_count(const char *path) {
    GDBM_FILE db = gdbm_open(path, 0, GDBM_READER, 0600, nullptr);
    if (!db) return -1;
    gdbm_count_t n = 0;
    // This calls the library's function of the same name, not this one: the compiler finds it
    // through the type of db and picks it by the two arguments.
    int rc = gdbm_count(db, &n);
    gdbm_close(db);
    return rc == 0 ? static_cast<long>(n) : -1;
}

// What a new file of ours gets before its rename (the work file reaches the device): the
// peer's new file gets the same from the harness.
bool fsync_file(const char *path) {
    // A descriptor open for reading is enough, since fsync writes out the file's changed data
    // whichever process wrote it.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string ms_text(double ms) {
    char s[32];
    std::snprintf(s, sizeof s, "%.0f ms", ms);
    return s;
}

// The calls of one run of each side by kind, and how often each side ran per repetition.
std::string method_note(const paired_times &t, const call_counts &ours, const call_counts &peer,
                        const std::string &peer_name) {
    return "runs per repetition: ours " + std::to_string(t.ours_runs) + ", " + peer_name + " " +
           std::to_string(t.peer_runs) + "\n    system calls of one run (strace -c -f): ours " +
           calls_per(ours, 1) + "\n      " + peer_name + " " + calls_per(peer, 1);
}

bool dump_and_load(const settings &s, std::vector<row> &rows) {
    const std::string gdbm_dump = find_in_path("gdbm_dump"), gdbm_load = find_in_path("gdbm_load");
    proc_result dump_ours, load_ours, dump_peer, load_peer;
    // Once set, it stays set, so each later run of either side returns -1 as well.
    bool wrong = false;
    auto ours = [&] {
        // Each run must load into a new file, so the one from the run before goes first, outside
        // both timings.
        std::remove("DUMPNEW.vrn");
        dump_ours = run_process({s.vorn_exe, "dump", "DUMPSRC"}, "", "vorn.dump");
        load_ours = run_process({s.vorn_exe, "load", "DUMPNEW", "vorn.dump"}, "", "/dev/null");
        if (dump_ours.status != 0 || load_ours.status != 0) wrong = true;
        return wrong ? -1 : dump_ours.wall_ms + load_ours.wall_ms;
    };
    auto peer = [&] {
        std::remove("DUMPNEW.gdbm");
        dump_peer = run_process({gdbm_dump, "DUMPSRC.gdbm"}, "", "gdbm.dump");
        // The load is timed by this clock and not by wall_ms, because the fsync after the process
        // has ended must count too.
        const double t = now_ms();
        load_peer = run_process({gdbm_load, "gdbm.dump", "DUMPNEW.gdbm"}, "", "/dev/null");
        const bool synced = fsync_file("DUMPNEW.gdbm");
        const double load_ms = now_ms() - t;
        if (dump_peer.status != 0 || load_peer.status != 0 || !synced) wrong = true;
        return wrong ? -1 : dump_peer.wall_ms + load_ms;
    };
    paired_times t;
    // The record counts are read only after run_paired has succeeded, from the files its last runs
    // left behind.
    if (!run_paired(s.reps, ours, peer, t) || live_in("DUMPNEW.vrn") != dump_records ||
        gdbm_count("DUMPNEW.gdbm") != dump_records) {
        std::fprintf(stderr, "tool: vorn dump/load gave status %d/%d, gdbm %d/%d\n",
                     dump_ours.status, load_ours.status, dump_peer.status, load_peer.status);
        return false;
    }
    // The counted load needs a new file again, and it reads the vorn.dump that the counted dump
    // has just written.
    std::remove("DUMPNEW.vrn");
    const call_counts ours_dump = count_calls({s.vorn_exe, "dump", "DUMPSRC"}, "", "vorn.dump");
    const call_counts ours_load =
        count_calls({s.vorn_exe, "load", "DUMPNEW", "vorn.dump"}, "", "/dev/null");
    std::remove("DUMPNEW.gdbm");
    const call_counts peer_dump = count_calls({gdbm_dump, "DUMPSRC.gdbm"}, "", "gdbm.dump");
    const call_counts peer_load =
        count_calls({gdbm_load, "gdbm.dump", "DUMPNEW.gdbm"}, "", "/dev/null");

    row r;
    r.workload = "vorn dump + load 60,000";
    r.ours = median(t.ours);
    r.peers.push_back(peer_of("gdbm_dump + gdbm_load", t.ours, t.peer, 1.0));
    r.goal = "<= 1.0 x gdbm";
    // The dumps' sizes are read here, so the dumps may be removed only after the note is built.
    r.note = "sync: the dumps go to standard output (a file by redirection) on both sides, "
             "unsynced; each new database is synced once (ours by the load before its rename, "
             "gdbm's by the harness after gdbm_load, inside the timing)\n    last run: ours dump " +
             ms_text(dump_ours.wall_ms) + " + load " + ms_text(load_ours.wall_ms) + "; gdbm dump " +
             ms_text(dump_peer.wall_ms) + "; dumps of " + std::to_string(file_size("vorn.dump")) +
             " bytes (vorn) and " + std::to_string(file_size("gdbm.dump")) +
             " bytes (gdbm)\n    " + method_note(t, ours_dump, peer_dump, "gdbm_dump") +
             "\n    load calls: ours " + calls_per(ours_load, 1) + "\n      gdbm_load " +
             calls_per(peer_load, 1);
    rows.push_back(r);
    // The counted loads made both databases once more, so they are removed here with the dumps.
    for (const char *f : {"DUMPNEW.vrn", "DUMPNEW.gdbm", "vorn.dump", "gdbm.dump"})
        std::remove(f);
    return true;
}

// A dump of `live` records of two-byte data under one-character keys, the largest file the
// layouts allow (key length 1, record size 2: 7,999,488 positions), every position live.
bool write_largest_dump(const std::string &path, std::int64_t positions) {
    std::string text = "format vorn-dump 1\nname \"LARGEST\"\nkey-length 1\nrecord-size 2\n"
                       "positions " + std::to_string(positions) + "\nlive " +
                       std::to_string(positions) + "\n";
    // A record takes 17 bytes, 11 for its key line and 6 for its data line, so 7,999,488 of them
    // take 135,991,296. The 128 covers the header and the end line, and the text grows without
    // being moved.
    text.reserve(static_cast<std::size_t>(positions) * 17 + 128);
    char rec[] = "record \"A\"\n \"ab\"\n";
    for (std::int64_t r = 0; r < positions; ++r) {
        // Index 8 is the letter between the quotes of the key line. The keys go round the
        // alphabet: record 0 gets A, 25 gets Z, 26 gets A again.
        rec[8] = static_cast<char>('A' + r % 26);
        text.append(rec, sizeof rec - 1);
    }
    text += "end " + std::to_string(positions) + "\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// The largest file, made by the tool: `vorn load` of its dump (its 26 keys each many times).
bool build_largest(const settings &s, std::int64_t &positions) {
    // The layout rounds the count up to whole blocks. By the sums in create_one, a block holds
    // 1024 / 2 = 512 keys, so 7,999,487 records need 15,624 blocks, which have 7,999,488
    // positions.
    positions = vorn::create_layout(1, 2, 7999487).records;
    std::remove("LARGEST.vrn");
    // With only 26 different keys the load needs --duplicates. The dump is removed only after a
    // load that succeeded, and a failed removal counts as a failure too.
    return write_largest_dump("largest.dump", positions) &&
           run_process({s.vorn_exe, "load", "LARGEST", "largest.dump", "--duplicates"}, "",
                       "/dev/null")
                   .status ==
               0 &&
           std::remove("largest.dump") == 0;
}

bool largest_rows(const settings &s, std::vector<row> &rows) {
    std::int64_t positions = 0;
    if (!build_largest(s, positions)) {
        std::fprintf(stderr, "tool: vorn load cannot make the largest file\n");
        return false;
    }
    // The export reads its layout from this file: one field v of two characters.
    if (!(std::ofstream("two.layout") << "v chars 2\n")) return false;
    const std::string wc = find_in_path("wc");
    // wc reads from a pipe because, given a plain file, wc -c can take the size from the file
    // system without reading the data.
    const std::vector<std::string> list = {s.vorn_exe, "list", "LARGEST"},
                                   dump = {s.vorn_exe, "dump", "LARGEST"},
                                   csv = {s.vorn_exe, "export", "LARGEST", "--layout",
                                          "two.layout"},
                                   cat_wc = {"/bin/sh", "-c", "cat LARGEST.vrn | " + wc + " -c"};
    // Every command's output goes into a file of the scratch directory, none of them synced.
    // "A\tab\n" per record listed; "v" as the header, "A,ab" per record exported.
    auto command = [](const std::vector<std::string> &argv, const char *out, std::int64_t bytes) {
        // The inner function keeps its own copy of argv, since it outlives the call that made it.
        // A run counts only if its output has exactly the expected size; a negative bytes skips
        // that check.
        return [argv, out, bytes] {
            const proc_result p = run_process(argv, "", out);
            return p.status == 0 && (bytes < 0 || file_size(out) == bytes) ? p.wall_ms : -1;
        };
    };
    // Five bytes per record make 39,997,440 in all, so a listing that lost a single record is
    // rejected.
    auto listing = command(list, "list.out", positions * 5);
    auto counting = [&] {
        const proc_result p = run_process(cat_wc, "", "wc.out");
        // The number wc printed must be the file's size, which shows that the whole file went
        // through the pipe.
        return p.status == 0 && std::stoll(slurp("wc.out")) == file_size("LARGEST.vrn")
                   ? p.wall_ms
                   : -1;
    };
    // listing is our side in the first pair and the peer in the other two, so the dump and the
    // export are measured against a listing run beside them. The dump's size is not checked; the
    // export must have 7 + 6 x 7,999,488 = 47,996,935 bytes.
    paired_times t_list, t_dump, t_csv;
    if (!run_paired(s.reps, listing, counting, t_list) ||
        !run_paired(s.reps, command(dump, "dump.out", -1), listing, t_dump) ||
        !run_paired(s.reps, command(csv, "export.out", 7 + positions * 6), listing, t_csv)) {
        std::fprintf(stderr, "tool: a listing, dump or export of the largest file went wrong\n");
        return false;
    }
    const call_counts c_list = count_calls(list, "", "list.out"),
                      c_wc = count_calls(cat_wc, "", "wc.out"),
                      c_dump = count_calls(dump, "", "dump.out"),
                      c_csv = count_calls(csv, "", "export.out");
    // Taken from the files the counted runs wrote, before the removal at the end.
    const std::string sizes = std::to_string(file_size("LARGEST.vrn")) + "-byte file (made by " +
                              "vorn load), " + std::to_string(file_size("list.out")) +
                              " bytes listed, " + std::to_string(file_size("dump.out")) +
                              " dumped, " + std::to_string(file_size("export.out")) + " exported";

    row l = ratio_row("vorn list of 7,999,488 live", t_list.ours, t_list.peer, 8.0,
                      "<= 0.25 s and <= 8 x cat | wc -c", "cat | wc -c");
    l.met = l.ours <= 250;
    l.note = sizes + "; output unsynced\n    " + method_note(t_list, c_list, c_wc, "cat | wc -c");
    rows.push_back(l);
    row d = ratio_row("vorn dump of 7,999,488 live", t_dump.ours, t_dump.peer, 2.0,
                      "<= 2 x vorn list", "vorn list");
    d.note = "to standard output, unsynced\n    " + method_note(t_dump, c_dump, c_list, "list");
    rows.push_back(d);
    row e = ratio_row("vorn export (CSV) of 7,999,488 live", t_csv.ours, t_csv.peer, 2.0,
                      "<= 2 x vorn list", "vorn list");
    e.note = "layout \"v chars 2\", to standard output, unsynced\n    " +
             method_note(t_csv, c_csv, c_list, "list");
    rows.push_back(e);
    for (const char *f : {"LARGEST.vrn", "list.out", "wc.out", "dump.out", "export.out",
                          "two.layout"})
        std::remove(f);
    return true;
}

// An import (or salvage) into a new file against `vorn load` of a dump of the same records;
// both sync their new file once, before its rename.
bool against_load(const settings &s, const std::string &workload,
                  const std::vector<std::string> &ours_argv, const std::string &ours_file,
                  const std::string &dump, double goal, long records, std::vector<row> &rows) {
    const std::vector<std::string> load = {s.vorn_exe, "load", "LOADED", dump};
    // Salvage says what it copied on standard error.
    auto side = [](const std::vector<std::string> &argv, const std::string &made) {
        // Both sides get the same wrapper: the file to be made is removed before the process
        // starts, so the removal is not in wall_ms.
        return [argv, made] {
            std::remove(made.c_str());
            const proc_result p = run_process(argv, "", "/dev/null", "", "/dev/null");
            return p.status == 0 ? p.wall_ms : -1;
        };
    };
    paired_times t;
    // Besides the exit status, the files of the last runs must hold the full number of records on
    // both sides.
    if (!run_paired(s.reps, side(ours_argv, ours_file), side(load, "LOADED.vrn"), t) ||
        live_in(ours_file) != records || live_in("LOADED.vrn") != records) {
        std::fprintf(stderr, "tool: %s went wrong\n", workload.c_str());
        return false;
    }
    // The timed runs left their files in place, and the counted run must make its file anew just
    // as they did.
    std::remove(ours_file.c_str());
    const call_counts c_ours = count_calls(ours_argv, "", "/dev/null");
    std::remove("LOADED.vrn");
    const call_counts c_load = count_calls(load, "", "/dev/null");
    // to_string gives six decimals, so 1.5 becomes 1.500000 and its first three characters are
    // 1.5; a goal of 10 or more would be cut wrongly.
    row r = ratio_row(workload, t.ours, t.peer, goal,
                      "<= " + std::to_string(goal).substr(0, 3) + " x vorn load", "vorn load");
    r.note = "both sync the new file once, before its rename\n    " +
             method_note(t, c_ours, c_load, "load");
    rows.push_back(r);
    // This also removes the file made before the call, so a caller that needs it later must build
    // it again.
    std::remove(ours_file.c_str());
    std::remove("LOADED.vrn");
    return true;
}

bool import_rows(const settings &s, std::vector<row> &rows) {
    // 60,000 course rows, and the dump of the file they make.
    std::mt19937 rng(23);
    // rng is used first for the course numbers and then for the rows.
    std::unordered_set<std::string> taken;
    if (!write_course_rows("courses.csv", course_numbers(60000, rng, taken), rng)) return false;
    const std::vector<std::string> import_courses = {s.vorn_exe, "import", "COURSES",
                                                     "--layout", "course", "courses.csv",
                                                     "--key-length", "9"};
    std::remove("COURSES.vrn");
    // One import ahead of the timing makes the file whose dump the peer loads, so both sides end
    // with the same records.
    if (run_process(import_courses, "", "/dev/null").status != 0 ||
        run_process({s.vorn_exe, "dump", "COURSES"}, "", "courses.dump").status != 0)
        return false;
    if (!against_load(s, "vorn import 60,000 course rows", import_courses, "COURSES.vrn",
                      "courses.dump", 1.5, 60000, rows))
        return false;

    // 1,000,000 sequential keys in 8-byte records.
    {
        std::ofstream csv("seq.csv", std::ios::binary);
        csv << "key,v\n";
        char line[32];
        for (int i = 0; i < 1000000; ++i) {
            const int n = std::snprintf(line, sizeof line, "%07d,v%d\n", i, i % 1000000);
            csv.write(line, n);
        }
        std::ofstream("eight.layout") << "v text 8\n";
        // The flush puts the rows into the file and shows a failed write before the import reads
        // them.
        if (!csv.flush()) return false;
    }
    const std::vector<std::string> import_seq = {s.vorn_exe, "import", "SEQ", "--layout",
                                                 "eight.layout", "seq.csv"};
    std::remove("SEQ.vrn");
    if (run_process(import_seq, "", "/dev/null").status != 0 ||
        run_process({s.vorn_exe, "dump", "SEQ"}, "", "seq.dump").status != 0)
        return false;
    if (!against_load(s, "vorn import 1,000,000 sequential keys", import_seq, "SEQ.vrn",
                      "seq.dump", 2.0, 1000000, rows))
        return false;
    std::remove("SEQ.vrn");
    // against_load has removed SEQ.vrn, and the salvage needs it as its source. seq.dump still
    // holds the same records, so it serves the peer again.
    run_process(import_seq, "", "/dev/null");
    if (!against_load(s, "vorn salvage 1,000,000 sequential keys",
                      {s.vorn_exe, "salvage", "SEQ", "SALVAGED"}, "SALVAGED.vrn", "seq.dump", 2.0,
                      1000000, rows))
        return false;
    for (const char *f : {"courses.csv", "COURSES.vrn", "courses.dump", "seq.csv", "eight.layout",
                          "SEQ.vrn", "seq.dump"})
        std::remove(f);
    return true;
}

} // namespace

bool tool(const settings &s, std::vector<row> &rows) {
    if (!build_dump_sources()) {
        std::fprintf(stderr, "tool: cannot build the files to dump\n");
        return false;
    }
    // The && stops at the first part that fails, and rows already added stay in rows.
    const bool ok = dump_and_load(s, rows) && largest_rows(s, rows) && import_rows(s, rows);
    // The source files are removed whether or not the parts succeeded.
    std::remove("DUMPSRC.vrn");
    std::remove("DUMPSRC.gdbm");
    return ok;
}

} // namespace bench
