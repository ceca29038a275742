// File resize (menu key 3), run as a program on key scripts over files built by the fixture.
#include "adm_run.h"
#include "support/terminal_session.h"
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace adm_test;

namespace {

struct Contents {
    testing_support::KeyedHeader header;
    std::multimap<std::string, std::string> live; // key -> record data
    int deleted = 0;
};

// What a keyed file holds, read straight from its bytes.
Contents contents(const std::string &path) {
    Contents c;
    c.header = KeyedFile(path).header();
    const std::string bytes = read_file(path);
    const auto &h = c.header;
    for (std::int32_t b = 0; b < h.hblocks; ++b)
        for (int s = 0; s < h.kpb; ++s) {
            const std::size_t off =
                128 + 1024 * static_cast<std::size_t>(b) + static_cast<std::size_t>(s) * h.keysize;
            const auto first = static_cast<unsigned char>(bytes.at(off));
            if (first == 1) ++c.deleted;
            if (first <= 1) continue;
            const std::string slot = bytes.substr(off, h.keysize);
            const std::int64_t r = static_cast<std::int64_t>(b) * h.kpb + s;
            c.live.emplace(slot.substr(0, slot.find('\0')),
                           bytes.substr(h.dbeg + r * h.recsize, h.recsize));
        }
    return c;
}

// Records 0 to n-1 in slot order, block by block, written in one go.
template <class KeyOf, class DataOf>
void fill_records(const KeyedFile &f, int n, KeyOf key_of, DataOf data_of) {
    std::string bytes = f.bytes();
    const auto &h = f.header();
    for (int r = 0; r < n; ++r) {
        const std::size_t off = 128 + 1024 * static_cast<std::size_t>(r / h.kpb) +
                                static_cast<std::size_t>(r % h.kpb) * h.keysize;
        const std::string k = key_of(r) + '\0';
        bytes.replace(off, k.size(), k);
        std::string d = data_of(r);
        d.resize(h.recsize, '\0');
        bytes.replace(h.dbeg + static_cast<std::size_t>(r) * h.recsize, h.recsize, d);
    }
    testing_support::write_file(f.path(), bytes);
}

// Keys of 9 characters spread over every home block, so that no store has to walk far.
auto spread_keys(const testing_support::KeyedHeader &layout) {
    return [hblocks = layout.hblocks](int r) {
        return testing_support::key_for_block(r % hblocks, hblocks, 9, r / hblocks);
    };
}

// Data that fills the whole record, so that cutting and zero-extension both show.
std::string full_data(int r, int recsize) {
    std::string d;
    for (int j = 0; j < recsize; ++j)
        d += static_cast<char>('a' + (r + j) % 26);
    return d;
}

// What the old records must become under a new record size.
std::multimap<std::string, std::string> resized(const std::multimap<std::string, std::string> &m,
                                                int recsize) {
    std::multimap<std::string, std::string> out;
    for (auto [k, d] : m) {
        d.resize(recsize, '\0');
        out.emplace(k, d);
    }
    return out;
}

std::string resize_keys(const std::string &name, const std::string &keylen,
                        const std::string &recsize, const std::string &count) {
    return "3" + name + "\r" + keylen + "\r" + recsize + "\r" + count + "\r";
}

std::string field(const adm_test::AdmRun &r, int row, int col, int width) {
    return r.text_at(row, col, col + width - 1);
}

std::string right(long v, int width) {
    char b[32];
    std::snprintf(b, sizeof b, "%*ld", width, v);
    return b;
}

// Screen positions of the resize window: usable row r, column c lie at screen (r + 2, c + 1).
constexpr int msg_row = 24;
constexpr int code_row = 23;

const std::string success = "##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####";

struct LayoutCase {
    const char *name;
    int old_keysize, old_recsize, old_count; // the old file, laid out as created
    int keylen, recsize;
    long count;
    int hblocks, records;
    const char *total;
    bool leftover; // a longer work file from an aborted run lies beside the old file
};

class ResizeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResizeLayout, RehashesEveryRecordIntoTheNewGeometry) {
    const LayoutCase &c = GetParam();
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("F.vrn"),
                               keyed_layout(c.old_keysize, c.old_recsize, c.old_count));
    fill_records(
        f, 20, [](int r) { return std::string(1, static_cast<char>('A' + r)); },
        [&](int r) { return full_data(r, c.old_recsize); });
    const auto before = contents(f.path());
    if (c.leftover) testing_support::write_file(dir.file("_rehash_.vrn"), std::string(200000, 'x'));

    auto r = run_adm(dir.path(), resize_keys("f", std::to_string(c.keylen),
                                             std::to_string(c.recsize), std::to_string(c.count)) +
                                     "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_EQ(field(r, 3, 18, 14), "F");
    EXPECT_EQ(field(r, 10, 43, 12), right(c.hblocks, 12));
    EXPECT_EQ(field(r, 9, 43, 12), right(c.records, 12));
    EXPECT_EQ(field(r, 11, 43, 12), right(1024 / (c.keylen + 1), 12));
    EXPECT_EQ(r.text_at(12, 43), std::string(12 - std::strlen(c.total), ' ') + c.total + " Bytes");

    const auto after = contents(f.path());
    const auto &h = after.header;
    EXPECT_EQ(h.keysize, c.keylen + 1);
    EXPECT_EQ(h.recsize, c.recsize);
    EXPECT_EQ(h.records, c.records);
    EXPECT_EQ(h.hblocks, c.hblocks);
    EXPECT_EQ(h.kpb, 1024 / (c.keylen + 1));
    EXPECT_EQ(h.dbeg, 128 + 1024 * c.hblocks);
    EXPECT_EQ(h.filename, "TESTFILE");
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(f.path())), h.file_size());
    EXPECT_EQ(after.live, resized(before.live, c.recsize));
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));
}

INSTANTIATE_TEST_SUITE_P(
    Resize, ResizeLayout,
    ::testing::Values(
        LayoutCase{"ExactMultipleGetsNoExtraBlock", 10, 118, 500, 9, 118, 102, 1, 102, "13,188",
                   false},
        LayoutCase{"OneMoreNeedsASecondBlock", 10, 118, 100, 9, 118, 103, 2, 204, "26,248", true},
        LayoutCase{"FiveFullBlocks", 10, 118, 100, 9, 118, 510, 5, 510, "65,428", false},
        LayoutCase{"RoundedUpToSixBlocks", 10, 118, 100, 9, 118, 511, 6, 612, "78,488", false},
        LayoutCase{"LongestKeyWidestRecord", 10, 118, 100, 40, 512, 24, 1, 24, "13,440", true},
        LayoutCase{"ShortestKeyNarrowestRecord", 10, 118, 100, 1, 2, 1000, 2, 1024, "4,224", false},
        LayoutCase{"RecordGrowsWithZeros", 10, 10, 100, 9, 20, 102, 1, 102, "3,192", false},
        LayoutCase{"RecordIsCut", 10, 20, 100, 9, 10, 102, 1, 102, "2,172", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Records read from the old file fill only their old size, whatever an earlier resize of the
// same run left in the record buffer: a widened record is padded with zeros.
TEST(ResizeInOneRun, WidenedRecordsArePaddedWithZerosAfterAnEarlierResize) {
    ScratchDir dir;
    auto wide = KeyedFile::create(dir.file("W.vrn"), keyed_layout(10, 30, 100));
    fill_records(
        wide, 20, [](int r) { return "W" + std::to_string(r); },
        [](int r) { return full_data(r, 30); });
    auto narrow = KeyedFile::create(dir.file("N.vrn"), keyed_layout(10, 10, 100));
    fill_records(
        narrow, 20, [](int r) { return "N" + std::to_string(r); },
        [](int r) { return full_data(r, 10); });
    const auto before = contents(narrow.path());

    auto r = run_adm(dir.path(), resize_keys("W", "", "", "200") + "y" + "x" +
                                     resize_keys("N", "", "30", "") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_EQ(contents(narrow.path()).live, resized(before.live, 30));
}

class Resize : public ::testing::Test {
  protected:
    // 150 live records with 8-character keys in a file of 3 blocks and 306 positions.
    KeyedFile make(const std::string &name = "F.vrn") {
        auto f = KeyedFile::create(dir.file(name), keyed_layout(10, 118, 250));
        fill_records(
            f, 150, [](int r) { return "KEY" + pad(r); }, [](int r) { return full_data(r, 118); });
        return f;
    }
    // 30 records of 20 bytes in one block, the first two both under the key TWIN.
    void make_twins() {
        auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 20, 100));
        fill_records(
            f, 30, [](int r) { return r < 2 ? std::string("TWIN") : "K" + pad(r); },
            [](int r) { return "DATA" + pad(r); });
    }
    static std::string pad(int r) {
        char b[12]; // room for any int
        std::snprintf(b, sizeof b, "%05d", r);
        return b;
    }
    ScratchDir dir;
};

TEST_F(Resize, CountThatRoundsToTheCurrentOneChangesNothing) {
    auto f = make();
    const std::string old = f.bytes();
    auto r = run_adm(dir.path(), resize_keys("F", "", "", "300"));
    EXPECT_EQ(r.text_at(msg_row, 3), "$$ File Size Not Changed - Resize Not Needed $$");
    EXPECT_EQ(field(r, 9, 43, 12), right(306, 12));
    EXPECT_EQ(f.bytes(), old);
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));
}

TEST_F(Resize, CurrentColumnAndNewColumnStartFromTheFile) {
    make();
    auto r = run_adm(dir.path(), "3F\r");
    EXPECT_EQ(r.text_at(5, 20), "-- CURRENT --               - NEW FILE SIZE -");
    EXPECT_EQ(field(r, 6, 18, 8), "TESTFILE");
    EXPECT_EQ(field(r, 7, 18, 12), right(9, 12));
    EXPECT_EQ(field(r, 8, 18, 12), right(118, 12));
    EXPECT_EQ(field(r, 9, 18, 12), right(306, 12));
    EXPECT_EQ(field(r, 10, 18, 12), right(3, 12));
    EXPECT_EQ(field(r, 11, 18, 12), right(102, 12));
    EXPECT_EQ(r.text_at(12, 18), "      39,308 Bytes                    Bytes");
    // The key length field offers the current length, with the block cursor after it.
    EXPECT_EQ(r.text_at(7, 43), "  9\u2588");
}

TEST_F(Resize, RejectedKeyLengthIsOfferedAgain) {
    make();
    auto shown = run_adm(dir.path(), "3F\r45\r");
    EXPECT_EQ(shown.text_at(msg_row, 3), "$$ Key Size Must be Between 1 and 40 Characters $$");
    auto again = run_adm(dir.path(), "3F\r45\rx");
    EXPECT_EQ(again.text_at(7, 43), "45\u2588");
    EXPECT_EQ(again.text_at(msg_row, 3), "");
}

struct RefusalCase {
    const char *name;
    const char *keys; // after the file name
    const char *message;
    int row, col; // where the field offered again stands
    const char *offered;
};

class ResizeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ResizeRefusal, ShowsTheMessageAndAsksAgain) {
    const RefusalCase &c = GetParam();
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 118, 250));
    const std::string old = f.bytes();
    auto shown = run_adm(dir.path(), std::string("3F\r") + c.keys);
    EXPECT_EQ(shown.text_at(msg_row, 3), c.message);
    auto again = run_adm(dir.path(), std::string("3F\r") + c.keys + "x");
    // Only the field's own cells: the wider value shown before may stand on beyond it.
    EXPECT_EQ(again.text_at(c.row, c.col).rfind(c.offered, 0), 0u) << again.text_at(c.row, c.col);
    EXPECT_EQ(f.bytes(), old);
}

INSTANTIATE_TEST_SUITE_P(
    Resize, ResizeRefusal,
    ::testing::Values(
        RefusalCase{"KeyLengthZero", "0\r", "$$ Key Size Must be Between 1 and 40 Characters $$", 7,
                    43, "0\u2588"},
        RefusalCase{"KeyLength41", "41\r", "$$ Key Size Must be Between 1 and 40 Characters $$", 7,
                    43, "41\u2588"},
        RefusalCase{"RecordSizeOne", "\r1\r", "$$ Record Size Must be Between 2 and 512 Bytes $$",
                    8, 43, "1\u2588"},
        RefusalCase{"RecordSize513", "\r513\r", "$$ Record Size Must be Between 2 and 512 Bytes $$",
                    8, 43, "513\u2588"},
        RefusalCase{"CountOverTheLimit", "\r\r9999999\r",
                    "$$ Records Exceed Maximum Allowable File Size $$", 9, 43, "10000080\u2588"},
        // 8,400,384 records of 512 bytes wrap a 32-bit total to under the limit.
        RefusalCase{"CountWhoseTotalWrapsIn32Bits", "1\r512\r8400000\r",
                    "$$ Records Exceed Maximum Allowable File Size $$", 9, 43, "8400384\u2588"},
        RefusalCase{"CountZero", "\r\r0\r", "$$ Record Count Must be at Least 1 $$", 9, 43,
                    "0\u2588"},
        RefusalCase{"CountNegative", "\r\r-500\r", "$$ Record Count Must be at Least 1 $$", 9, 43,
                    "-500\u2588"}),
    [](const auto &info) { return std::string(info.param.name); });

struct EscCase {
    const char *name;
    const char *keys;
};

class ResizeEsc : public ::testing::TestWithParam<EscCase> {};

TEST_P(ResizeEsc, EndsTheFunctionWithNothingWritten) {
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 118, 250));
    const std::string old = f.bytes();
    auto r = run_adm(dir.path(), std::string("3F\r") + GetParam().keys);
    EXPECT_EQ(r.text_at(12, 27, 54), "3. File Re-Size");
    EXPECT_EQ(r.row(2).find("FILE RESIZE"), std::string::npos);
    EXPECT_EQ(f.bytes(), old);
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));
}

INSTANTIATE_TEST_SUITE_P(Resize, ResizeEsc,
                         ::testing::Values(EscCase{"AtKeyLength", "\x1b"},
                                           EscCase{"AtRecordSize", "\r\x1b"},
                                           EscCase{"AtRecordCount", "\r\r\x1b"},
                                           EscCase{"AtConfirmation", "\r\r400\r\x1b"},
                                           EscCase{"AnswerNo", "\r\r400\rn"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    const char *file;   // DOS name of the file resized
    const char *keys;   // new geometry after the file name, then the confirmation
    const char *faults; // DOSIO_FAULTS, or ""
    const char *code;   // the error code line, or ""
    const char *message;
    bool work_complete; // the work file holds every record rehashed
};

class ResizeFailure : public ::testing::TestWithParam<FailureCase> {};

// The old file has 3 blocks and 306 positions; the new one 4 blocks and 408 positions, so the
// work file takes its header in write 1, its blocks in writes 2 to 5 and its records in write
// 6; the first store writes its record in write 7 and its block in write 8. The old file's
// header is read 1, its index read 2 and its records read 3.
TEST_P(ResizeFailure, LeavesTheOldFileIntact) {
    const FailureCase &c = GetParam();
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file(std::string(c.file) + ".vrn"), keyed_layout(10, 118, 250));
    fill_records(
        f, 150, [](int r) { return "KEY" + std::to_string(10000 + r); },
        [](int r) { return full_data(r, 118); });
    const std::string old = f.bytes();
    std::vector<std::string> env;
    if (*c.faults) env.push_back(std::string("DOSIO_FAULTS=") + c.faults);

    auto r = run_adm(dir.path(), std::string("3") + c.file + "\r" + c.keys, env);
    EXPECT_EQ(r.text_at(msg_row, 3), c.message);
    EXPECT_EQ(r.text_at(code_row, 3), c.code);
    EXPECT_EQ(f.bytes(), old);
    if (c.work_complete) {
        const auto work = contents(dir.file("_rehash_.vrn"));
        EXPECT_EQ(work.header.records, 408);
        EXPECT_EQ(work.live, contents(f.path()).live);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resize, ResizeFailure,
    ::testing::Values(
        FailureCase{"KeyLongerThanTheNewKeyLength", "F", "4\r\r\ry", "", "$$ Errorcode = 11",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"FewerPositionsThanLiveRecords", "F", "\r\r102\ry", "", "$$ Errorcode = 8",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"CreateFails", "F", "\r\r400\ry", "create:1", "",
                    "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$", false},
        FailureCase{"WorkFileWouldBeTheOldFile", "_REHASH_", "\r\r400\ry", "", "",
                    "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$", false},
        FailureCase{"HeaderWriteFails", "F", "\r\r400\ry", "write:1", "",
                    "$$ ERROR Writing File Header $$", false},
        FailureCase{"HeaderWriteShort", "F", "\r\r400\ry", "write:1:short", "",
                    "$$ ERROR Writing File Header $$", false},
        FailureCase{"HashBlockWriteFails", "F", "\r\r400\ry", "write:5", "",
                    "$$ ERROR Writing Hash Block $$", false},
        FailureCase{"RecordWriteFails", "F", "\r\r400\ry", "write:6", "",
                    "$$ ERROR Writing Data Record $$", false},
        FailureCase{"RecordWriteShort", "F", "\r\r400\ry", "write:6:short", "",
                    "$$ ERROR Writing Data Record $$", false},
        FailureCase{"OldIndexReadFails", "F", "\r\r400\ry", "read:2", "$$ Errorcode = 8",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"OldRecordReadFails", "F", "\r\r400\ry", "read:3", "$$ Errorcode = 6",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"OldFileCannotBeLocked", "F", "\r\r400\ry", "lock:1", "",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"StoreRecordWriteFails", "F", "\r\r400\ry", "write:7", "$$ Errorcode = 7",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"StoreBlockWriteFails", "F", "\r\r400\ry", "write:8", "$$ Errorcode = 9",
                    "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$", false},
        FailureCase{"CommitFails", "F", "\r\r400\ry", "commit:1", "",
                    "$$ ERROR Renaming the Re-Hash File $$", true},
        FailureCase{"RenameFails", "F", "\r\r400\ry", "rename:1", "",
                    "$$ ERROR Renaming the Re-Hash File $$", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Resize, WorkFileLiesBesideTheOldFile) {
    std::filesystem::create_directory(dir.file("data"));
    auto f = KeyedFile::create(dir.file("data/F.vrn"), keyed_layout(10, 118, 250));
    fill_records(
        f, 20, [](int r) { return "K" + pad(r); }, [](int r) { return pad(r); });
    const auto before = contents(f.path());

    // A failed rename leaves the work file where it was made.
    auto failed =
        run_adm(dir.path(), resize_keys("data\\f", "", "", "400") + "y", {"DOSIO_FAULTS=rename:1"});
    EXPECT_EQ(failed.text_at(msg_row, 3), "$$ ERROR Renaming the Re-Hash File $$");
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/_rehash_.vrn")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));

    auto done = run_adm(dir.path(), resize_keys("data\\f", "", "", "400") + "y");
    EXPECT_EQ(done.text_at(msg_row, 3), success);
    EXPECT_EQ(contents(f.path()).header.records, 408);
    EXPECT_EQ(contents(f.path()).live, before.live);
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/_rehash_.vrn")));
}

TEST_F(Resize, ResizedFileKeepsItsNameAsItStandsOnDisk) {
    auto f = KeyedFile::create(dir.file("course.vrn"), keyed_layout(10, 118, 250));
    fill_records(
        f, 20, [](int r) { return "K" + pad(r); }, [](int r) { return pad(r); });
    auto r = run_adm(dir.path(), resize_keys("COURSE", "", "", "400") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"course.vrn"});
    EXPECT_EQ(contents(f.path()).header.records, 408);
}

TEST_F(Resize, DeletedRecordsArePurged) {
    auto f = make();
    for (int s = 0; s < 10; ++s)
        f.mark_deleted(0, s * 3);
    const auto before = contents(f.path());
    ASSERT_EQ(before.deleted, 10);

    // Resize, then the status report of the same file.
    auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "yx2\r");
    const auto after = contents(f.path());
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.deleted, 0);
    EXPECT_EQ(field(r, 15, 17, 8), right(140, 8));
    EXPECT_EQ(field(r, 16, 17, 8), right(0, 8));
}

TEST_F(Resize, RecordsUnderOneKeyStayReachableByKeyNext) {
    make_twins();
    auto resize = run_adm(dir.path(), resize_keys("F", "", "", "300") + "y");
    ASSERT_EQ(resize.text_at(msg_row, 3), success);

    // Record dump by key: the first copy, then KeyNext to the second.
    auto first = run_adm(dir.path(), "7F\r\rTWIN\r");
    auto second = run_adm(dir.path(), "7F\r\rTWIN\rk");
    std::multiset<std::string> shown{first.text_at(10, 2).substr(0, 9),
                                     second.text_at(10, 2).substr(0, 9)};
    EXPECT_EQ(shown, (std::multiset<std::string>{"DATA00000", "DATA00001"}));
    EXPECT_EQ(first.text_at(8, 13).substr(0, 4), "TWIN");
    EXPECT_EQ(second.text_at(8, 13).substr(0, 4), "TWIN");
}

TEST_F(Resize, ProgressCountsGoBeyond32767) {
    constexpr int live = 33000;
    const auto layout = keyed_layout(10, 2, live); // 324 blocks, 33,048 positions
    auto f = KeyedFile::create(dir.file("F.vrn"), layout);
    fill_records(f, live, spread_keys(layout),
                 [](int r) { return std::string(1, static_cast<char>('0' + r % 10)); });
    const auto before = contents(f.path());

    auto r = run_adm(dir.path(), resize_keys("F", "", "3", "") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_EQ(field(r, 17, 28, 5), right(324, 5));
    EXPECT_EQ(field(r, 18, 32, 7), right(33048, 7));
    EXPECT_EQ(field(r, 19, 24, 7), right(live, 7));
    EXPECT_EQ(contents(f.path()).live, resized(before.live, 3));
}

// Kills the utility at random moments of a resize; the old name must always hold a whole file,
// either the old one or the rehashed one.
TEST_F(Resize, KilledAtAnyMomentLeavesAWholeFile) {
    constexpr int live = 3000;
    const auto layout = keyed_layout(10, 40, live);
    auto f = KeyedFile::create(dir.file("F.vrn"), layout);
    fill_records(f, live, spread_keys(layout), [](int r) { return full_data(r, 40); });
    const std::string old = f.bytes();
    const auto expected_new = resized(contents(f.path()).live, 60);
    const std::string keys = resize_keys("F", "", "60", "6000") + "y";

    auto run_once = [&](std::chrono::microseconds kill_after) {
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execl(VORNADM_EXE, VORNADM_EXE, static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        EXPECT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<long>(keys.size()));
        ::close(in[1]);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        bool killed = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!killed && std::chrono::steady_clock::now() - start >= kill_after) {
                kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    };

    // One whole run gives the span over which the kills are spread.
    const auto whole = run_once(std::chrono::hours(1));
    ASSERT_EQ(contents(f.path()).live, expected_new);
    testing_support::write_file(f.path(), old);

    std::mt19937 rng(20260101);
    // Half of the kills fall into the last stretch, where the file is replaced.
    std::uniform_int_distribution<long> anywhere(0, whole.count());
    std::uniform_int_distribution<long> near_end(whole.count() * 85 / 100, whole.count());
    constexpr int kills = 40;
    int saw_old = 0, saw_new = 0;
    for (int i = 0; i < kills; ++i) {
        run_once(std::chrono::microseconds(i % 2 ? near_end(rng) : anywhere(rng)));
        const std::string now = f.bytes();
        if (now == old) {
            ++saw_old;
            continue;
        }
        const auto c = contents(f.path());
        EXPECT_EQ(c.header.recsize, 60) << "kill " << i;
        EXPECT_EQ(static_cast<std::int64_t>(now.size()), c.header.file_size()) << "kill " << i;
        EXPECT_EQ(c.live, expected_new) << "kill " << i;
        ++saw_new;
        testing_support::write_file(f.path(), old);
    }
    EXPECT_EQ(saw_old + saw_new, kills);
    EXPECT_GT(saw_old, 0);
}

// The file the engine opened is the one replaced: with COURSE.VRN and COURSE.vrn side by side
// the engine opens the exact spelling, so COURSE.vrn must stay as it is.
TEST_F(Resize, ReplacesTheFileTheEngineOpened) {
    auto upper = make("COURSE.VRN");
    auto lower = KeyedFile::create(dir.file("COURSE.vrn"), keyed_layout(10, 118, 100));
    lower.put_key(0, 0, "LOWER");
    const std::string lower_bytes = lower.bytes();
    const auto before = contents(upper.path());

    auto r = run_adm(dir.path(), resize_keys("COURSE", "", "", "400") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_EQ(lower.bytes(), lower_bytes);
    const auto after = contents(upper.path());
    EXPECT_EQ(after.header.records, 408);
    EXPECT_EQ(after.live, before.live);
}

// Through a symbolic link the link's target gets the new contents and the link stays a link;
// the work file is made beside the target, where the rename can reach.
TEST_F(Resize, ThroughALinkTheTargetIsReplaced) {
    std::filesystem::create_directory(dir.file("data"));
    auto real = make("data/real.vrn");
    const auto before = contents(real.path());
    std::filesystem::create_symlink("data/real.vrn", dir.file("F.vrn"));

    auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("F.vrn")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("F.vrn")), "data/real.vrn");
    EXPECT_EQ(contents(real.path()).header.records, 408);
    EXPECT_EQ(contents(real.path()).live, before.live);
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/_rehash_.vrn")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));
}

struct stat_of {
    explicit stat_of(const std::string &path) { ::lstat(path.c_str(), &st); }
    struct stat st {};
    unsigned mode() const { return st.st_mode & 07777; }
};

constexpr uid_t other_uid = 65534; // nobody
constexpr gid_t other_gid = 65534;
constexpr uid_t third_uid = 1; // daemon
constexpr gid_t third_gid = 1;

bool running_as_root() {
    return ::geteuid() == 0;
}

// The utility run as another user (root only): setpriv takes it to that user and group, with
// `member_of` as its only supplementary group when given.
AdmRun run_adm_as(uid_t uid, gid_t gid, const std::string &dir, const std::string &keys,
                  std::optional<gid_t> member_of = std::nullopt) {
    testing_support::ProgramOptions opts;
    opts.dir = dir;
    opts.args = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                 member_of ? "--groups=" + std::to_string(*member_of) : "--clear-groups",
                 VORNADM_EXE};
    return AdmRun(testing_support::run_program("/usr/bin/setpriv", keys, opts));
}

// The resized file keeps its mode and, when root resizes another user's file, its owner and
// group, so that the user can still open it.
TEST_F(Resize, KeepsTheModeOwnerAndGroupOfTheFile) {
    for (const unsigned mode : {0600u, 0640u, 0604u, 0666u}) {
        auto f = make();
        ASSERT_EQ(::chmod(f.path().c_str(), mode), 0);
        if (running_as_root()) {
            ASSERT_EQ(::chown(f.path().c_str(), other_uid, other_gid), 0);
        }
        const stat_of before(f.path());

        auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y");
        ASSERT_EQ(r.text_at(msg_row, 3), success);
        const stat_of after(f.path());
        EXPECT_NE(after.st.st_ino, before.st.st_ino);
        EXPECT_EQ(after.mode(), mode) << std::oct << mode;
        EXPECT_EQ(after.st.st_uid, before.st.st_uid);
        EXPECT_EQ(after.st.st_gid, before.st.st_gid);
        std::filesystem::remove(f.path());
    }
    if (!running_as_root()) GTEST_SKIP() << "owner and group checked only when run as root";
}

// A stale work file that is a link goes as a link: the file it points to is never written.
TEST_F(Resize, StaleWorkFileLinkIsRemovedNotFollowed) {
    auto f = make();
    const auto before = contents(f.path());
    testing_support::write_file(dir.file("victim.txt"), "private");
    std::filesystem::create_symlink("victim.txt", dir.file("_rehash_.vrn"));

    auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    EXPECT_EQ(read_file(dir.file("victim.txt")), "private");
    EXPECT_FALSE(std::filesystem::exists(dir.file("_rehash_.vrn")));
    EXPECT_EQ(contents(f.path()).live, before.live);
}

// While it is filled the work file is readable by its owner only: a rehash that stops leaves
// it so.
TEST_F(Resize, WorkFileIsTheOwnersOnly) {
    auto f = make();
    ASSERT_EQ(::chmod(f.path().c_str(), 0644), 0);
    auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y", {"DOSIO_FAULTS=write:8"});
    EXPECT_EQ(r.text_at(code_row, 3), "$$ Errorcode = 9");
    EXPECT_EQ(stat_of(dir.file("_rehash_.vrn")).mode(), 0600u);
}

// In a shared directory another user's work file is neither written nor read: where it cannot
// be removed (the directory is sticky) the resize does not start; where it can, it goes and a
// new file of the resize's own takes its place.
TEST_F(Resize, AnotherUsersWorkFileIsNeverWritten) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as two other users";
    for (const bool sticky : {true, false}) {
        ScratchDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), sticky ? 01777 : 0777), 0);
        auto f = KeyedFile::create(shared.file("F.vrn"), keyed_layout(10, 118, 250));
        fill_records(
            f, 150, [](int r) { return "KEY" + pad(r); }, [](int r) { return full_data(r, 118); });
        ASSERT_EQ(::chown(f.path().c_str(), third_uid, third_gid), 0);
        ASSERT_EQ(::chmod(f.path().c_str(), 0600), 0);
        const std::string old = f.bytes();
        const std::string stale = shared.file("_rehash_.vrn");
        testing_support::write_file(stale, "their own");
        ASSERT_EQ(::chown(stale.c_str(), other_uid, other_gid), 0);
        ASSERT_EQ(::chmod(stale.c_str(), 0666), 0);

        auto r =
            run_adm_as(third_uid, third_gid, shared.path(), resize_keys("F", "", "", "400") + "y");
        if (sticky) {
            EXPECT_EQ(r.text_at(msg_row, 3), "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$");
            EXPECT_EQ(read_file(stale), "their own");
            EXPECT_EQ(stat_of(stale).st.st_uid, other_uid);
            EXPECT_EQ(f.bytes(), old);
        } else {
            EXPECT_EQ(r.text_at(msg_row, 3), success);
            EXPECT_FALSE(std::filesystem::exists(stale));
            EXPECT_EQ(contents(f.path()).header.records, 408);
            EXPECT_EQ(stat_of(f.path()).st.st_uid, third_uid);
            EXPECT_EQ(stat_of(f.path()).mode(), 0600u);
        }
    }
}

// Resized by a member of its group who is not its owner, the file becomes the resizer's (only
// root may give a file away) but keeps its group, so that the group's other members keep the
// access its mode gives them.
TEST_F(Resize, AMemberOfTheFilesGroupKeepsTheGroup) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as another user";
    constexpr gid_t staff = 50;
    ScratchDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    auto f = KeyedFile::create(shared.file("F.vrn"), keyed_layout(10, 118, 250));
    ASSERT_EQ(::chown(f.path().c_str(), third_uid, staff), 0);
    ASSERT_EQ(::chmod(f.path().c_str(), 0664), 0);

    auto r = run_adm_as(other_uid, other_gid, shared.path(), resize_keys("F", "", "", "400") + "y",
                        staff);
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    const stat_of after(f.path());
    EXPECT_EQ(after.st.st_uid, other_uid);
    EXPECT_EQ(after.st.st_gid, staff);
    EXPECT_EQ(after.mode(), 0664u);
}

// The old file's signature is overwritten once no name reaches it, so that a program that still
// has it open can tell; a file that keeps another name through a hard link keeps it whole.
TEST_F(Resize, ReplacedFileIsMarkedUnlessAHardLinkKeepsIt) {
    auto f = make();
    const std::string old = f.bytes();
    const int held = ::open(f.path().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    auto r = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    char sig[7] = {};
    EXPECT_EQ(::pread(held, sig, sizeof sig, 0), 7);
    ::close(held);
    EXPECT_EQ(std::string(sig, 7), std::string("REPLCD\0", 7));

    std::filesystem::remove(f.path());
    auto g = make();
    std::filesystem::create_hard_link(g.path(), dir.file("G.vrn"));
    auto linked = run_adm(dir.path(), resize_keys("F", "", "", "400") + "y");
    EXPECT_EQ(linked.text_at(msg_row, 3), success);
    EXPECT_EQ(read_file(dir.file("G.vrn")), old);
    EXPECT_EQ(contents(g.path()).header.records, 408);
}

// A program that keeps storing into the file while the utility resizes it: every record it was
// told was stored is in the resized file, and once the file is replaced every store fails with
// code 14 (the writer waits on the resize's lock, then finds the old file marked).
TEST_F(Resize, AWriterDuringTheResizeLosesNothing) {
    // Enough records that the rehash takes a while, so that stores fall into it.
    constexpr int old_live = 20000;
    const auto layout = keyed_layout(10, 40, 30000);
    auto f = KeyedFile::create(dir.file("F.vrn"), layout);
    fill_records(f, old_live, spread_keys(layout), [](int r) { return full_data(r, 40); });
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        ::close(results[0]);
        if (vorn::vr_open(1, dir.file("F").c_str()) != 0) _exit(2);
        char buf[40] = {};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int replaced = 0;
        for (int i = 0; replaced < 20 && std::chrono::steady_clock::now() < until; ++i) {
            char k[12];
            std::snprintf(k, sizeof k, "W%06d", i);
            const int line[3] = {i, vorn::write_key(1, k, buf), vorn::vrerror};
            if (::write(results[1], line, sizeof line) != sizeof line) _exit(3);
            if (line[1] != 0 && line[2] == vorn::code::file_replaced) ++replaced;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        _exit(0);
    }
    ::close(results[1]);
    std::vector<int> stored;
    int stores_after = 0, refused = 0;
    auto take = [&](const int (&line)[3]) {
        if (line[1] == 0) {
            stored.push_back(line[0]);
            if (refused > 0) ++stores_after;
        } else {
            EXPECT_EQ(line[1], -1) << "store " << line[0];
            EXPECT_EQ(line[2], vorn::code::file_replaced) << "store " << line[0];
            ++refused;
        }
    };
    // The resize starts once the writer has stored into the old file, so that what it stored
    // before the replacement is always put to the test, however the two are scheduled.
    int first[3];
    ASSERT_EQ(::read(results[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
    take(first);
    auto r = run_adm(dir.path(), resize_keys("F", "", "", "60000") + "y");
    EXPECT_EQ(r.text_at(msg_row, 3), success);
    for (int line[3]; ::read(results[0], line, sizeof line) == sizeof line;)
        take(line);
    ::close(results[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_GT(stored.size(), 0u);
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(stores_after, 0);
    const auto after = contents(f.path());
    EXPECT_EQ(after.header.records, 60078);
    EXPECT_EQ(after.live.size(), old_live + stored.size());
    for (int i : stored) {
        char k[12];
        std::snprintf(k, sizeof k, "W%06d", i);
        EXPECT_EQ(after.live.count(k), 1u) << k;
    }
    EXPECT_EQ(vorn::check_file(f.path().c_str()), std::vector<std::string>{});
}

TEST_F(Resize, ResizeThenKeyNextInATerminal) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "no tmux";
    make_twins();
    testing_support::TerminalSession t(dir.path());
    ASSERT_TRUE(t.start({.exe = VORNADM_EXE, .dir = dir.path()}));
    ASSERT_TRUE(t.wait_for("8. Directory Check")) << t.screen();
    t.keys("3 F Enter Enter 30 Enter 300 Enter");
    ASSERT_TRUE(t.wait_for("Ready to Re-Size & Re-Write File(Y/N)?")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.wait_for(success)) << t.screen();
    EXPECT_NE(t.screen().find("# RE-HASHING Record:      30"), std::string::npos) << t.screen();

    t.keys("x 7 Enter Enter TWIN Enter");
    ASSERT_TRUE(t.wait_for("<<< (D)el (N)ext (K)eyNext >>>")) << t.screen();
    const std::string first = t.screen();
    t.keys("k");
    t.wait_for_change(first);
    ASSERT_TRUE(t.wait_for("<<< (D)el (N)ext (K)eyNext >>>")) << t.screen();
    const std::string second = t.screen();
    // Both copies, each with its data widened to 30 bytes by zeros.
    const std::string zeros = " 00  00  00  00  00  00  00  00  00  00  00  00  00  00  00  00";
    EXPECT_NE(first.find("DATA00000" + zeros) == std::string::npos,
              first.find("DATA00001" + zeros) == std::string::npos)
        << first;
    EXPECT_NE(second.find("DATA00000" + zeros) == std::string::npos,
              second.find("DATA00001" + zeros) == std::string::npos)
        << second;
    EXPECT_NE(first.find("DATA00000") == std::string::npos,
              second.find("DATA00000") == std::string::npos);
}

} // namespace
