// Keys as a user types and reads them: UTF-8 on the command line and in text output, one line
// per record with control bytes escaped, and a key that is there already never doubled by an
// import, a load or a put unless asked.
#include "vorn_run.h"

#include "support/vorn_fixture.h"
#include "vorn/file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using vorn_testing::run_steps;
using vorn_testing::vorn;

TEST(Keys, AreUtf8OnTheCommandLineAndInTextOutput) {
    ScratchDir dir;
    // The steps share one file and build on each other, so their order matters. Café is stored in
    // code page 437, where é is the single byte 82; that is why Caf\x82 with --raw finds the same
    // record. Crêpes takes 7 bytes in UTF-8 but 6 in the file, which just fits the key length of
    // 6. Values are filled with zero bytes up to the record size of 8.
    run_steps(dir, {
        {{"create", "parts", "--key-length", "6", "--record-size", "8", "--records", "600"}, "", 0,
         ""},
        {{"put", "parts", "Café", "crème"}, "", 0, ""},
        {{"get", "parts", "Café", "--text"}, "", 0, "crème\n"},
        {{"get", "parts", "Café", "--hex"}, "", 0, "63728a6d65000000\n"},
        {{"get", "parts", "Caf\x82", "--text", "--raw"}, "", 0, "cr\x8a" "me\n"},
        {{"get", "parts", "Caf\x82", "--text"}, "", 2, "", "not valid UTF-8 (--raw passes"},
        {{"list", "parts"}, "", 0, "Café\tcrème\n"},
        {{"list", "parts", "--keys", "--raw"}, "", 0, "Caf\x82\n"},
        {{"put", "parts", "中", "x"}, "", 2, "", "U+4E2D is not in code page 437"},
        {{"put", "parts", "ab", "中"}, "", 2, "", "the value: U+4E2D is not in code page 437"},
        {{"put", "parts", "é", "x"}, "", 2, "",
         "the key \"é\" hashes outside the index: its characters above 127 outweigh the rest"},
        {{"put", "parts", "Crêpes", "x"}, "", 0, ""},
        {{"put", "parts", "Crêpes!", "x"}, "", 2, "",
         "the key \"Crêpes!\" has 7 characters, more than the file's key length of 6"},
        {{"del", "parts", "Café"}, "", 0, ""},
        {{"get", "parts", "Café"}, "", 1, "", "no record with the key \"Café\""},
        {{"put", "parts", "Caf\x82", "\x01\x02", "--raw"}, "", 0, ""},
        {{"get", "parts", "Café", "--hex"}, "", 0, "0102000000000000\n"},
    });
    // export writes the key as list does.
    write_file(dir.file("v.layout"), "v bytes 8\n");
    // Two records are left by now: Café with the raw bytes 01 02, and Crêpes with x, which is 78
    // in hex. A bytes field is exported as hex digits.
    auto e = vorn(dir, {"export", "parts", "--layout", "v.layout", "--sorted"});
    EXPECT_EQ(e.screen, "key,v\r\nCafé,0102000000000000\r\nCrêpes,7800000000000000\r\n");
}

TEST(Keys, EachRecordIsOneLineWithItsControlBytesEscaped) {
    ScratchDir dir;
    // A tab parts key from data in a listing, so a tab within a key has to be escaped or the line
    // could not be split again. The backslash is doubled so that a real one can be told from the
    // start of an escape.
    run_steps(dir, {
        {{"create", "t", "--key-length", "8", "--record-size", "16", "--records", "10"}, "", 0, ""},
        {{"put", "t", "A\tB\\", "x\x1b[2J\ty\n", "--raw"}, "", 0, ""},
        {{"put", "t", "plain", "a\\b"}, "", 0, ""},
        // Keys always; data when asked (or, by default, on a terminal).
        {{"list", "t"}, "", 0, "A\\x09B\\\\\tx\x1b[2J\ty\n\nplain\ta\\b\n"},
        {{"list", "t", "--escape"}, "", 0, "A\\x09B\\\\\tx\\x1b[2J\\x09y\\x0a\nplain\ta\\\\b\n"},
        {{"list", "t", "--keys"}, "", 0, "A\\x09B\\\\\nplain\n"},
        {{"get", "t", "A\tB\\", "--text", "--escape"}, "", 0, "x\\x1b[2J\\x09y\\x0a\n"},
        {{"get", "t", "A\tB\\", "--text", "--no-escape"}, "", 0, "x\x1b[2J\ty\n\n"},
        {{"list", "t", "--escape", "--no-escape"}, "", 2, "", "excludes"},
    });
}

TEST(Keys, ListingsOfManyRecordsAgreeWithTheNumberedOnes) {
    // Lines that need no escape and no code page take a shorter way out than the others; a
    // numbered listing takes the general way for every line. Enough records to fill the
    // output's buffer many times, plain ones among those that need care.
    ScratchDir dir;
    {
        // The block around this closes the file before the vorn program is run on it.
        auto f = vorn::File::create(dir.file("mix"), {"MIX", 10, 24, 30000});
        // A fixed seed, so that a failing mix can be made again.
        std::mt19937 rng(23);
        // Keys are always escaped; data is not unless asked, so a line feed in it would split
        // its line.
        const char care[] = {'\t', '\\', '\x82', '\x1b', '\x7f', '\n'};
        // Leaves out the last entry of care, the line feed, which data must not hold here: the
        // comparison below takes the listing line by line.
        const std::size_t data_care = sizeof care - 1;
        for (int i = 0; i < 30000; ++i) {
            std::string key = "K" + std::to_string(i);
            std::string data = "v" + std::to_string(rng() % 100000);
            if (rng() % 8 == 0) key += care[rng() % sizeof care];
            if (rng() % 8 == 0) data.insert(rng() % data.size(), 1, care[rng() % data_care]);
            // About one record in 16 has a NUL inside its data, with text after it, so both ways
            // out must treat what follows the NUL alike. The NUL is made as a one-character string
            // because a literal would end at it.
            if (rng() % 16 == 0) data = (rng() % 2 ? "" : "x") + std::string(1, '\0') + "hidden";
            f.insert(key, data);
        }
    }
    for (const std::vector<std::string> &form :
         {std::vector<std::string>{}, {"--escape"}, {"--raw"}, {"--keys"}, {"--keys", "--raw"}}) {
        std::vector<std::string> args = {"list", "mix"}, numbered;
        args.insert(args.end(), form.begin(), form.end());
        numbered = args;
        numbered.push_back("--numbers");
        const auto plain = vorn(dir, args), general = vorn(dir, numbered);
        ASSERT_EQ(plain.status, 0) << plain.errors;
        ASSERT_EQ(general.status, 0) << general.errors;
        // 131072 bytes. The shortest form, --keys, still passes it: K0 to K29999 with their line
        // feeds come to 198890 bytes before any escapes.
        EXPECT_GT(plain.screen.size(), std::size_t{1} << 17); // more than the output's buffer holds
        std::string unnumbered;
        // Cutting each line after its first tab takes the record number off. Tabs in keys or data
        // come later in the line and stay.
        std::istringstream lines(general.screen);
        for (std::string line; std::getline(lines, line);)
            unnumbered += line.substr(line.find('\t') + 1) + "\n";
        EXPECT_EQ(plain.screen, unnumbered) << form.size();
    }
}

TEST(Keys, AValueFromStandardInputIsStoredAsRead) {
    ScratchDir dir;
    // Without --line the line feed is stored too, as the 0a after 6f6e65 shows. With --line one
    // line ending is taken off and no more, so one followed by two line feeds keeps the first. The
    // bytes ff 82 are not valid UTF-8 and still go in unchanged, as input from here is not
    // converted.
    run_steps(dir, {
        {{"create", "t", "--key-length", "3", "--record-size", "8", "--records", "1"}, "", 0, ""},
        {{"put", "t", "a"}, "one\n", 0, ""},
        {{"get", "t", "a", "--hex"}, "", 0, "6f6e650a00000000\n"},
        {{"put", "t", "a", "--line"}, "one\n\n", 0, ""},
        {{"get", "t", "a", "--hex"}, "", 0, "6f6e650a00000000\n"},
        {{"put", "t", "a", "--line"}, "two\n", 0, ""},
        {{"get", "t", "a", "--hex"}, "", 0, "74776f0000000000\n"},
        {{"put", "t", "b", "--line"}, "\xff\x82", 0, ""},
        {{"get", "t", "b", "--hex"}, "", 0, "ff82000000000000\n"},
    });
}

// The keys of a file and their records' values, in lookup order, as a model of what the
// import rules give.
using model = std::map<std::string, std::vector<std::string>>;
// One data row of the CSV text, or one record of the dump.
struct row {
    std::string key, value;
};

// nullopt: refused, with the line (the header is line 1) of the first row refused.
std::optional<model> apply(model m, const std::vector<row> &rows, const std::string &rule,
                           int &refused_line) {
    // m[key] makes an empty list for a new key, so an empty list means that the key was not there.
    // Rows added earlier in the same input count as well, which is how a key given twice by the
    // rows alone is caught. Under --keep no branch is taken and the row is passed over.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto &values = m[rows[i].key];
        if (values.empty() || rule == "--duplicates") {
            values.push_back(rows[i].value);
        } else if (rule == "--replace") {
            values[0] = rows[i].value;
        } else if (rule.empty()) {
            refused_line = static_cast<int>(i) + 2;
            return std::nullopt;
        }
    }
    return m;
}

// The map runs in key order and each list in lookup order, which is what list --sorted is expected
// to print.
std::string listing(const model &m) {
    std::string out;
    for (const auto &[key, values] : m)
        for (const auto &v : values)
            out += key + "\t" + v + "\n";
    return out;
}

// Nothing is quoted, so keys and values must be free of commas, quotes and line feeds.
std::string csv(const std::vector<row> &rows) {
    std::string out = "key,v\n";
    for (const auto &r : rows)
        out += r.key + "," + r.value + "\n";
    return out;
}

TEST(Keys, ImportAppendAndLoadFollowTheRuleForKeysThatAreThere) {
    const std::vector<row> in_file = {{"A", "1"}, {"B", "2"}};
    const std::vector<std::vector<row>> inputs = {
        {{"B", "20"}, {"C", "3"}, {"C", "30"}, {"D", "4"}}, // in the file, and twice
        {{"C", "3"}, {"D", "4"}, {"D", "40"}, {"D", "400"}}, // three times in the rows
        {{"C", "3"}, {"D", "4"}},                           // new keys only
    };
    for (const auto &rows : inputs) {
        // The empty rule stands for giving no option, when a key that is there refuses the whole
        // input.
        for (std::string rule : {"", "--replace", "--keep", "--duplicates"}) {
            ScratchDir dir;
            write_file(dir.file("v.layout"), "v text 4\n");
            ASSERT_EQ(vorn(dir, {"import", "f", "--layout", "v.layout", "--records", "20"},
                           csv(in_file)).status, 0);
            std::vector<std::string> args = {"import", "f", "--layout", "v.layout", "--append"};
            if (!rule.empty()) args.push_back(rule);
            const std::string before = read_file(dir.file("f.vrn"));
            int line = 0;
            // The same rows go through the model and through the program; the model begins with
            // the two records that the import above put in the file.
            const auto want = apply(model{{"A", {"1"}}, {"B", {"2"}}}, rows, rule, line);
            auto r = vorn(dir, args, csv(rows));
            const std::string what = rule + " " + csv(rows);
            // A new file from the rows alone, and a load of a dump that holds them, follow
            // the same rule for a key the rows give twice.
            int new_line = 0;
            const auto fresh = apply({}, rows, rule, new_line);
            std::vector<std::string> made = {"import", "g", "--layout", "v.layout"};
            std::string dump = "format vorn-dump 1\nname \"G\"\nkey-length 1\nrecord-size 4\n"
                               "positions 512\nlive " + std::to_string(rows.size()) + "\n";
            for (const auto &x : rows)
                dump += "record \"" + x.key + "\"\n \"" + x.value + "\"\n";
            dump += "end " + std::to_string(rows.size()) + "\n";
            std::vector<std::string> load = {"load", "h", "-"};
            // An empty rule is left out altogether, since an empty string would still be passed as
            // an argument of its own.
            if (!rule.empty()) {
                made.push_back(rule);
                load.push_back(rule);
            }
            auto g = vorn(dir, made, csv(rows));
            auto h = vorn(dir, load, dump);
            EXPECT_EQ(g.status, fresh ? 0 : 2) << what << g.errors;
            EXPECT_EQ(h.status, fresh ? 0 : 2) << what << h.errors;
            if (fresh) {
                EXPECT_EQ(vorn(dir, {"list", "g", "--sorted"}).screen, listing(*fresh)) << what;
                EXPECT_EQ(vorn(dir, {"list", "h", "--sorted"}).screen, listing(*fresh)) << what;
            } else {
                EXPECT_NE(h.errors.find("line " + std::to_string(new_line * 2 + 3)),
                          std::string::npos)
                    << what << h.errors;
            }
            if (!want) {
                EXPECT_EQ(r.status, 2) << what;
                EXPECT_EQ(r.errors.rfind("vorn: standard input: line " + std::to_string(line) +
                                             ": the key \"",
                                         0),
                          0u)
                    << what << r.errors;
                // The rows before the refused one must not have reached the file either.
                EXPECT_TRUE(read_file(dir.file("f.vrn")) == before) << what;
                continue;
            }
            EXPECT_EQ(r.status, 0) << what << r.errors;
            EXPECT_EQ(vorn(dir, {"list", "f", "--sorted"}).screen, listing(*want)) << what;
            // Despite its name this counts the records the file should hold in the end, the two it
            // began with included.
            std::size_t added = 0;
            for (const auto &[k, v] : *want)
                added += v.size();
            // Rows that made no record of their own. For B, C, C, D under --keep the file ends
            // with 4 records, so 2 + 4 - 4 = 2 rows were skipped: B 20 and C 30. Under --replace
            // the figure can be above zero too, but those rows were used, so no message is
            // expected.
            const std::size_t skipped = 2 + rows.size() - added;
            if (rule == "--keep" && skipped > 0)
                EXPECT_EQ(r.errors, "vorn: f.vrn: " + std::to_string(skipped) + " row" +
                                        (skipped == 1 ? "" : "s") +
                                        " skipped: the key was there already (--keep)\n")
                    << what;
            else
                EXPECT_EQ(r.errors, "") << what;
        }
    }
}

TEST(Keys, PutFollowsTheRuleForAKeyThatIsThere) {
    ScratchDir dir;
    // Unlike import, put replaces the record when no rule is given: a goes from 1 to 2 and then to
    // 3. The 4 is turned away with status 1 and leaves 3 in place, while --keep with the new key b
    // stores as usual. --duplicates and --insert each add a record behind the first, so get --all
    // shows 3, 6 and 7.
    run_steps(dir, {
        {{"create", "t", "--key-length", "3", "--record-size", "4", "--records", "1"}, "", 0, ""},
        {{"put", "t", "a", "1"}, "", 0, ""},
        {{"put", "t", "a", "2"}, "", 0, ""},
        {{"put", "t", "a", "3", "--replace"}, "", 0, ""},
        {{"put", "t", "a", "4", "--keep"}, "", 1, "",
         "vorn: t.vrn: the key \"a\" is there already; its record is kept (--keep)"},
        {{"put", "t", "b", "5", "--keep"}, "", 0, ""},
        {{"put", "t", "a", "6", "--duplicates"}, "", 0, ""},
        {{"put", "t", "a", "7", "--insert"}, "", 0, ""},
        {{"get", "t", "a", "--all", "--text"}, "", 0, "3\n6\n7\n"},
        {{"get", "t", "b", "--text"}, "", 0, "5\n"},
        {{"put", "t", "a", "8", "--keep", "--insert"}, "", 2, "", "excludes"},
    });
}

} // namespace
