// export and import by record layout, as a script uses them: the sample course file into the
// three formats, read back by readers of their own (SQLite's library, CSV and JSON parsed
// here), imported again and compared field by field; refusals that leave nothing written; the
// fields by name in list and get.
#include "vorn_run.h"

#include "vorndemo/courserec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <sstream>

namespace {

using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using vorn_testing::vorn;

// A course as the demonstration holds it, each field in its text form.
struct course {
    // courses_in and the three courses_from readers fill this struct by position, so a moved or
    // added member must be followed in each of their initializer lists. Mind that note and comm
    // stand before units here, unlike the column order in the exported files.
    std::int32_t recno;
    std::string key, cnum, cname, inst, note, comm;
    int units;
    float pucost, wsonly, qrtamt, qrtwso;
};

// Two hex digits make one byte, so 2c01 gives the bytes 0x2c and 0x01. A digit left over at the
// end of an odd-length string is dropped.
std::string from_hex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The live records of a course file through `vorn list --numbers --hex`, unpacked by the
// demonstration's own record code; by key.
std::map<std::string, course> courses_in(const ScratchDir &dir, const std::string &file) {
    // Each line holds the record number, the key and the record's bytes in hex, parted by tabs;
    // the third getline below takes what is left of the line.
    auto r = vorn(dir, {"list", file, "--numbers", "--hex"});
    EXPECT_EQ(r.status, 0) << r.errors;
    std::map<std::string, course> out;
    std::istringstream in(r.screen);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, key, hex;
        std::getline(fields, number, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, hex);
        std::string bytes = from_hex(hex);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(vorndemo::course_recsize));
        vorndemo::courserec c{};
        vorndemo::unpack(bytes.data(), c);
        // A zero comm becomes an empty string, not a string of one NUL character, which would
        // compare as a different value. Of two records with the same key the map keeps the one
        // listed later.
        out[key] = {std::stoi(number),
                    key,
                    c.cnum,
                    c.cname,
                    c.inst,
                    c.note,
                    c.comm ? std::string(1, static_cast<char>(c.comm)) : "",
                    c.units,
                    c.pucost,
                    c.wsonly,
                    c.qrtamt,
                    c.qrtwso};
    }
    return out;
}

// Floats are compared exactly, so a text format has to carry enough digits to give back the same
// 32-bit value. A NaN would fail here, as it is unequal to itself. Pass false for recno when one
// side comes from CSV or JSON lines, whose readers set it to 0.
void expect_same(const course &want, const course &got, bool recno = true) {
    if (recno) {
        EXPECT_EQ(got.recno, want.recno) << want.key;
    }
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.cnum, want.cnum) << want.key;
    EXPECT_EQ(got.cname, want.cname) << want.key;
    EXPECT_EQ(got.inst, want.inst) << want.key;
    EXPECT_EQ(got.units, want.units) << want.key;
    EXPECT_EQ(got.pucost, want.pucost) << want.key;
    EXPECT_EQ(got.note, want.note) << want.key;
    EXPECT_EQ(got.comm, want.comm) << want.key;
    EXPECT_EQ(got.wsonly, want.wsonly) << want.key;
    EXPECT_EQ(got.qrtamt, want.qrtamt) << want.key;
    EXPECT_EQ(got.qrtwso, want.qrtwso) << want.key;
}

// RFC 4180 rows, read here without the tool's reader.
std::vector<std::vector<std::string>> parse_csv(const std::string &text) {
    // One empty row is there from the start, so that rows.back() can take the first field; each
    // CRLF then opens the next row.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, in_quotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_quotes) {
            // A doubled quote inside quotes stands for one, so "SAY ""HI"", ALL" reads as SAY
            // "HI", ALL. This test must come before the one for a single quote, which would close
            // the field at the first of the pair. Commas and line ends met in here reach the last
            // branch and stay part of the text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !quoted) {
            in_quotes = quoted = true;
        } else if (c == ',' || c == '\r') {
            // A comma ends the field, a CR ends the field and the row. Reading text[i + 1] stays
            // in bounds even if the CR is the last character, since std::string gives a NUL at its
            // size. The LF is stepped over below so that it does not begin the next field.
            if (c == '\r') {
                EXPECT_EQ(text[i + 1], '\n') << "a lone CR";
            }
            rows.back().push_back(field);
            field.clear();
            quoted = false;
            if (c == '\r') {
                rows.emplace_back();
                ++i;
            }
        } else {
            field += c;
        }
    }
    // After a closing CRLF the current field is empty and the newest row has no fields, so
    // pop_back drops only that empty row. Text without a CRLF after it leaves something behind and
    // fails here.
    EXPECT_TRUE(field.empty() && rows.back().empty()) << "the last row has no CRLF";
    rows.pop_back();
    return rows;
}

// Parses straight to float; going through double and then narrowing could round twice and miss the
// exact value that expect_same asks for.
float real(const std::string &text) {
    return std::stof(text);
}

std::map<std::string, course> courses_from_csv(const std::string &text) {
    auto rows = parse_csv(text);
    // The header fixes the columns that the indexes below rely on: units is r[4] and pucost r[5],
    // with note and comm after them at r[6] and r[7].
    EXPECT_EQ(rows.at(0),
              (std::vector<std::string>{"key", "cnum", "cname", "inst", "units", "pucost", "note",
                                        "comm", "wsonly", "qrtamt", "qrtwso"}));
    std::map<std::string, course> out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto &r = rows[i];
        EXPECT_EQ(r.size(), 11u);
        out[r[0]] = {0,          r[0],       r[1],       r[2],
                     r[3],       r[6],       r[7],       std::stoi(r[4]),
                     real(r[5]), real(r[8]), real(r[9]), real(r[10])};
    }
    return out;
}

std::map<std::string, course> courses_from_jsonl(const std::string &text) {
    std::map<std::string, course> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // ordered_json keeps the members in the order of the text; the plain json type sorts them
        // by name, which would put cname first whatever the export wrote. The names are gathered
        // before the lookups below, because operator[] on a non-const object adds a null member
        // for a name it does not find.
        auto j = nlohmann::ordered_json::parse(line);
        std::vector<std::string> names;
        for (const auto &m : j.items())
            names.push_back(m.key());
        EXPECT_EQ(names.front(), "key"); // key first, then the fields
        EXPECT_EQ(names.size(), 11u);
        EXPECT_TRUE(j["units"].is_number_integer());
        // The parser takes 12.0 as a float and 12 as an integer, so a real must be written with a
        // fraction or an exponent even when its value is whole.
        EXPECT_TRUE(j["pucost"].is_number_float());
        out[j["key"]] = {0,
                         j["key"],
                         j["cnum"],
                         j["cname"],
                         j["inst"],
                         j["note"],
                         j["comm"],
                         j["units"],
                         j["pucost"].get<float>(),
                         j["wsonly"].get<float>(),
                         j["qrtamt"].get<float>(),
                         j["qrtwso"].get<float>()};
    }
    return out;
}

std::map<std::string, course> courses_from_sqlite(const std::string &db, const std::string &table) {
    sqlite3 *h = nullptr;
    // Read-only, so that a database the export did not make is an error here; sqlite3_open would
    // create one.
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    // The code below takes these columns by number from 0: units is 5, pucost 6, note 7, comm 8.
    // The typeof columns, 12 and 13, show how each value is really stored, which SQLite decides
    // value by value and not by the declared column type alone.
    std::string sql = "SELECT recno, key, cnum, cname, inst, units, pucost, note, comm, wsonly, "
                      "qrtamt, qrtwso, typeof(units), typeof(pucost) FROM \"" +
                      table + "\"";
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    std::map<std::string, course> out;
    auto text = [&](int i) {
        return std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
    };
    // A failed prepare leaves s null; the loop is then skipped and an empty map comes back.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        EXPECT_EQ(text(12), "integer");
        EXPECT_EQ(text(13), "real");
        // SQLite keeps a real as a 64-bit double. A float widened to double is unchanged when
        // narrowed again, so exact comparison still works.
        auto f = [&](int i) { return static_cast<float>(sqlite3_column_double(s, i)); };
        out[text(1)] = {
            sqlite3_column_int(s, 0), text(1), text(2), text(3), text(4), text(7), text(8),
            sqlite3_column_int(s, 5), f(6),    f(9),    f(10),   f(11)};
    }
    // The statement has to go first: sqlite3_close refuses while a prepared statement is open.
    // Finalizing a null one does nothing.
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

// A bash script fills the directory, COURSE among what it makes. ASSERT_EQ needs a void function
// and returns only from this one, so a failure here does not by itself stop the calling test.
void make_sample(const ScratchDir &dir) {
    testing_support::ProgramOptions o;
    o.args = {MAKE_SAMPLE, BUILD_DIR, dir.path()};
    auto r = testing_support::run_program("/bin/bash", "", o);
    ASSERT_EQ(r.status, 0) << r.errors;
}

TEST(ExportImport, SampleCourseFileThroughTheThreeFormatsAndBack) {
    ScratchDir dir;
    make_sample(dir);
    // The reference is read through list and the demonstration's record code, not through export,
    // so a wrong offset in the layout shows as a difference instead of being made on both sides.
    const auto original = courses_in(dir, "COURSE");
    ASSERT_EQ(original.size(), 20u);

    for (auto [format, out] : {std::pair{"csv", "course.csv"}, std::pair{"jsonl", "course.jsonl"},
                               std::pair{"sqlite", "course.db"}}) {
        auto r = vorn(
            dir, {"export", "COURSE", "--layout", "course", "--format", format, "--output", out});
        ASSERT_EQ(r.status, 0) << format << ": " << r.errors;
        EXPECT_EQ(r.screen + r.errors, "") << format;
    }
    // Equal sizes, together with at() for each original key, show that the two maps hold the same
    // keys; at() throws for an absent one.
    auto check = [&](const std::map<std::string, course> &got, bool recno, const char *what) {
        ASSERT_EQ(got.size(), original.size()) << what;
        for (const auto &[key, want] : original)
            expect_same(want, got.at(key), recno);
    };
    check(courses_from_csv(read_file(dir.file("course.csv"))), false, "csv");
    check(courses_from_jsonl(read_file(dir.file("course.jsonl"))), false, "jsonl");
    // The export was given no --table, so this also shows that the table is named COURSE by
    // default.
    check(courses_from_sqlite(dir.file("course.db"), "COURSE"), true, "sqlite");

    // Standard output by default, and key order with --sorted.
    auto sorted = vorn(dir, {"export", "COURSE", "--layout", "course", "--sorted"});
    ASSERT_EQ(sorted.status, 0) << sorted.errors;
    auto rows = parse_csv(sorted.screen);
    // A header and 20 records. The loop starts at 2 so that its first pair is rows 1 and 2,
    // leaving the header out, and the strict comparison rules out a key given twice.
    ASSERT_EQ(rows.size(), 21u);
    for (std::size_t i = 2; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1][0], rows[i][0]);

    for (auto [format, in, copy] : {std::tuple{"csv", "course.csv", "FROMCSV"},
                                    std::tuple{"jsonl", "course.jsonl", "FROMJSON"}}) {
        auto r = vorn(dir, {"import", copy, "--layout", "course", "--format", format, in,
                            "--key-length", "9"});
        ASSERT_EQ(r.status, 0) << format << ": " << r.errors;
        check(courses_in(dir, copy), false, copy);
    }
    // The same rows again from standard input, added to the first copy: refused before
    // anything is written, unless --duplicates asks for every key twice.
    const std::string before = read_file(dir.file("FROMCSV.vrn"));
    auto refused = vorn(dir, {"import", "FROMCSV", "--layout", "course", "--append"},
                        read_file(dir.file("course.csv")));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errors.rfind("vorn: standard input: line 2: the key \"", 0), 0u)
        << refused.errors;
    EXPECT_NE(refused.errors.find("is there already, in the file"), std::string::npos);
    EXPECT_TRUE(read_file(dir.file("FROMCSV.vrn")) == before);
    auto again = vorn(dir, {"import", "FROMCSV", "--layout", "course", "--append", "--duplicates"},
                      read_file(dir.file("course.csv")));
    ASSERT_EQ(again.status, 0) << again.errors;
    auto listed = vorn(dir, {"list", "FROMCSV", "--keys"});
    std::map<std::string, int> times;
    std::istringstream keys(listed.screen);
    for (std::string k; std::getline(keys, k);)
        ++times[k];
    ASSERT_EQ(times.size(), 20u);
    for (const auto &[k, n] : times)
        EXPECT_EQ(n, 2) << k;
}

// A1 exercises doubled quotes, a comma and a line feed inside quotes, and characters outside
// ASCII. B2 has empty texts, the lowest int16, a real so small that only a subnormal float can
// hold it, and the values that are not finite.
const char *const courses_csv =
    "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso\r\n"
    "A1,A1,\"SAY \"\"HI\"\", ALL\",\"TWO\nLINES\",3,12.5,Café ½,Y,12.5,0.0,-1\r\n"
    "B2,B2,,,-32768,1e-45,,N,nan,inf,-inf\r\n";

TEST(ExportImport, RefusedRowsLeaveNothingWritten) {
    ScratchDir dir;
    write_file(dir.file("good.csv"), courses_csv);
    // Key length 40 and no records asked for: one block of 24 positions, 2 of them taken.
    ASSERT_EQ(vorn(dir, {"import", "base", "--layout", "course", "good.csv", "--records", "0",
                         "--key-length", "40"})
                  .status,
              0);
    // These 23 keys differ from each other and from A1 and B2, so no row is refused as a duplicate
    // and room alone decides: 24 positions less 2 leave 22, one too few.
    std::string rows23 = "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso\r\n";
    for (int i = 0; i < 23; ++i)
        rows23 += "K" + std::to_string(i) + ",,,,1,1,,Y,1,1,1\r\n";
    const std::string base = read_file(dir.file("base.vrn"));
    // Taken once base.vrn and good.csv exist. Each case must leave just these names, so a refused
    // import into new may not leave even an empty file.
    const auto files = names_in(dir.path());
    struct refusal {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {{"import", "new", "--layout", "course"},
         std::string(courses_csv) + "C3,C3,A NAME LONGER THAN THIRTY-ONE CHARS,,1,1,,Y,1,1,1\r\n",
         2,
         "vorn: standard input: line 5: cname: text longer than 30 characters (a text 31 field "
         "ends with a NUL)\n"},
        {{"import", "new", "--layout", "course", "--format", "jsonl"},
         "{\"key\":\"X\",\"cnum\":\"X\",\"cname\":\"5 €\",\"inst\":\"\",\"units\":1,\"pucost\":1,"
         "\"note\":\"\",\"comm\":\"Y\",\"wsonly\":1,\"qrtamt\":1,\"qrtwso\":1}\n",
         2,
         "vorn: standard input: line 1: cname: U+20AC is not in code page 437\n"},
        {{"import", "new", "--layout", "course", "--key-length", "1"},
         courses_csv,
         2,
         "vorn: standard input: line 2: the key \"A1\" has 2 characters, more than the file's "
         "key length of 1\n"},
        {{"import", "base", "--layout", "course"},
         courses_csv,
         1,
         "vorn: base.vrn: a file of that name already exists\n"},
        {{"import", "base", "--layout", "course", "--append"},
         std::string(courses_csv) + "C3,C3,,,99999,1,,Y,1,1,1\r\n",
         2,
         "vorn: standard input: line 5: units: '99999' is out of range for int16 (-32768 to "
         "32767)\n"},
        {{"import", "base", "--layout", "course", "--append"},
         rows23,
         1,
         "vorn: base.vrn: room for 22 more records, the input has 23\n"},
        {{"import", "new", "--layout", "nofile.layout"},
         courses_csv,
         2,
         "vorn: nofile.layout: No such file or directory\n"},
        {{"export", "base", "--layout", "course", "--format", "sqlite"},
         "",
         2,
         "vorn: --format sqlite needs --output DATABASE\n"},
        {{"export", "base", "--layout", "course", "--table", "t"},
         "",
         2,
         "vorn: --table and --replace are for --format sqlite\n"},
    };
    for (const auto &c : cases) {
        auto r = vorn(dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.err;
        EXPECT_EQ(r.screen, "");
        // Only the start of the message is compared, so more text may follow it.
        EXPECT_EQ(r.errors.substr(0, c.err.size()), c.err);
        EXPECT_EQ(names_in(dir.path()), files) << c.err;
        EXPECT_TRUE(read_file(dir.file("base.vrn")) == base) << c.err;
    }
}

TEST(ExportImport, SqliteTablesAreReplacedOnlyWhenAsked) {
    ScratchDir dir;
    write_file(dir.file("good.csv"), courses_csv);
    ASSERT_EQ(vorn(dir, {"import", "base", "--layout", "course", "good.csv"}).status, 0);
    const std::vector<std::string> to_db = {"export", "base",     "--layout", "course",  "--format",
                                            "sqlite", "--output", "out.db",   "--table", "t"};
    ASSERT_EQ(vorn(dir, to_db).status, 0);
    // Kept to show that the refused second export leaves the database's bytes alone, not just its
    // rows.
    const std::string db = read_file(dir.file("out.db"));
    auto again = vorn(dir, to_db);
    EXPECT_EQ(again.status, 1); // a plain no, as for a file to create that exists
    EXPECT_EQ(again.errors, "vorn: out.db: the table t exists (--replace replaces it)\n");
    EXPECT_TRUE(read_file(dir.file("out.db")) == db);
    auto args = to_db;
    args.push_back("--replace");
    EXPECT_EQ(vorn(dir, args).status, 0);
    EXPECT_EQ(courses_from_sqlite(dir.file("out.db"), "t").size(), 2u);
    // A layout that does not fit the file's records makes no database at all.
    write_file(dir.file("short.layout"), "cnum text 10\nrest bytes 100\n");
    auto bad = vorn(dir, {"export", "base", "--layout", "short.layout", "--format", "sqlite",
                          "--output", "other.db"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.errors,
              "vorn: short.layout: line 2: the fields take 110 bytes of the 118-byte record\n");
    // Nor does a record whose char16 holds no character code (300), met part way through.
    std::string odd(2 * vorndemo::course_recsize, '0');
    // Two hex digits a byte put byte 104, where comm lies, at digit 208. The low byte comes first,
    // so 2c01 is 0x012c, which is 300.
    odd.replace(2 * 104, 4, "2c01");
    ASSERT_EQ(vorn(dir, {"put", "base", "Z9", odd, "--hex"}).status, 0);
    auto refused = vorn(dir, {"export", "base", "--layout", "course", "--format", "sqlite",
                              "--output", "other.db"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find(": comm: 300 is not a character code\n"), std::string::npos)
        << refused.errors;
    EXPECT_EQ(refused.errors.rfind("vorn: base.vrn: record ", 0), 0u) << refused.errors;
    // Both failed exports were aimed at other.db, so its absence covers the two of them, as well
    // as any journal left beside it.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"base.vrn", "good.csv", "out.db", "short.layout"}));
}

TEST(ExportImport, ListAndGetShowFieldsByName) {
    ScratchDir dir;
    write_file(dir.file("good.csv"), courses_csv);
    ASSERT_EQ(vorn(dir, {"import", "base", "--layout", "course", "good.csv"}).status, 0);
    auto got = vorn(dir, {"get", "base", "B2", "--layout", "course"});
    EXPECT_EQ(got.status, 0) << got.errors;
    // The nearest float to 1e-45 is about 1.4e-45, yet it is shown as 1e-45, the shortest text
    // that reads back as the same float.
    EXPECT_EQ(got.screen, "cnum=B2\ncname=\ninst=\nunits=-32768\npucost=1e-45\nnote=\ncomm=N\n"
                          "wsonly=nan\nqrtamt=inf\nqrtwso=-inf\n");
    auto listed = vorn(dir, {"list", "base", "--layout", "course", "--sorted"});
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // A whole real is shown with a fraction, so the -1 of the CSV is listed as -1.0. Without
    // --escape the line feed in inst goes out as it is, and A1 takes two lines.
    EXPECT_EQ(listed.screen,
              "A1\tcnum=A1\tcname=SAY \"HI\", ALL\tinst=TWO\nLINES\tunits=3\tpucost=12.5\t"
              "note=Café ½\tcomm=Y\twsonly=12.5\tqrtamt=0.0\tqrtwso=-1.0\n"
              "B2\tcnum=B2\tcname=\tinst=\tunits=-32768\tpucost=1e-45\tnote=\tcomm=N\t"
              "wsonly=nan\tqrtamt=inf\tqrtwso=-inf\n");
}

// The README's example, run as it stands on the sample: its commands and the rows it shows.
TEST(ExportImport, ReadmeExampleIsWhatTheSampleGives) {
    std::string readme = read_file(README);
    auto at = readme.find("The course file into SQLite");
    ASSERT_NE(at, std::string::npos);
    // The 4 steps over the opening fence and its line feed; the block runs up to the next fence.
    // Its first line is the export command, its second the query, and the rest are the rows.
    at = readme.find("```\n", at) + 4;
    std::istringstream block(readme.substr(at, readme.find("```", at) - at));
    std::vector<std::string> lines;
    for (std::string l; std::getline(block, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(lines[0].rfind("$ vorn ", 0), 0u);
    ASSERT_EQ(lines[1].rfind("$ sqlite3 courses.db \"", 0), 0u);

    ScratchDir dir;
    make_sample(dir);
    std::vector<std::string> args;
    // The 7 is the length of the prompt and program name. Words are split at white space alone, so
    // the README's command cannot use shell quoting here.
    std::istringstream words(lines[0].substr(7));
    for (std::string w; words >> w;)
        args.push_back(w);
    auto r = vorn(dir, args);
    ASSERT_EQ(r.status, 0) << r.errors;

    // The text before the query, opening quote included, is 22 characters; taking 23 off the
    // length also drops the closing quote.
    std::string sql = lines[1].substr(22, lines[1].size() - 23);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("courses.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        // Columns are joined with a bar, as the sqlite3 shell prints them by default, so that the
        // rows can be compared with the README's text.
        for (int i = 0; i < sqlite3_column_count(s); ++i)
            row += (i ? "|" : "") +
                   std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(rows, std::vector<std::string>(lines.begin() + 2, lines.end()));
}

} // namespace
