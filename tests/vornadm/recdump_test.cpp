// Record dump and delete (menu key 7), run as a program on key scripts over fixture files.
#include "adm_run.h"

#include "support/live_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>

using namespace adm_test;

namespace {

// Screen positions of the dump window: usable row r, column c lie at screen (r + 2, c + 1).
constexpr int record_row = 7; // "RECORD #:" and LASTRECORD
constexpr int key_row = 8;
constexpr int dump_row = 10;
constexpr int error_row = 12;

std::string record_line(long shown, long last) {
    char b[64];
    std::snprintf(b, sizeof b, "RECORD #:%10ld  (LASTRECORD: %6ld)", shown, last);
    return b;
}

std::string prompt_line(long last) {
    char b[64];
    std::snprintf(b, sizeof b, "RECORD #:  \u2588         (LASTRECORD: %6ld)", last);
    return b;
}

std::string error_text(int code) {
    return "RECORD READ ERROR, " + std::to_string(code);
}

class RecordDump : public ::testing::Test {
  protected:
    // One block of 102 positions and 10-byte records; records 0 to 9 live, key TWIN at
    // records 3 and 7, the others K0 to K9.
    KeyedFile make() {
        auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 10, 100));
        for (int r = 0; r < 10; ++r) {
            f.put_key(0, r, r == 3 || r == 7 ? "TWIN" : "K" + std::to_string(r));
            f.put_record(r, "REC" + std::to_string(r));
        }
        return f;
    }
    adm_test::AdmRun run(const std::string &keys) { return run_adm(dir.path(), "7F\r" + keys); }
    ScratchDir dir;
};

TEST_F(RecordDump, FileJustOpenedShowsLastRecordZero) {
    make();
    auto r = run("");
    EXPECT_EQ(r.text_at(3, 2), " DOS Filename: F");
    EXPECT_EQ(r.text_at(4, 2), "VORN Filename: TESTFILE");
    EXPECT_EQ(r.text_at(record_row, 2), prompt_line(0));
    EXPECT_EQ(r.text_at(key_row, 2), "     KEY:");
    EXPECT_EQ(r.text_at(9, 2), "DATA --------------------------------------------------------");
}

TEST_F(RecordDump, RecordOfANewFileIsAllZeroBytes) {
    KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 10, 100));
    auto r = run("0\r");
    EXPECT_EQ(r.text_at(record_row, 2), record_line(0, 0));
    EXPECT_EQ(r.text_at(key_row, 2), "     KEY:");
    std::string zeros;
    for (int i = 0; i < 10; ++i)
        zeros += " 00 ";
    EXPECT_EQ(r.text_at(dump_row, 2), zeros.substr(0, zeros.size() - 1));
    EXPECT_EQ(r.text_at(dump_row + 1, 2), "<<< (D)el (N)ext (K)eyNext >>>");
}

struct DumpCase {
    const char *name;
    std::string data;
    const char *shown;
};

class RecordDumpBytes : public ::testing::TestWithParam<DumpCase> {};

TEST_P(RecordDumpBytes, PrintableBytesAsCharactersOthersInHex) {
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 8, 100));
    f.put_key(0, 0, "A");
    f.put_record(0, GetParam().data);
    auto r = run_adm(dir.path(), "7F\r0\r");
    EXPECT_EQ(r.text_at(dump_row, 2), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    RecordDump, RecordDumpBytes,
    ::testing::Values(DumpCase{"CarriageReturnAndZeros", "ABC\r", "ABC 0D  00  00  00  00"},
                      DumpCase{"HighByteAndDelete", std::string("\xE9\x7F~ Z\x1F\xFF\x80", 8),
                               " E9 \u2302~ Z 1F  FF  80"},
                      DumpCase{"AllPrintable", "12345678", "12345678"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecordDump, DeletedRecordShowsItsOldKeyAndData) {
    auto f = make();
    f.mark_deleted(0, 4);
    auto r = run("4\r");
    EXPECT_EQ(r.text_at(key_row, 2), "     KEY:  \u263A4");
    EXPECT_EQ(r.text_at(dump_row, 2).substr(0, 4), "REC4");
}

TEST_F(RecordDump, WideRecordWrapsOverTheTopOfTheWindow) {
    auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 512, 100));
    f.put_record(0, std::string(512, '\x01'));
    auto r = run("0\r");
    // 2048 cells from window row 8: rows 8 to 22 take 1170 of them, the rest goes on at the
    // top row and ends 20 cells into row 12; the command line follows on row 13.
    std::string all;
    for (int i = 0; i < 512; ++i)
        all += " 01 ";
    auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
    EXPECT_EQ(r.text_at(3, 2), trimmed(all.substr(1170, 78)));
    EXPECT_EQ(r.text_at(14, 2, 21), trimmed(all.substr(1170 + 11 * 78, 20)));
    EXPECT_EQ(r.text_at(14, 22), trimmed(all.substr(4 * 78 + 20, 58)));
    EXPECT_EQ(r.text_at(15, 2, 31), "<<< (D)el (N)ext (K)eyNext >>>");
}

struct BrowseCase {
    const char *name;
    const char *keys; // after the file name
    long shown;       // record shown at the end, or -1 for a prompt
    long last;        // LASTRECORD on the screen
    int error;        // code of the read error on the screen, or 0
    int deleted;      // record whose slot must be marked deleted afterwards, or -1
};

class RecordBrowse : public ::testing::TestWithParam<BrowseCase> {};

TEST_P(RecordBrowse, StepsDeletesAndReportsAsTold) {
    const BrowseCase &c = GetParam();
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("F.vrn"), keyed_layout(10, 10, 100));
    for (int r = 0; r < 10; ++r) {
        f.put_key(0, r, r == 3 || r == 7 ? "TWIN" : "K" + std::to_string(r));
        f.put_record(r, "REC" + std::to_string(r));
    }
    auto r = run_adm(dir.path(), std::string("7F\r") + c.keys);
    if (c.error) {
        EXPECT_EQ(r.text_at(error_row, 11), error_text(c.error));
    } else if (c.shown >= 0) {
        EXPECT_EQ(r.text_at(record_row, 2), record_line(c.shown, c.last));
        EXPECT_EQ(r.text_at(dump_row, 2).substr(0, 4), "REC" + std::to_string(c.shown));
    } else {
        EXPECT_EQ(r.text_at(record_row, 2), prompt_line(c.last));
    }
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(f.slot(0, s)[0] == '\x01', s == c.deleted) << "slot " << s;
}

INSTANTIATE_TEST_SUITE_P(
    RecordDump, RecordBrowse,
    ::testing::Values(BrowseCase{"ByNumber", "5\r", 5, 0, 0, -1},
                      BrowseCase{"NextByNumber", "5\rn", 6, 5, 0, -1},
                      BrowseCase{"NextFromTheLastPosition", "101\rn", -1, 0, 13, -1},
                      BrowseCase{"TheRecordCount", "102\r", -1, 0, 8, -1},
                      BrowseCase{"MinusOne", "-1\r", -1, 0, 8, -1},
                      BrowseCase{"KeyNotFound", "\rNONE\r", -1, 0, 8, -1},
                      BrowseCase{"KeyFindsTheFirstCopy", "\rTWIN\r", 3, 0, 0, -1},
                      BrowseCase{"NextFindsTheSecondCopy", "\rTWIN\rn", 7, 3, 0, -1},
                      BrowseCase{"KeyNextFindsTheSecondCopy", "\rTWIN\rk", 7, 3, 0, -1},
                      BrowseCase{"NoThirdCopy", "\rTWIN\rnn", -1, 0, 8, -1},
                      BrowseCase{"KeyNextFromARecordChosenByNumber", "3\rk", 7, 3, 0, -1},
                      BrowseCase{"OtherKeyAsksAgain", "5\rx", -1, 5, 0, -1},
                      BrowseCase{"DeleteYes", "\rTWIN\rdy", 3, 0, 0, 3},
                      BrowseCase{"DeleteThenYesThenPrompt", "\rTWIN\rdyx", -1, 3, 0, 3},
                      BrowseCase{"DeleteAnswerKActsAsKeyNext", "\rTWIN\rdk", 7, 3, 0, -1},
                      BrowseCase{"DeleteAnswerNAsksAgain", "\rTWIN\rdn", -1, 3, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RecordDump, DeleteShowsTheNotice) {
    make();
    auto r = run("\rTWIN\rdy");
    EXPECT_EQ(r.text_at(dump_row + 1, 2), "<<< (D)el (N)ext (K)eyNext >>>");
    EXPECT_EQ(r.text_at(dump_row + 2, 2), "** DELETE THIS RECORD (Y/N)?");
    EXPECT_EQ(r.text_at(dump_row + 3, 2), "$$$ RECORD DELETED $$$");
}

TEST_F(RecordDump, BothFieldsEmptyCloseTheFileAndAskForAnother) {
    make();
    for (const char *keys : {"\r\r", "\x1b\x1b"}) {
        auto prompt = run(keys);
        EXPECT_EQ(prompt.text_at(3, 2), "DOS Filename: F\u2588") << keys;
        auto menu = run(std::string(keys) + "\x1b");
        EXPECT_EQ(menu.text_at(16, 27, 54), "7. Record Dump") << keys;
        EXPECT_EQ(menu.row(2).find("RECORD DUMP"), std::string::npos) << keys;
    }
}

// Another program changes the record shown while the utility asks whether to delete it: the
// delete is refused with the code of a changed record and the slot keeps what was stored there.
struct ChangeCase {
    const char *name;
    std::function<void(const KeyedFile &)> change;
};

std::ostream &operator<<(std::ostream &os, const ChangeCase &c) {
    return os << c.name;
}

class RecordDumpChanged : public RecordDump, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RecordDumpChanged, DeleteIsRefusedAndTheSlotKept) {
    auto f = make();
    testing_support::LiveProgram a(VORNADM_EXE, dir.path(), {});
    ASSERT_TRUE(a.send_and_settle("7F\r5\rd"));
    GetParam().change(f);
    const std::string stored = f.slot(0, 5) + f.record(5);
    a.send("y");
    AdmRun r(a.finish());
    EXPECT_EQ(r.text_at(error_row, 11), error_text(21));
    EXPECT_EQ(f.slot(0, 5) + f.record(5), stored);
}

INSTANTIATE_TEST_SUITE_P(
    RecordDump, RecordDumpChanged,
    ::testing::Values(ChangeCase{"AnotherKeyInTheSlot",
                                 [](const KeyedFile &f) {
                                     f.put_key(0, 5, "NEW");
                                     f.put_record(5, "NEWREC");
                                 }},
                      ChangeCase{"OtherData",
                                 [](const KeyedFile &f) { f.put_record(5, "CHANGED"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// The live keys of a keyed file, read straight from its slots.
std::set<std::string> live_keys(const std::string &path) {
    KeyedFile f(path);
    std::set<std::string> keys;
    for (std::int32_t b = 0; b < f.header().hblocks; ++b)
        for (int s = 0; s < f.header().kpb; ++s) {
            const std::string k = f.slot_key(b, s);
            if (!k.empty() && k[0] != '\x01') keys.insert(k);
        }
    return keys;
}

// A resize replaces the file while a record of the old one is shown: its delete is refused, and
// the browser goes on in the new file, with what another program stored there since.
TEST_F(RecordDump, AfterAResizeTheNewFileIsBrowsed) {
    make();
    testing_support::LiveProgram a(VORNADM_EXE, dir.path(), {});
    ASSERT_TRUE(a.send_and_settle("7F\r5\rd"));
    for (std::vector<std::string> args : {std::vector<std::string>{"resize", "F", "--records", "300"},
                                          {"put", "F", "LATER", "LATEREC"}}) {
        testing_support::ProgramOptions o;
        o.dir = dir.path();
        o.args = args;
        auto done = testing_support::run_program(VORN_EXE, "", o);
        ASSERT_EQ(done.status, 0) << done.errors;
    }
    a.send("y \rLATER\rdy");
    AdmRun r(a.finish());
    EXPECT_EQ(r.text_at(key_row, 2), "     KEY:  LATER");
    EXPECT_EQ(r.text_at(dump_row + 3, 2), "$$$ RECORD DELETED $$$");
    EXPECT_EQ(KeyedFile(dir.file("F.vrn")).header().records, 306);
    auto keys = live_keys(dir.file("F.vrn"));
    EXPECT_EQ(keys.count("LATER"), 0u);
    EXPECT_EQ(keys.count("K5"), 1u);
    EXPECT_EQ(keys.size(), 9u);
}

} // namespace
