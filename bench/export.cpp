// Export of 60,000 course records: `vorn export` to CSV against the sqlite3 shell printing the
// same rows from the exported database as CSV, and `vorn export` to SQLite against the shell's
// .import of the same rows (as CSV) into the same table, each a whole process.
#include "bench/keyfile.h"
#include "bench/workloads.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace bench {

namespace {

constexpr std::size_t exported = 60000;

// The order must be that of `SELECT * FROM c60` on the exported database, since .import fills the
// columns by position.
const char *const course_columns =
    "recno INTEGER PRIMARY KEY, key TEXT, cnum TEXT, cname TEXT, inst TEXT, units INTEGER, "
    "pucost REAL, note TEXT, comm TEXT, wsonly REAL, qrtamt REAL, qrtwso REAL";

// A last line without a newline counts too. A file that can't be opened gives 0, which fails the
// check on the number of lines.
long lines_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    long n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// One number printed by the sqlite3 shell for `sql` on `db`, or -1.
long sqlite_count(const std::string &sqlite3, const std::string &db, const std::string &sql) {
    // The status is not looked at: run_process empties count.out before it starts the shell, so a
    // shell that can't start leaves no text and gives -1, not the count of an earlier call.
    run_process({sqlite3, db, sql}, "", "count.out");
    std::string text = slurp("count.out");
    return text.empty() ? -1 : std::atol(text.c_str());
}

} // namespace

// Each step feeds the next: generated rows, the engine's file C60, ours.db, then rows.csv and
// import.sql for the shell. The timed runs follow, CSV before SQLite, because the peer's CSV is
// printed from ours.db, which the SQLite runs delete and rebuild.
bool course_export(const settings &s, std::vector<row> &rows) {
    namespace fs = std::filesystem;
    const std::string sqlite3 = find_in_path("sqlite3");
    // The fixed seed gives the same keys and rows in each run.
    std::mt19937 rng(16);
    std::unordered_set<std::string> taken;
    const auto keys = course_numbers(exported, rng, taken);
    if (!write_course_rows("courses.csv", keys, rng)) return false;
    proc_result made = run_process(
        {s.vorn_exe, "import", "C60", "--layout", "course", "courses.csv", "--key-length", "9"}, "",
        "import.out");
    if (made.status != 0) {
        std::fprintf(stderr, "export: vorn import failed (status %d)\n", made.status);
        return false;
    }
    // The database the sqlite3 shell prints from, and the rows (recno first) that it imports.
    const std::vector<std::string> to_sqlite = {s.vorn_exe, "export",   "C60",    "--layout",
                                                "course",   "--format", "sqlite", "--output",
                                                "ours.db",  "--table",  "c60",    "--replace"};
    if (run_process(to_sqlite, "", "export.out").status != 0) return false;
    // Without -header, as .import into an existing table would take a heading line for a row of
    // data.
    run_process({sqlite3, "-csv", "ours.db", "SELECT * FROM c60"}, "", "rows.csv");
    // The stream is a temporary, closed at the end of this statement, so the script is written out
    // before a shell reads it.
    std::ofstream("import.sql") << "CREATE TABLE c60 (" << course_columns << ");\n"
                                << ".import --csv rows.csv c60\n"
                                << "CREATE INDEX c60_key ON c60 (key);\n";

    const long want = static_cast<long>(exported);
    // The peer names its columns to leave out recno, which SELECT * would put first.
    const std::vector<std::string> to_csv = {s.vorn_exe, "export", "C60", "--layout", "course"},
                                   peer_csv = {sqlite3, "-csv", "-header", "ours.db",
                                               "SELECT key, cnum, cname, inst, units, pucost, "
                                               "note, comm, wsonly, qrtamt, qrtwso FROM c60"},
                                   peer_db = {sqlite3, "peer.db"};
    // Both CSV sides print to standard output (a file by redirection), unsynced.
    auto printed = [want](const std::vector<std::string> &argv, const char *out) {
        // Captured by value, since the returned function outlives the arguments. One line more
        // than the records is wanted, for the heading: 60,001. The lines are counted after wall_ms
        // is taken, so the check adds to neither side's time.
        return [argv, out, want] {
            const proc_result p = run_process(argv, "", out);
            return p.status == 0 && lines_of(out) == want + 1 ? p.wall_ms : -1;
        };
    };
    auto ours_db = [&] {
        // Each run builds a new database; the removal and the count lie outside wall_ms, which
        // covers the export process alone.
        fs::remove("ours.db");
        const proc_result p = run_process(to_sqlite, "", "export.out");
        return p.status == 0 && sqlite_count(sqlite3, "ours.db", "SELECT count(*) FROM c60") == want
                   ? p.wall_ms
                   : -1;
    };
    auto peers_db = [&] {
        fs::remove("peer.db");
        const proc_result p = run_process(peer_db, "import.sql", "peer.out");
        // The index is checked as well as the rows, so that a run that didn't build it isn't timed
        // as equal work.
        return p.status == 0 &&
                       sqlite_count(sqlite3, "peer.db", "SELECT count(*) FROM c60") == want &&
                       sqlite_count(sqlite3, "peer.db",
                                    "SELECT count(*) FROM sqlite_schema WHERE name = 'c60_key'") ==
                           1
                   ? p.wall_ms
                   : -1;
    };
    paired_times t_csv, t_db;
    if (!run_paired(s.reps, printed(to_csv, "ours.csv"), printed(peer_csv, "peer.csv"), t_csv) ||
        !run_paired(s.reps, ours_db, peers_db, t_db)) {
        std::fprintf(stderr, "export: the exported rows are not all there\n");
        return false;
    }
    auto runs = [](const paired_times &t) {
        return "runs per repetition: ours " + std::to_string(t.ours_runs) + ", sqlite3 " +
               std::to_string(t.peer_runs);
    };
    // Counted in runs of their own, as strace slows a process down. The CSV peer reads ours.db, so
    // this comes before the removal below.
    const call_counts c_csv = count_calls(to_csv, "", "ours.csv"),
                      c_peer_csv = count_calls(peer_csv, "", "peer.csv");
    // Each database is removed before its counted run, which then starts from nothing as the timed
    // ones do.
    fs::remove("ours.db");
    const call_counts c_db = count_calls(to_sqlite, "", "export.out");
    fs::remove("peer.db");
    const call_counts c_peer_db = count_calls(peer_db, "import.sql", "peer.out");
    row csv = ratio_row("export 60,000 course records to CSV", t_csv.ours, t_csv.peer, 1.0,
                        "at most 1.0x sqlite3 -csv printing the same rows");
    // calls_per gets 1 as the number of operations, so its figures are calls per process.
    csv.note = "both to standard output, unsynced; the file made by vorn import of the rows (" +
               std::to_string(static_cast<long>(made.wall_ms)) + " ms); " + runs(t_csv) +
               "\n    system calls of one run (strace -c -f): ours " + calls_per(c_csv, 1) +
               "\n      sqlite3 " + calls_per(c_peer_csv, 1);
    rows.push_back(csv);
    row db = ratio_row("export 60,000 course records to SQLite", t_db.ours, t_db.peer, 1.5,
                       "at most 1.5x the sqlite3 shell's .import of the CSV into the same table");
    db.note = "both in one transaction, the index on key made after the rows, both with "
              "SQLite's default sync at the commit; " +
              runs(t_db) + "\n    system calls of one run (strace -c -f): ours " +
              calls_per(c_db, 1) + "\n      sqlite3 " + calls_per(c_peer_db, 1);
    rows.push_back(db);
    for (const char *f : {"courses.csv", "C60.vrn", "ours.db", "peer.db", "rows.csv",
                          "import.sql", "ours.csv", "peer.csv", "export.out", "peer.out",
                          "import.out", "count.out"})
        std::remove(f);
    return true;
}

} // namespace bench
