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

const char *const course_columns =
    "recno INTEGER PRIMARY KEY, key TEXT, cnum TEXT, cname TEXT, inst TEXT, units INTEGER, "
    "pucost REAL, note TEXT, comm TEXT, wsonly REAL, qrtamt REAL, qrtwso REAL";

// The course rows as `vorn import` takes them: key, then the ten fields of the course layout.
bool write_course_rows(const std::string &path, const std::vector<std::string> &keys,
                       std::mt19937 &rng) {
    std::ofstream out(path, std::ios::binary);
    out << "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso\r\n";
    std::uniform_int_distribution<int> units(1, 6), cents(1000, 9999);
    for (const auto &k : keys) {
        int u = units(rng);
        double cost = cents(rng) / 100.0;
        out << k << ',' << k << ",\"COURSE " << k << ", PART " << u << "\",INSTRUCTOR " << u * 7
            << ',' << u << ',' << cost << ",NOTES ON " << k << ',' << (u % 2 ? 'Y' : 'N') << ','
            << u * cost - 25 << ",0.0," << cost / 4 << "\r\n";
    }
    return static_cast<bool>(out.flush());
}

long lines_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    long n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// One number printed by the sqlite3 shell for `sql` on `db`, or -1.
long sqlite_count(const std::string &sqlite3, const std::string &db, const std::string &sql) {
    run_process({sqlite3, db, sql}, "", "count.out");
    std::string text = slurp("count.out");
    return text.empty() ? -1 : std::atol(text.c_str());
}

} // namespace

bool course_export(const settings &s, std::vector<row> &rows) {
    namespace fs = std::filesystem;
    const std::string sqlite3 = find_in_path("sqlite3");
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
    run_process({sqlite3, "-csv", "ours.db", "SELECT * FROM c60"}, "", "rows.csv");
    std::ofstream("import.sql") << "CREATE TABLE c60 (" << course_columns << ");\n"
                                << ".import --csv rows.csv c60\n"
                                << "CREATE INDEX c60_key ON c60 (key);\n";

    std::vector<double> csv_ours, csv_peer, db_ours, db_peer;
    proc_result last_csv, last_db;
    for (int rep = 0; rep < s.reps; ++rep) {
        auto ours_csv = [&] {
            last_csv = run_process(
                {s.vorn_exe, "export", "C60", "--layout", "course", "--output", "ours.csv"}, "",
                "export.out");
            return last_csv.wall_ms;
        };
        auto peer_csv = [&] {
            return run_process({sqlite3, "-csv", "-header", "ours.db",
                                "SELECT key, cnum, cname, inst, units, pucost, note, comm, "
                                "wsonly, qrtamt, qrtwso FROM c60"},
                               "", "peer.csv")
                .wall_ms;
        };
        auto ours_db = [&] {
            fs::remove("ours.db");
            last_db = run_process(to_sqlite, "", "export.out");
            return last_db.wall_ms;
        };
        auto peer_db = [&] {
            fs::remove("peer.db");
            return run_process({sqlite3, "peer.db"}, "import.sql", "peer.out").wall_ms;
        };
        if (rep % 2) csv_peer.push_back(peer_csv()), db_peer.push_back(peer_db());
        csv_ours.push_back(ours_csv());
        db_ours.push_back(ours_db());
        if (rep % 2 == 0) csv_peer.push_back(peer_csv()), db_peer.push_back(peer_db());

        const long want = static_cast<long>(exported);
        if (last_csv.status != 0 || last_db.status != 0 || lines_of("ours.csv") != want + 1 ||
            lines_of("peer.csv") != want + 1 ||
            sqlite_count(sqlite3, "ours.db", "SELECT count(*) FROM c60") != want ||
            sqlite_count(sqlite3, "peer.db", "SELECT count(*) FROM c60") != want ||
            sqlite_count(sqlite3, "peer.db",
                         "SELECT count(*) FROM sqlite_schema WHERE name = 'c60_key'") != 1) {
            std::fprintf(stderr, "export: the exported rows are not all there\n");
            return false;
        }
    }
    row csv = ratio_row("export 60,000 course records to CSV", csv_ours, csv_peer, 1.0,
                        "at most 1.0x sqlite3 -csv printing the same rows");
    csv.note = "ours: " + cpu_text(last_csv.cpu) + "; the file made by vorn import of the rows (" +
               std::to_string(static_cast<long>(made.wall_ms)) + " ms)";
    rows.push_back(csv);
    row db = ratio_row("export 60,000 course records to SQLite", db_ours, db_peer, 1.5,
                       "at most 1.5x the sqlite3 shell's .import of the CSV into the same table");
    db.note = "ours: " + cpu_text(last_db.cpu) +
              "; both in one transaction, the index on key made "
              "after the rows";
    rows.push_back(db);
    return true;
}

} // namespace bench
