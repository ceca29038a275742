// The commands as a script sees them: a table of command lines on one small file, each with
// its standard output, its exit status and its line on standard error.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using vorn_testing::run_steps;
using vorn_testing::vorn;

// Gives a value as a plain get prints it: the full record, filled with zero bytes and with no
// newline. padded("555-01", 8) adds two zero bytes. The size n must not be less than the length of
// s, since the unsigned subtraction would wrap to a huge count.
std::string padded(const std::string &s, std::size_t n) { return s + std::string(n - s.size(), '\0'); }

// The steps share one file and run in order, so each expected output depends on the steps before
// it. A step holds the arguments, the standard input, the exit status, the standard output and,
// where one is expected, a piece of the error text. Status 1 answers a command that the state of
// the files rules out, such as a missing key or a name already taken; status 2 answers bad
// arguments.
TEST(Commands, OneSmallFileThroughEveryRecordCommand) {
    ScratchDir dir;
    // A put replaces the record of its key unless --insert adds another. So cat ends up with the
    // bytes 00 ff 7e, whose leading zero makes its text empty in the list, and bob has two
    // records, 0 and 3. One del removes record 0 only; the next put then overwrites the remaining
    // "second", which is why --all finds just "third". The refused puts in between must leave
    // 555-01 as it was.
    run_steps(dir, {
        // Key length 3, record size 8: kpb 256, one block, 256 positions.
        {{"create", "phones", "--key-length", "3", "--record-size", "8", "--records", "0"}, "", 0, ""},
        {{"create", "PHONES", "--key-length", "3", "--record-size", "8", "--records", "0"}, "", 1, "",
         "vorn: phones.vrn: a file of that name already exists"},
        {{"put", "phones", "bob", "555-01"}, "", 0, ""},
        {{"put", "Phones.VRN", "amy"}, "from-in", 0, ""},
        {{"put", "phones", "cat", "00ff7e"}, "", 0, ""},
        {{"put", "phones", "cat", "00ff7e", "--hex"}, "", 0, ""},
        {{"get", "phones", "bob"}, "", 0, padded("555-01", 8)},
        {{"get", "phones", "bob", "--text"}, "", 0, "555-01\n"},
        {{"get", "phones", "cat", "--hex"}, "", 0, "00ff7e0000000000\n"},
        {{"get", "phones", "amy", "--text"}, "", 0, "from-in\n"},
        {{"get", "phones", "dan"}, "", 1, "", "no record with the key \"dan\""},
        {{"put", "phones", "bob", "123456789"}, "", 2, "", "longer than the record size 8"},
        {{"get", "phones", "bob", "--text"}, "", 0, "555-01\n"},
        {{"put", "phones", "bob", "0g", "--hex"}, "", 2, "", "not a hex digit"},
        {{"put", "phones", "long", "x"}, "", 2, "",
         "the key \"long\" has 4 characters, more than the file's key length of 3"},
        {{"put", "phones", "bob", "second", "--insert"}, "", 0, ""},
        {{"get", "phones", "bob", "--all", "--text"}, "", 0, "555-01\nsecond\n"},
        {{"list", "phones"}, "", 0, "bob\t555-01\namy\tfrom-in\ncat\t\nbob\tsecond\n"},
        {{"list", "phones", "--keys", "--numbers"}, "", 0, "0\tbob\n1\tamy\n2\tcat\n3\tbob\n"},
        {{"list", "phones", "--hex", "--sorted"}, "", 0,
         "amy\t66726f6d2d696e00\nbob\t3535352d30310000\nbob\t7365636f6e640000\n"
         "cat\t00ff7e0000000000\n"},
        {{"del", "phones", "bob"}, "", 0, ""},
        {{"list", "phones", "--keys"}, "", 0, "amy\ncat\nbob\n"},
        {{"put", "phones", "bob", "third"}, "", 0, ""},
        {{"get", "phones", "bob", "--all", "--text"}, "", 0, "third\n"},
        {{"del", "phones", "bob", "--all"}, "", 0, ""},
        {{"del", "phones", "bob"}, "", 1, "", "no record with the key \"bob\""},
        {{"check", "phones"}, "", 0, ""},
        {{"list", "phones", "--text", "--hex"}, "", 2, "", "excludes"},
    });
}

// Slots of 9 + 1 bytes go 102 to a block of 1024 bytes, so 100 requested records are rounded up to
// the 102 positions of one block. The size is 128 bytes of header, 1024 of index and 102 * 118 =
// 12036 of records: 13188. The deleted ACC102 is counted apart from the unused slots, 102 - 1 - 1
// = 100, and fill counts the live record only: 1 / 102 = 0.98%.
TEST(Commands, InfoGivesTheDefinitionAndFill) {
    ScratchDir dir;
    run_steps(dir, {
        {{"create", "c", "--key-length", "9", "--record-size", "118", "--records", "100"}, "", 0, ""},
        {{"put", "c", "ACC101", "x"}, "", 0, ""},
        {{"put", "c", "ACC102", "y"}, "", 0, ""},
        {{"del", "c", "ACC102"}, "", 0, ""},
        {{"info", "c"}, "", 0,
         "name            C\nkey length      9\nslot size       10\nrecord size     118\n"
         "records         102\nhash blocks     1\nkeys per block  102\ntotal bytes     13188\n"
         "live            1\ndeleted         1\nunused          100\noverflow        0\n"
         "outside home    0.00%\nlongest walk    0\nfill            0.98%\n"},
    });
    // The same file again, since info changes nothing. Comparing whole objects also fails on a
    // member that is added or missing.
    auto r = vorn(dir, {"info", "c", "--json"});
    ASSERT_EQ(r.status, 0) << r.errors;
    auto j = nlohmann::json::parse(r.screen);
    nlohmann::json want = {{"name", "C"},           {"key_length", 9},      {"slot_size", 10},
                           {"record_size", 118},    {"records", 102},       {"hash_blocks", 1},
                           {"keys_per_block", 102}, {"total_bytes", 13188}, {"live", 1},
                           {"deleted", 1},          {"unused", 100},        {"overflow", 0},
                           {"outside_home", 0.0},   {"longest_walk", 0},    {"problems", 0}};
    EXPECT_EQ(j, want);
}

// The size refusal can be worked out: key length 1 gives 512 slots to a block, and 61952 is
// exactly 121 blocks, which is rounded up to 122. That makes 62464 * 512 + 122 * 1024 + 128 =
// 32,106,624 bytes. One record fewer stays within 121 blocks and below the limit.
TEST(Commands, RefusalsAndTroubleHaveTheirStatusAndOneLine) {
    ScratchDir dir;
    // Long enough to be read as a file, but with contents that are no keyed file's header.
    testing_support::write_file(dir.file("junk.vrn"), std::string(200, 'x'));
    run_steps(dir, {
        {{"create", "n", "--key-length", "41", "--record-size", "8", "--records", "1"}, "", 2, "",
         "--key-length"},
        {{"create", "n", "--key-length", "1", "--record-size", "512", "--records", "61952"}, "", 2,
         "", "61952 records of 512 bytes with key length 1 make a file of 32,106,624 "
             "bytes, more than 32,000,000: at most 61951 records fit"},
        {{"create", "n", "--key-length", "1", "--record-size", "8"}, "", 2, "", "--records"},
        {{"create", "n", "--key-length", "1", "--record-size", "8", "--records", "1", "--name",
          "SIXTEEN CHARACTE"}, "", 2, "", "1 to 15 characters"},
        {{"info", "missing"}, "", 2, "", "vorn: "},
        {{"info", "junk"}, "", 2, "", "not that of a keyed file"},
        {{"list"}, "", 2, "", "FILE is required"},
        {{"frobnicate"}, "", 2, "", "no command \"frobnicate\""},
        {{}, "", 2, "", "A subcommand is required"},
        {{"create", "tiny", "--key-length", "40", "--record-size", "2", "--records", "0"}, "", 0,
         ""},
    });
    // 24 slots: the 25th key finds the index full.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(vorn(dir, {"put", "tiny", "k" + std::to_string(i), "v"}).status, 0);
    // Key length 40 gives 1024 / 41 = 24 slots, and asking for 0 records still makes one block.
    // The loop has filled it, so this put has no slot left; it ends with status 1, as the command
    // itself was valid.
    run_steps(dir, {{{"put", "tiny", "k24", "v"}, "", 1, "", "the index is full"}});
    // None of the refused creates may leave an n.vrn behind.
    EXPECT_EQ(testing_support::names_in(dir.path()),
              (std::vector<std::string>{"junk.vrn", "tiny.vrn"}));
}

// Trouble that a system call caused ends with the system's words for it.
TEST(Commands, TroubleEndsWithTheSystemsReason) {
    ScratchDir dir;
    // A directory under the name that the argument D leads to: it exists, but cannot be opened as
    // a file.
    std::filesystem::create_directory(dir.file("D.vrn"));
    // This file has to be made without a fault, so that the put below gets as far as its failing
    // write.
    run_steps(dir, {{{"create", "t", "--key-length", "4", "--record-size", "8", "--records",
                      "10"},
                     "",
                     0,
                     ""}});
    struct Case {
        std::vector<std::string> args;
        // The value for DOSIO_FAULTS, which makes a chosen operation fail; empty runs the command
        // without it. The short form of the write fault is reported as a full disk, the plain one
        // as an input/output error.
        std::string faults;
        std::string line;
    };
    const Case cases[] = {
        {{"get", "missing", "K"}, "",
         "vorn: missing.vrn: the file cannot be opened: No such file or directory\n"},
        {{"get", "D", "K"}, "", "vorn: D.vrn: the file cannot be opened: Is a directory\n"},
        {{"put", "t", "K", "v"}, "write:1",
         "vorn: t.vrn: writing the data record failed: Input/output error\n"},
        {{"create", "new", "--key-length", "4", "--record-size", "8", "--records", "10"},
         "write:1:short", "vorn: new.vrn: writing the data record failed: No space left on device\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> env;
        if (!c.faults.empty()) env.push_back("DOSIO_FAULTS=" + c.faults);
        const auto r = vorn(dir, c.args, "", env);
        EXPECT_EQ(r.status, 2) << c.line;
        // An exact comparison, so the line must name the file and the step, end with the system's
        // reason, and be the only one.
        EXPECT_EQ(r.errors, c.line);
    }
}

// A sorted listing whose sort fails says which step failed, lists nothing and leaves no work
// file. 4000 records are more than one sort buffer, so the sort spills and merges.
TEST(Commands, SortedListingNamesTheSortsFailure) {
    ScratchDir dir;
    // A directory of its own for the sort's work files, so that a leftover can be told from t.vrn.
    std::filesystem::create_directory(dir.file("tmp"));
    // One put takes all 4000 pairs of key and value, which saves starting the program 4000 times.
    std::vector<std::string> put = {"put", "t"};
    for (int i = 0; i < 4000; ++i) {
        put.push_back("k" + std::to_string(i));
        put.push_back("v");
    }
    run_steps(dir, {{{"create", "t", "--key-length", "6", "--record-size", "8", "--records",
                      "5000"},
                     "",
                     0,
                     ""},
                    {put, "", 0, ""}});
    struct Case {
        std::string faults;
        std::string says;
    };
    // The number in a fault picks the operation that fails: create:1 hits the first work file,
    // create:2 a later one, which is only made when the sort has to merge.
    const Case cases[] = {
        {"alloc:1+", "no memory for the sort buffer"},
        {"create:1", "the sort work file cannot be made"},
        {"write:1", "writing the sort work file failed"},
        {"create:2", "the merge work file cannot be made"},
    };
    for (const Case &c : cases) {
        const auto r = vorn(dir, {"list", "t", "--sorted"}, "",
                            {"DOSIO_FAULTS=" + c.faults, "TMP=" + dir.file("tmp")});
        EXPECT_EQ(r.status, 2) << c.faults;
        // Nothing may be printed before the sort is complete, or a script would take a partial
        // listing for a full one.
        EXPECT_EQ(r.screen, "") << c.faults;
        EXPECT_EQ(r.errors, "vorn: t.vrn: sorting failed: " + c.says + "\n") << c.faults;
        EXPECT_EQ(testing_support::names_in(dir.file("tmp")), std::vector<std::string>{})
            << c.faults;
    }
}

TEST(Commands, HelpForTheToolAndEveryCommand) {
    ScratchDir dir;
    auto top = vorn(dir, {"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *cmd : {"create", "info", "get", "put", "del", "list", "dump", "load",
                            "check", "salvage", "map"}) {
        EXPECT_NE(top.screen.find(cmd), std::string::npos) << cmd;
        auto h = vorn(dir, {cmd, "--help"});
        EXPECT_EQ(h.status, 0) << cmd;
        EXPECT_NE(h.screen.find(std::string("vorn ") + cmd), std::string::npos) << h.screen;
        // The two ways to ask for help must print the same text.
        EXPECT_EQ(vorn(dir, {"help", cmd}).screen, h.screen) << cmd;
    }
    auto v = vorn(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    // With 0 as its start, rfind can match only at the beginning, so this tests a prefix and
    // leaves the version number open.
    EXPECT_EQ(v.screen.rfind("vorn ", 0), 0u);
}

TEST(Commands, OutputThatCannotBeWrittenIsTrouble) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--version"},
                                          {"create", "--help"}, {"help", "get"}}) {
        testing_support::ProgramOptions o;
        // The shell is needed to send standard output to /dev/full, where every write fails for
        // lack of space. The argument after the script becomes $0, the tool, and the ones added
        // below become "$@". Through exec the tool replaces the shell, so the status checked is
        // its own.
        o.args = {"-c", "exec \"$0\" \"$@\" > /dev/full", VORN_EXE};
        o.args.insert(o.args.end(), args.begin(), args.end());
        auto r = testing_support::run_program("/bin/sh", "", o);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.errors, "vorn: standard output: write failed\n") << args[0];
    }
}

} // namespace
