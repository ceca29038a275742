// Damaged files: the commands that write every record go on past what cannot be read and say
// so; put refuses a file cut short; info warns of a damaged index; salvage keeps every key the
// engine stores and mends a header whose record count alone is wrong.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include "vorn/file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::KeyedFile;
using testing_support::ScratchDir;
using testing_support::read_file;
using testing_support::write_file;
using vorn_testing::vorn;

// Two blocks of 102 slots (key length 9, record size 16), keys A0 A1 A2 in block 0 and B0 B1
// B2 in block 1, each record holding its key in lower case; the file ends inside record 103,
// so B1 and B2 cannot be read.
std::string cut_short(const ScratchDir &dir) {
    auto f = KeyedFile::create(dir.file("cut.vrn"), testing_support::keyed_layout_blocks(10, 16, 2));
    for (int b = 0; b < 2; ++b)
        for (int s = 0; s < 3; ++s) {
            std::string key = std::string(1, static_cast<char>('A' + b)) + std::to_string(s);
            f.put_key(b, s, key);
            f.put_record(b * 102 + s, std::string(1, static_cast<char>('a' + b)) + std::to_string(s));
        }
    std::filesystem::resize_file(f.path(), 128 + 2 * 1024 + 103 * 16 + 5);
    return f.path();
}

TEST(Damaged, CommandsThatWriteEveryRecordGoOnPastWhatCannotBeRead) {
    const std::string unreadable =
        "vorn: cut.vrn: record 103 (key \"B1\") cannot be read: it lies past the end of the file\n"
        "vorn: cut.vrn: record 104 (key \"B2\") cannot be read: it lies past the end of the file\n"
        "vorn: cut.vrn: 2 records could not be read; 'vorn salvage cut.vrn NEWFILE' copies every "
        "readable record into a sound file\n";
    struct row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"list", "cut"}, "A0\ta0\nA1\ta1\nA2\ta2\nB0\tb0\n"},
        {{"list", "cut", "--keys"}, "A0\nA1\nA2\nB0\n"},
        {{"list", "cut", "--keys", "--sorted"}, "A0\nA1\nA2\nB0\n"},
        {{"export", "cut", "--layout", "l.layout", "--format", "jsonl"},
         "{\"key\":\"A0\",\"v\":\"a0\"}\n{\"key\":\"A1\",\"v\":\"a1\"}\n{\"key\":\"A2\",\"v\":\"a2\"}\n"
         "{\"key\":\"B0\",\"v\":\"b0\"}\n"},
    };
    for (const row &r : rows) {
        ScratchDir dir;
        cut_short(dir);
        write_file(dir.file("l.layout"), "v text 16\n");
        auto got = vorn(dir, r.args);
        EXPECT_EQ(got.status, 1) << r.args[1];
        EXPECT_EQ(got.screen, r.out) << r.args[1];
        EXPECT_EQ(got.errors, unreadable) << r.args[1];
    }
}

// The dump of a file cut short holds the records still there, and loads.
TEST(Damaged, TheDumpOfAFileCutShortLoads) {
    ScratchDir dir;
    cut_short(dir);
    auto dumped = vorn(dir, {"dump", "cut", "cut.dump"});
    EXPECT_EQ(dumped.status, 1);
    EXPECT_NE(dumped.errors.find("record 104 (key \"B2\") cannot be read"), std::string::npos)
        << dumped.errors;
    ASSERT_EQ(vorn(dir, {"load", "back", "cut.dump"}).status, 0);
    auto listed = vorn(dir, {"list", "back", "--keys", "--sorted"});
    EXPECT_EQ(listed.screen, "A0\nA1\nA2\nB0\n");
    EXPECT_EQ(listed.status, 0);
}

TEST(Damaged, PutRefusesAFileCutShortAndWritesNothing) {
    ScratchDir dir;
    const std::string path = cut_short(dir);
    const std::string before = read_file(path);
    for (const char *key : {"A1", "C9"}) {
        auto r = vorn(dir, {"put", "cut", key, "new"});
        EXPECT_EQ(r.status, 2) << key;
        EXPECT_EQ(r.errors, "vorn: cut.vrn: the file is cut short (3829 of its 5440 bytes); "
                            "nothing is written into it, 'vorn salvage' makes a sound copy\n");
        EXPECT_TRUE(read_file(path) == before) << key;
    }
}

TEST(Damaged, InfoWarnsThatADamagedIndexMakesItsFiguresDoubtful) {
    struct row {
        std::string slot_bytes; // written over block 0 slot 5, behind the never-used slot 3
        std::string problem;
    } rows[] = {
        {"ZZ", "block 0 slot 5: live key \"ZZ\" lies after never-used slot 3 of its block"},
        {std::string(10, 'Q'), "block 0 slot 5: key \"QQQQQQQQQQ\" has no terminator"},
    };
    for (const row &r : rows) {
        ScratchDir dir;
        auto f = KeyedFile::create(dir.file("ix.vrn"), testing_support::keyed_layout_blocks(10, 16, 1));
        for (int s = 0; s < 3; ++s)
            f.put_key(0, s, "K" + std::to_string(s));
        f.put_slot_bytes(0, 5, r.slot_bytes);
        auto got = vorn(dir, {"info", "ix"});
        EXPECT_EQ(got.status, 1);
        EXPECT_NE(got.screen.find("live            4\n"), std::string::npos) << got.screen;
        EXPECT_EQ(got.errors.rfind("vorn: ix.vrn: the file is damaged, so these figures count "
                                   "its slots as they stand: " + r.problem, 0), 0u)
            << got.errors;
        EXPECT_NE(got.errors.find("'vorn check ix.vrn' lists every problem"), std::string::npos);
        auto json = vorn(dir, {"info", "ix", "--json"});
        EXPECT_EQ(json.status, 1);
        EXPECT_NE(json.screen.find("\"problems\":1"), std::string::npos) << json.screen;
    }
}

TEST(Damaged, SalvageKeepsEveryKeyTheEngineStoresAndMendsOneBrokenGeometryField) {
    struct row {
        std::int64_t offset; // of the header field overwritten
        std::string bytes;
        std::string mended; // the line salvage writes first ("" : the header was sound)
    } rows[] = {
        {0, "X", ""}, // the signature alone: the geometry is sound
        {27, std::string("\x07\0\0\0", 4),
         "vorn: hurt.vrn: the header's geometry is damaged; salvaging it as 2 hash blocks of 102 "
         "keys, 204 records\n"},
        {31, std::string("\x07\0", 2),
         "vorn: hurt.vrn: the header's geometry is damaged; salvaging it as 2 hash blocks of 102 "
         "keys, 204 records\n"},
    };
    // Keys with a tab, bytes above 126 and a DEL: the engine stores them, and check accepts them.
    const std::vector<std::string> keys = {"TAB\tKEY", "caf\x82", "na\xEFve", "DEL\x7F"};
    for (const row &r : rows) {
        ScratchDir dir;
        auto f = KeyedFile::create(dir.file("hurt.vrn"),
                                   testing_support::keyed_layout_blocks(10, 16, 2));
        {
            auto engine = vorn::File::open(f.path());
            for (const auto &k : keys)
                engine.insert(k, "data of " + k);
        }
        ASSERT_EQ(vorn(dir, {"check", "hurt"}).status, 0);
        f.put_bytes(r.offset, r.bytes);
        auto got = vorn(dir, {"salvage", "hurt", "saved"});
        ASSERT_EQ(got.status, 0) << got.errors;
        EXPECT_EQ(got.errors, r.mended + "vorn: saved.vrn: copied 4 records from hurt.vrn, skipped 0\n");
        auto saved = vorn::File::open(dir.file("saved.vrn"));
        EXPECT_EQ(saved.capacity(), 204);
        for (const auto &k : keys) {
            auto rec = saved.find(k);
            ASSERT_TRUE(rec) << k;
            EXPECT_EQ(rec->data.c_str(), "data of " + k);
        }
    }
}

} // namespace
