/*
 * Writes records into a new table of an SQLite database, all in one transaction. The constructor
 * opens the file, begins the transaction, creates the table and prepares the insert; add() then
 * runs that insert once per record, and finish() adds the index and commits. Without finish()
 * nothing is kept: closing the connection rolls the work back, including the drop of a table that
 * was to be replaced.
 */
#include "records/sqlite_export.h"

#include <sqlite3.h>

namespace records {

namespace {

const char *column_type(column_kind k) {
    switch (k) {
    case column_kind::integer:
        return "INTEGER";
    case column_kind::real:
        return "REAL";
    case column_kind::text:
        return "TEXT";
    case column_kind::blob:
        return "BLOB";
    }
    return "BLOB";
}

} // namespace

// Quotes a name for use inside SQL text, where parameters cannot stand for identifiers. Inner
// quotes are doubled: a"b becomes "a""b".
std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

sqlite_export::sqlite_export(const std::string &path, const std::string &table, const layout &l,
                             bool replace)
    : layout_(l), table_(table) {
    sqlite3 *db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Taken over before the result is checked, because SQLite usually returns a handle even when
    // opening fails; it holds the error message and must still be closed.
    db_.reset(db);
    if (rc != SQLITE_OK) fail("cannot open the database");
    // Takes the write lock at once, so no other connection can create or change the table between
    // the check below and the commit.
    exec("BEGIN IMMEDIATE");

    // Table names are compared without regard to case, as SQLite does.
    std::unique_ptr<sqlite3_stmt, closer> probe(
        prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    sqlite3_bind_text(probe.get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    bool exists = sqlite3_step(probe.get()) == SQLITE_ROW;
    // The query may still be standing on its row, and SQLite refuses to drop a table while a read
    // is pending on the connection.
    probe.reset();
    if (exists && !replace)
        throw table_exists("the table " + table + " exists (--replace replaces it)");
    if (exists) exec("DROP TABLE " + sql_identifier(table));

    // An INTEGER PRIMARY KEY is the table's own row id, so a record number added twice makes the
    // insert fail.
    std::string create =
        "CREATE TABLE " + sql_identifier(table) + " (recno INTEGER PRIMARY KEY, key TEXT";
    std::string insert = "INSERT INTO " + sql_identifier(table) + " VALUES (?, ?";
    for (const field &f : l.columns()) {
        create += ", " + sql_identifier(f.name) + " " + column_type(kind_of(f.type));
        insert += ", ?";
    }
    exec(create + ")");
    insert_.reset(prepare(insert + ")"));
}

void sqlite_export::closer::operator()(sqlite3 *db) const {
    sqlite3_close(db);
}

void sqlite_export::closer::operator()(sqlite3_stmt *s) const {
    sqlite3_finalize(s);
}

sqlite3_stmt *sqlite_export::prepare(const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(sql);
    return s;
}

// Every call binds all parameters anew: 1 is the record number, 2 the key, and column i is
// parameter i + 3. SQLITE_STATIC means that SQLite keeps only the pointers, so `key` and `values`
// must stay unchanged until the step below is done.
void sqlite_export::add(std::int32_t recno, std::string_view key,
                        const std::vector<value> &values) {
    sqlite3_bind_int64(insert_.get(), 1, recno);
    sqlite3_bind_text(insert_.get(), 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const auto &columns = layout_.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const field &f = columns[i];
        int n = static_cast<int>(i) + 3;
        switch (kind_of(f.type)) {
        case column_kind::integer:
            sqlite3_bind_int64(insert_.get(), n, std::get<std::int64_t>(values[i]));
            break;
        case column_kind::real:
            // SQLite keeps NaN as NULL.
            sqlite3_bind_double(insert_.get(), n, column_real(f, std::get<double>(values[i])));
            break;
        case column_kind::text: {
            const auto &s = std::get<std::string>(values[i]);
            sqlite3_bind_text(insert_.get(), n, s.data(), static_cast<int>(s.size()),
                              SQLITE_STATIC);
            break;
        }
        case column_kind::blob: {
            const auto &s = std::get<std::string>(values[i]);
            sqlite3_bind_blob(insert_.get(), n, s.data(), static_cast<int>(s.size()),
                              SQLITE_STATIC);
            break;
        }
        }
    }
    if (sqlite3_step(insert_.get()) != SQLITE_DONE)
        fail("cannot insert record " + std::to_string(recno));
    // Makes the statement ready to run again. The bindings stay, but the next call replaces them
    // before it steps.
    sqlite3_reset(insert_.get());
}

void sqlite_export::finish() {
    // Built after the rows are in, which costs less than updating it with each insert. It is not
    // unique, so records may share a key. Dropping a table drops its indexes too, so a replaced
    // table leaves its index name free.
    exec("CREATE INDEX " + sql_identifier(table_ + "_key") + " ON " + sql_identifier(table_) +
         " (key)");
    exec("COMMIT");
}

void sqlite_export::exec(const std::string &sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

// Always throws, which prepare() relies on to return only valid statements. Call it right after
// the failed call, as the message is that of the connection's latest error. A null handle means
// SQLite could not allocate one.
void sqlite_export::fail(const std::string &what) {
    throw sqlite_error(what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

} // namespace records
