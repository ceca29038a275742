// The SQLite writer, read back through SQLite's own library: typed columns, the index, refusal
// of an existing table, --replace, a hostile table name, and a transaction left unfinished.
#include "records/sqlite_export.h"

#include "support/scratch_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>

using records::layout;
using records::sqlite_export;

namespace {

// Runs one query and gives its rows with each value as text ("NULL" for null), typeof first.
std::vector<std::string> query(const std::string &path, const std::string &sql) {
    // The file is opened read-only, so a query can neither create nor change the database it
    // checks. This also makes it a second connection, which sees only what the writer has
    // committed.
    sqlite3 *db = nullptr;
    // ASSERT_EQ cannot be used here, since it returns without a value and this function returns
    // rows.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    std::vector<std::string> rows;
    // A statement that does not compile becomes a single "error: " row, so the comparison in the
    // test fails with SQLite's own message in view.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                if (i) row += '|';
                auto t = sqlite3_column_text(s, i);
                // The text is fetched before its size is asked for, because the size belongs to
                // the form the value was last converted to. Taking the size also keeps text that
                // holds a zero byte whole. A null pointer here stands for SQL NULL.
                row += t ? std::string(reinterpret_cast<const char *>(t),
                                       static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
                         : "NULL";
            }
            rows.push_back(row);
        }
    }
    // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
    // Finalizing a null statement does nothing, so the error path can share this line.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

const layout &sample_layout() {
    static const layout l = layout::parse("name text 6\nn int32\nf float32\nraw bytes 2\nc char16");
    return l;
}

// Writes the same two records each time, so every finished export holds a count of 2. The second
// record carries the edge values: empty text, the largest int32, NaN, two zero bytes and an empty
// character. If the constructor refuses the table, the exception leaves before any row is added.
void write_two(const std::string &db, const std::string &table, bool replace = false) {
    sqlite_export x(db, table, sample_layout(), replace);
    x.add(3, "K3",
          {std::string("CAFÉ"), std::int64_t{-5}, static_cast<double>(0.1f),
           std::string("\x01\xFF", 2), std::string("Y")});
    x.add(9, "K9",
          {std::string(""), std::int64_t{2147483647}, std::numeric_limits<double>::quiet_NaN(),
           std::string("\0\0", 2), std::string()});
    // Only this call makes the table stay; an export destroyed without it leaves nothing, as the
    // last test shows.
    x.finish();
}

TEST(SqliteExport, WritesTypedColumnsAndAnIndexOnKey) {
    testing_support::ScratchDir dir;
    std::string db = dir.file("out.db");
    write_two(db, "course");
    // NaN comes back as NULL, with typeof giving null, because SQLite has no NaN. The float 0.1f
    // comes back as 0.1 and not as its widened form 0.100000001490116. Raw bytes are stored as a
    // blob, so hex shows both zeros of the second record.
    EXPECT_EQ(
        query(db, "SELECT recno, key, name, n, f, hex(raw), c, typeof(recno), typeof(key), "
                  "typeof(n), typeof(f), typeof(raw) FROM course ORDER BY recno"),
        (std::vector<std::string>{"3|K3|CAFÉ|-5|0.1|01FF|Y|integer|text|integer|real|blob",
                                  "9|K9||2147483647|NULL|0000||integer|text|integer|null|blob"}));
    EXPECT_EQ(query(db, "SELECT name FROM pragma_index_info('course_key')"),
              std::vector<std::string>{"key"});
    EXPECT_EQ(query(db, "EXPLAIN QUERY PLAN SELECT * FROM course WHERE key = 'K9'").size(), 1u);
    // The plan row holds other columns besides its description, so the index name is searched for
    // within it. Finding it means that a lookup by key goes through the index and does not scan
    // the table.
    EXPECT_NE(query(db, "EXPLAIN QUERY PLAN SELECT * FROM course WHERE key = 'K9'")[0].find(
                  "USING INDEX course_key"),
              std::string::npos);
}

TEST(SqliteExport, RefusesAnExistingTableUnlessReplacing) {
    testing_support::ScratchDir dir;
    std::string db = dir.file("out.db");
    write_two(db, "course");
    try {
        // SQLite compares table names without regard to case, so COURSE meets the table course.
        // The message repeats the name as the caller spelled it.
        write_two(db, "COURSE");
        ADD_FAILURE() << "an existing table was overwritten";
    } catch (const records::table_exists &e) {
        EXPECT_STREQ(e.what(), "the table COURSE exists (--replace replaces it)");
    }
    EXPECT_EQ(query(db, "SELECT count(*) FROM course"), std::vector<std::string>{"2"});
    // Replacing drops the old rows: had the new ones been added to them, the count would be 4.
    write_two(db, "course", true);
    EXPECT_EQ(query(db, "SELECT count(*) FROM course"), std::vector<std::string>{"2"});
}

TEST(SqliteExport, ATableNameCannotChangeWhatTheSqlDoes) {
    testing_support::ScratchDir dir;
    std::string db = dir.file("out.db");
    write_two(db, "victim");
    // If its quote were not doubled, this name would end the quoted identifier after x and the
    // rest would run as SQL, dropping victim. With the quote doubled it is just an odd table name,
    // and both tables must be there afterwards.
    const std::string hostile = "x\" (a); DROP TABLE victim; --";
    write_two(db, hostile);
    EXPECT_EQ(query(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"victim", hostile}));
    EXPECT_EQ(query(db, "SELECT count(*) FROM " + records::sql_identifier(hostile)),
              std::vector<std::string>{"2"});
}

TEST(SqliteExport, AnUnfinishedExportLeavesNoTable) {
    testing_support::ScratchDir dir;
    std::string db = dir.file("out.db");
    {
        // The inner block ends the export's life before the query runs, with a row added but
        // finish never called. A count of 0 in sqlite_schema means that neither the table nor its
        // index was kept.
        sqlite_export x(db, "half", sample_layout(), false);
        x.add(1, "K1",
              {std::string("A"), std::int64_t{1}, 1.0, std::string("\0\0", 2), std::string("N")});
    }
    EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_schema"), std::vector<std::string>{"0"});
}

} // namespace
