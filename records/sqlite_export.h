// Writes records into a table of an SQLite database, in one transaction: `recno INTEGER
// PRIMARY KEY`, `key TEXT`, one typed column per field, an index on `key`.
#pragma once

#include "records/codec.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace records {

class sqlite_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The table to write exists and was not to be replaced: a plain no, not trouble.
class table_exists : public sqlite_error {
  public:
    using sqlite_error::sqlite_error;
};

// A name as an SQL identifier in double quotes, so that no name can change what a statement
// does.
std::string sql_identifier(std::string_view name);

class sqlite_export {
  public:
    // Opens (or makes) the database and creates the table; an existing table is refused
    // unless `replace`, which drops it inside the same transaction. Throws sqlite_error.
    sqlite_export(const std::string &path, const std::string &table, const layout &l, bool replace);
    // Unless finish() was reached, closing the database rolls the transaction back.

    void add(std::int32_t recno, std::string_view key, const std::vector<value> &values);
    // Makes the index and commits.
    void finish();

  private:
    void exec(const std::string &sql);
    sqlite3_stmt *prepare(const std::string &sql);
    [[noreturn]] void fail(const std::string &what);

    struct closer {
        void operator()(sqlite3 *db) const;
        void operator()(sqlite3_stmt *s) const;
    };
    // Declared in this order so that the statement is finalized before the database closes.
    std::unique_ptr<sqlite3, closer> db_;
    std::unique_ptr<sqlite3_stmt, closer> insert_;
    const layout &layout_;
    std::string table_;
};

} // namespace records
