/*
 * Runs the sort demo program as a separate process in a scratch directory, feeds it keys, and
 * checks its final screen, its exit status and the files it leaves. What a run does depends on the
 * directory: with no TDATA.DAT it builds one from the source text, otherwise it uses the one
 * there, so a second run in the same test starts from what the first left. The number of keys
 * decides how far a run gets, and status 3 is expected where they run out at a prompt. Expected
 * screens are made with record() and shown(), and the parameterized tests reuse the same fixture.
 */
#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

const std::string heart = "\u2665";
const std::string concluded = "***** SORT TEST CONCLUDED *****";

// A record as the program writes it: the text cut at 20, then 0x03 up to the 20th byte.
std::string record(const std::string &text) {
    // Texts longer than a record are cut first, so resize only ever adds fill. "alpha" becomes its
    // 5 letters and 15 bytes of 0x03, and an empty text becomes 20 bytes of fill.
    std::string r = text.substr(0, 20);
    r.resize(20, '\x03');
    return r;
}

// The same record as the screen shows it, with the fill drawn as hearts.
std::string shown(const std::string &text) {
    // The heart takes several bytes in the string, so the result is longer than 20 bytes although
    // it stands for 20 screen cells.
    std::string r;
    for (char c : record(text))
        r += c == '\x03' ? heart : std::string(1, c);
    return r;
}

// Gives each test a directory of its own and sends the program's temporary files to an empty
// subdirectory of it. TearDown() then finds a forgotten work file after any test, also one whose
// run was meant to fail. scratch must be declared before tmpdir, whose initializer uses it.
class TagdemoTest : public ::testing::Test {
  protected:
    testing_support::ScratchDir scratch;
    std::string tmpdir = scratch.file("tmp");

    void SetUp() override { fs::create_directory(tmpdir); }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmpdir)) << "work file left behind"; }

    testing_support::ProgramRun run(const std::string &keys, const std::string &faults = "") {
        testing_support::ProgramOptions opts;
        opts.dir = scratch.path();
        opts.env = {"TMP=" + tmpdir};
        // The variable is left out altogether for an ordinary run. Each run is a new process, so a
        // fault asked for in one run does not carry over to the next.
        if (!faults.empty()) opts.env.push_back("DOSIO_FAULTS=" + faults);
        auto r = testing_support::run_program(TAGDEMO_EXE, keys, opts);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    // Compares consecutive rows beginning at index from, counted from 0; rows after the last
    // expected one are not looked at. The length check comes first because the loop indexes lines
    // directly. A failed ASSERT leaves only this helper, and the calling test goes on.
    void expect_rows(const testing_support::ProgramRun &r, std::size_t from,
                     const std::vector<std::string> &rows) {
        auto lines = r.lines();
        ASSERT_GE(lines.size(), from + rows.size()) << r.screen;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(lines[from + i], rows[i]) << "row " << from + i << "\n" << r.screen;
    }
};

TEST_F(TagdemoTest, EscapeAtTheFirstScreenEndsBeforeAnyFileIsTouched) {
    write_file(scratch.file("TAGDEMO.CPP"), "line\n");
    auto r = run("\x1b");
    EXPECT_EQ(r.status, 0);
    expect_rows(r, 0,
                {"                 Sort Test Program", "",
                 "     LISTS ARE DISPLAYED WITH DELAYED SCROLLING", "",
                 "This Sort Test builds a TEST file from the 'TAGDEMO' source file",
                 "if the test file (TDATA.DAT) does not exist in the current directory.",
                 "BE SURE the 'TAGDEMO' file or the 'TDATA.DAT' file exists in",
                 "the current directory. For test purposes Spaces are being replaced",
                 "with a " + heart + " character to better visualize the sort process.", "", "",
                 "PRESS ANY KEY TO BEGIN THE TEST -or- <ESC> to quit ...", ""});
    EXPECT_FALSE(fs::exists(scratch.file("TDATA.DAT")));
}

// Leading spaces go, a long line keeps 20 characters, a line beyond one read comes in two
// pieces, CR LF is one line end, and the last line needs no line end.
const std::string source = "alpha\n"
                           "   indented line\n"
                           "\n"
                           "a line much longer than twenty characters\n"
                           "crlf line\r\n" +
                           std::string(159, 'B') + "tail\n" + "Zeta";
// The texts before record() cuts them. The seven lines of the source give eight records, because
// the line of 159 B's and "tail" is split: its first piece is cut to 20 B's and the rest becomes a
// record of its own.
const std::vector<std::string> source_records = {
    "alpha",     "indented line",      "",     "a line much longer than twenty characters",
    "crlf line", std::string(20, 'B'), "tail", "Zeta"};

TEST_F(TagdemoTest, BuildsTheDataFileFromItsSourceTextAndListsIt) {
    write_file(scratch.file("TagDemo.Cpp"), source); // found whatever the case
    // The first key leaves the opening screen and Enter shows the unsorted list. No key is left
    // for the sort prompt, so the run ends there with that list still on the screen.
    auto r = run("k\r");
    EXPECT_EQ(r.status, 3) << "waits at the sort prompt";
    std::string expected;
    for (const auto &t : source_records)
        expected += record(t);
    EXPECT_EQ(read_file(scratch.file("TDATA.DAT")), expected);

    std::vector<std::string> rows = {
        "Building Sort Test File ...", "", "",
        "8 Items Were Written",        "", "### Press <ENTER> to view UNSORTED LIST ###"};
    for (const auto &t : source_records)
        rows.push_back(shown(t));
    rows.insert(rows.end(), {"", ">>>> Press <ENTER> to SORT LIST <<<<"});
    expect_rows(r, 0, rows);
}

TEST_F(TagdemoTest, ShowsTheRecordsInTagOrderIgnoringOtherKeysAtThePrompts) {
    write_file(scratch.file("tagdemo.cpp"), source);
    // Each prompt gets a key that it must pass over, then the Enter it waits for: x before the
    // unsorted list, Escape before the sort, 7 before the sorted list. Escape quits only at the
    // opening screen.
    auto r = run("k"
                 "x\r"
                 "\x1b\r"
                 "7\r");
    EXPECT_EQ(r.status, 0);
    // Upper and lower case count as equal here, or "Zeta" and the B's would come before "alpha".
    // The fill byte 0x03 sorts below a space, so the empty record is first, and a space sorts
    // below letters, so "a line" precedes "alpha".
    expect_rows(r, 0,
                {shown(""), shown("a line much longer t"), shown("alpha"),
                 shown(std::string(20, 'B')), shown("crlf line"), shown("indented line"),
                 shown("tail"), shown("Zeta"), concluded, ""});
}

// listed and sorted hold plain texts without fill, in file order and in tag order. The size of
// sorted is also the record count that the program must report.
struct DataCase {
    const char *name;
    std::string data; // contents of an existing TDATA.DAT
    std::vector<std::string> listed, sorted;
};

// TagdemoTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TagdemoDataTest : public TagdemoTest, public ::testing::WithParamInterface<DataCase> {};

// An existing data file is used as it is: never rebuilt, a trailing part record ignored.
TEST_P(TagdemoDataTest, ExistingDataFileIsListedAndSortedAsItIs) {
    const DataCase &c = GetParam();
    write_file(scratch.file("TDATA.DAT"), c.data);
    // The source text is there as well, so that a program which wrongly rebuilt the data file
    // could do so and would be caught by the comparison of its bytes.
    write_file(scratch.file("TAGDEMO.CPP"), source);

    // Three runs over the same files stop at different points, because a later screen replaces the
    // one before: this one ends at the prompt after the sort, the next goes to the end, and the
    // last stops after the unsorted list.
    auto upto_sort = run("k\r\r");
    EXPECT_EQ(upto_sort.status, 3);
    expect_rows(upto_sort, 0,
                {"", "SORT IN PROGRESS ...",
                 "SORT COMPLETED - " + std::to_string(c.sorted.size()) + " Records Passed To Sort",
                 "MERGE IN PROGRESS ...", "MERGE COMPLETED --", "FETCH IN PROGRESS ...", "",
                 ">>>> NOW -- Press <ENTER> to view SORTED LIST <<<<", ""});

    auto whole = run("k\r\r\r");
    EXPECT_EQ(whole.status, 0);
    std::vector<std::string> rows;
    for (const auto &t : c.sorted)
        rows.push_back(shown(t));
    rows.push_back(concluded);
    expect_rows(whole, 0, rows);
    EXPECT_EQ(whole.screen.find("Items Were Written"), std::string::npos);
    EXPECT_EQ(read_file(scratch.file("TDATA.DAT")), c.data);

    auto listing = run("k\r");
    std::vector<std::string> listed = {"", "### Press <ENTER> to view UNSORTED LIST ###"};
    for (const auto &t : c.listed)
        listed.push_back(shown(t));
    listed.insert(listed.end(), {"", ">>>> Press <ENTER> to SORT LIST <<<<"});
    expect_rows(listing, 0, listed);
}

// In the second case the file has 44 bytes, two records and 4 bytes that must not be counted; "rec
// one" comes first because o precedes t once case is ignored. In the third, "Z" is followed by
// fill, "z z" by a space and "zz" by a letter, which puts them in that order.
INSTANTIATE_TEST_SUITE_P(Files, TagdemoDataTest,
                         ::testing::Values(DataCase{"Empty", "", {}, {}},
                                           DataCase{"PartRecordAtTheEnd",
                                                    record("REC TWO") + record("rec one") + "PART",
                                                    {"REC TWO", "rec one"},
                                                    {"rec one", "REC TWO"}},
                                           DataCase{"OtherText",
                                                    record("zz") + record("Z") + record("z z"),
                                                    {"zz", "Z", "z z"},
                                                    {"Z", "z z", "zz"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TagdemoTest, WithoutSourceTextAnEmptyDataFileStaysAndIsUsedNextTime) {
    auto first = run("k\r\r\r");
    EXPECT_EQ(first.status, 0);
    // The data file is created before the source text is opened, so this failure leaves it behind
    // with no bytes in it.
    expect_rows(first, 0, {"Building Sort Test File ...", "", "$$ Error Opening TAGDEMO File $$"});
    ASSERT_TRUE(fs::exists(scratch.file("TDATA.DAT")));
    EXPECT_EQ(fs::file_size(scratch.file("TDATA.DAT")), 0u);

    // Now the data file exists, so no source text is needed and the sort simply receives nothing.
    // The count is the third row of the sort screen, hence index 2.
    auto second = run("k\r\r");
    expect_rows(second, 2, {"SORT COMPLETED - 0 Records Passed To Sort"});
}

// With data_exists false, records is not used and the program builds its file from a source of two
// lines. That choice also shifts what a fault hits: the first create is the data file when it has
// to be built, and a sort work file when it is already there.
struct FaultCase {
    const char *name;
    std::string faults;
    bool data_exists; // TDATA.DAT of `records` records "B0", "A1", ..., else built from a source
    std::size_t records;
    std::string message;
};

class TagdemoFaultTest : public TagdemoTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TagdemoFaultTest, FailureShowsItsMessageAndEndsWithStatusZero) {
    const FaultCase &c = GetParam();
    if (c.data_exists) {
        std::string data;
        for (std::size_t i = 0; i < c.records; ++i)
            data += record(i % 2 ? "A" + std::to_string(i) : "B" + std::to_string(i));
        write_file(scratch.file("TDATA.DAT"), data);
    } else {
        write_file(scratch.file("TAGDEMO.CPP"), "one line\ntwo\n");
    }
    // These are the keys of a complete run, so it is the fault and not a lack of input that keeps
    // the closing line away. Keys left over after an early end do no harm.
    auto r = run("k\r\r\r", c.faults);
    EXPECT_EQ(r.status, 0);
    auto lines = r.lines();
    // The message must be a whole row of the screen; a row that merely contains it does not match.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << c.message << "\n"
                                                                             << r.screen;
    EXPECT_EQ(r.screen.find(concluded), std::string::npos);
}

// For the seek case the file holds "B0" at offset 0 and "A1" at offset 20. "A1" sorts first, so
// the first record fetched is the one at 20, as the message says. In the last case 2140 records
// are one full block of 2133 and a second of 7, and it is the write of that second block that
// fails.
INSTANTIATE_TEST_SUITE_P(Messages, TagdemoFaultTest,
                         ::testing::Values(FaultCase{"DataFileNotCreated", "create:1", false, 0,
                                                     "$$ Error Creating SORT TEST File $$"},
                                           FaultCase{"RecordNotWrittenWhole", "write:2:short",
                                                     false, 0,
                                                     "$$ Error Creating SORT TEST File $$"},
                                           FaultCase{"DataFileNotOpenedForListing", "open:2", true,
                                                     2, "$$ Error Opening SORT TEST File $$"},
                                           FaultCase{"DataFileNotOpenedForSort", "open:3", true, 2,
                                                     "$$ Error Opening SORT TEST File $$"},
                                           FaultCase{"RecordNotReached", "seek:1", true, 2,
                                                     "$$ ERROR SEEKING TO RECORD at 20 $$"},
                                           FaultCase{"SortWorkFileNotCreated", "create:1", true,
                                                     2133, "$$$ A SORT ERROR - ERROR CODE = 2 $$$"},
                                           FaultCase{"LastBlockNotWritten", "write:2", true, 2140,
                                                     "$$$ A SORT ERROR - ERROR CODE = 3 $$$"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Enough records to spill: the sorted listing ends with the largest records, and the work
// files are gone both after a whole run and after a run that stops while they are open.
TEST_F(TagdemoTest, LargeRunSpillsToWorkFilesAndLeavesNoneBehind) {
    std::string text;
    std::vector<std::string> records;
    for (int i = 0; i < 2500; ++i) {
        // 7919 shares no factor with 2500, so the products run through every remainder once, in
        // scattered order: the texts are "REC 10000" to "REC 12499" without duplicates, the second
        // being "REC 10419".
        std::string t = "REC " + std::to_string((i * 7919) % 2500 + 10000);
        text += t + "\n";
        records.push_back(record(t));
    }
    write_file(scratch.file("TAGDEMO.CPP"), text);
    // A plain byte sort gives the program's order here, since the texts have the same letters and
    // the same number of digits.
    std::sort(records.begin(), records.end());

    auto stopped = run("k\r\r");
    EXPECT_EQ(stopped.status, 3);
    expect_rows(stopped, 2, {"SORT COMPLETED - 2500 Records Passed To Sort"});
    EXPECT_TRUE(fs::is_empty(tmpdir));

    // This run finds the data file that the stopped run built and sorts the same 2500 records
    // again.
    auto whole = run("k\r\r\r");
    EXPECT_EQ(whole.status, 0);
    std::vector<std::string> tail;
    // Of the long listing the last 23 records, "REC 12477" to "REC 12499", and the closing line
    // are expected in view. The fill is taken off each record first because shown() adds it again.
    for (std::size_t i = records.size() - 23; i < records.size(); ++i)
        tail.push_back(shown(records[i].substr(0, records[i].find('\x03'))));
    tail.push_back(concluded);
    expect_rows(whole, 0, tail);
}

// A signal while the merge work file is open removes it before the program ends.
TEST_F(TagdemoTest, SignalsRemoveTheWorkFiles) {
    std::string text;
    // 3000 lines in falling order are more than one sort block, so the sort has to make work
    // files. The first signal's run builds the data file and the later ones reuse it.
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(3000 - i) + "\n";
    write_file(scratch.file("TAGDEMO.CPP"), text);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reads its keys from the pipe, and its output is thrown away because only
            // the files and the way it ends matter here.
            dup2(in[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            ::close(in[1]);
            if (chdir(scratch.path().c_str()) != 0) _exit(126);
            setenv("TMP", tmpdir.c_str(), 1);
            execl(TAGDEMO_EXE, TAGDEMO_EXE, static_cast<char *>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // it copied from the test process, and the normal exit it causes fails the signal
            // check below.
            _exit(127);
        }
        ::close(in[0]);
        // One key for the opening screen, one Enter for the unsorted list and one for the sort;
        // the program then waits before the sorted list.
        ASSERT_EQ(write(in[1], "k\r\r", 3), 3); // the input stays open: it waits at the prompt
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A file in tmpdir is the sign that the sort has begun to spill. The deadline keeps a
        // program that never makes one from hanging the test.
        while (fs::is_empty(tmpdir) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(fs::is_empty(tmpdir)) << "merge work file made";
        // The file can be seen the moment it is made, while the sort is still at work; the pause
        // lets the program get further before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, sig);
        int status = 0;
        // Waiting for the child comes before the look at tmpdir, so that its removal of the files
        // is over by then.
        waitpid(pid, &status, 0);
        ::close(in[1]);
        // The program must die of the signal itself. If it cleaned up and then left through a
        // normal exit, WIFSIGNALED would be false and the test would fail.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_TRUE(fs::is_empty(tmpdir));
    }
}

} // namespace
