// Failed reads and writes of the sort test's two files: the build that fails removes the data
// file it began, so that the next run builds it afresh, and a data file that was there before
// is never removed; a failed read of the data file is shown, never taken for its end.
#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

namespace {

const std::string creating_failed = "$$ Error Creating SORT TEST File $$";
const std::string reading_failed = "$$ Error Reading SORT TEST File $$";
const std::string concluded = "***** SORT TEST CONCLUDED *****";

// 2000 lines of 10 characters: several reads of the source text, one record each.
std::string source_text() {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "LINE " + std::to_string(10000 + i) + "\n";
    return text;
}

class TagdemoFiles : public ::testing::Test {
  protected:
    testing_support::ScratchDir scratch;
    std::string tmpdir = scratch.file("tmp");
    std::string data = scratch.file("TDATA.DAT");

    void SetUp() override { fs::create_directory(tmpdir); }
    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmpdir)) << "work file left behind"; }

    testing_support::ProgramRun run(const std::string &faults,
                                    const std::string &keys = "k\r\r\r") {
        testing_support::ProgramOptions opts;
        opts.dir = scratch.path();
        opts.env = {"TMP=" + tmpdir};
        if (!faults.empty()) opts.env.push_back("DOSIO_FAULTS=" + faults);
        auto r = testing_support::run_program(TAGDEMO_EXE, keys, opts);
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    static bool shows(const testing_support::ProgramRun &r, const std::string &text) {
        return r.screen.find(text) != std::string::npos;
    }
};

struct BuildFault {
    const char *name;
    const char *faults;
};

void PrintTo(const BuildFault &c, std::ostream *os) {
    *os << c.name;
}

class FailedBuild : public TagdemoFiles, public ::testing::WithParamInterface<BuildFault> {};

TEST_P(FailedBuild, ShowsTheCreationFailureAndLeavesNoDataFile) {
    write_file(scratch.file("TAGDEMO.CPP"), source_text());
    auto failed = run(GetParam().faults);
    EXPECT_EQ(failed.status, 0);
    EXPECT_TRUE(shows(failed, creating_failed)) << failed.screen;
    EXPECT_FALSE(shows(failed, "Items Were Written")) << failed.screen;
    EXPECT_FALSE(shows(failed, concluded));
    EXPECT_FALSE(fs::exists(data));

    auto next = run("", "k");
    EXPECT_TRUE(shows(next, "2000 Items Were Written")) << next.screen;
    EXPECT_EQ(fs::file_size(data), 2000u * 20);
}

// The source text is read in pieces of 512 bytes; the data file takes one write per record.
INSTANTIATE_TEST_SUITE_P(TagdemoFiles, FailedBuild,
                         ::testing::Values(BuildFault{"FirstSourceRead", "read:1"},
                                           BuildFault{"LaterSourceRead", "read:20"},
                                           BuildFault{"RecordWrite", "write:500"},
                                           BuildFault{"ShortRecordWrite", "write:1500:short"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct DataReadFault {
    const char *name;
    const char *faults;
};

void PrintTo(const DataReadFault &c, std::ostream *os) {
    *os << c.name;
}

class FailedDataRead : public TagdemoFiles, public ::testing::WithParamInterface<DataReadFault> {};

// A data file of 3000 records, more than the sort buffer holds, so that the sort has work files
// open when a read fails.
TEST_P(FailedDataRead, IsShownAndKeepsTheDataFile) {
    std::string records;
    for (int i = 0; i < 3000; ++i) {
        std::string r = "R" + std::to_string((i * 7) % 3000);
        r.resize(20, '\x03');
        records += r;
    }
    write_file(data, records);
    auto r = run(GetParam().faults);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(shows(r, reading_failed)) << r.screen;
    EXPECT_FALSE(shows(r, concluded));
    EXPECT_EQ(read_file(data), records);
}

// Reads 1 to 3001 are the unsorted listing, 3002 to 6002 the sort intake (the first block is
// spilled after 2133 records), the sorted listing follows the merge.
INSTANTIATE_TEST_SUITE_P(TagdemoFiles, FailedDataRead,
                         ::testing::Values(DataReadFault{"UnsortedListing", "read:10"},
                                           DataReadFault{"SortIntake", "read:5500"},
                                           DataReadFault{"SortedListing", "read:6010"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
