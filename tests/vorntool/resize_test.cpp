// resize: the utility's rehash without its screens, leaving the finished file or the old one.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using testing_support::key_for_block;
using testing_support::KeyedFile;
using testing_support::names_in;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::ScratchDir;
using vorn_testing::vorn;

// 150 live records with 8-character keys in 3 blocks of 102 slots, a deleted one among them,
// two under one key; record size 10.
void used_file(const std::string &path) {
    // A slot takes 10 bytes, so a 1024-byte block holds 102 of them and three blocks make 306. The
    // record for slot s of block b has number b * 102 + s, a rule that the loop and the expected
    // messages below rely on.
    auto f = KeyedFile::create(path, testing_support::keyed_layout_blocks(10, 10, 3));
    for (int i = 0; i < 150; ++i) {
        int b = i % 3, s = i / 3;
        // Variant s gives each slot of a block its own key. The last round, i = 149, lands in
        // block 2, slot 49, but takes variant 0, the key i = 2 already put in slot 0 of that
        // block.
        f.put_key(b, s, key_for_block(b, 3, 8, i < 149 ? s : 0));
        f.put_record(b * 102 + s, "r" + std::to_string(i));
    }
    // Block 1, slot 7 is i = 22, not one of the two records that share a key, so 149 live records
    // remain and the pair is still among them.
    f.mark_deleted(1, 7);
}

// The copy is taken before the command runs, because resize replaces f.vrn in place and both
// programs must start from equal bytes. The utility's answers repeat the command's request, with
// the key length left at 9.
TEST(Resize, GivesTheFileTheUtilitysBytesForTheNewGeometry) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("adm"));
    used_file(dir.file("f.vrn"));
    std::filesystem::copy_file(dir.file("f.vrn"), dir.file("adm/f.vrn"));
    auto before = vorn(dir, {"list", "f", "--hex"}).screen;

    auto r = vorn(dir, {"resize", "f", "--records", "400", "--record-size", "20"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    ProgramOptions o;
    o.dir = dir.file("adm");
    auto adm = testing_support::run_program(VORNADM_EXE, "3f\r9\r20\r400\ry", o);
    std::string mine = read_file(dir.file("f.vrn")), theirs = read_file(dir.file("adm/f.vrn"));
    EXPECT_EQ(mine.size(), theirs.size()) << adm.screen;
    // A plain truth check keeps two binary files out of the failure message, which gives the
    // offset of the first difference instead.
    EXPECT_TRUE(mine == theirs) << "first difference at byte "
                                << std::mismatch(mine.begin(), mine.end(), theirs.begin(),
                                                 theirs.end()).first - mine.begin();

    // The 400 records asked for are rounded up to whole blocks, 4 * 102 = 408. The deleted record
    // is not carried over.
    auto info = vorn(dir, {"info", "f"}).screen;
    EXPECT_NE(info.find("records         408\nhash blocks     4\n"), std::string::npos) << info;
    EXPECT_NE(info.find("live            149\ndeleted         0\n"), std::string::npos) << info;
    EXPECT_EQ(vorn(dir, {"check", "f"}).status, 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"adm", "f.vrn"}));
    // Each record is the old one and ten more zero bytes.
    auto after = vorn(dir, {"list", "f", "--hex", "--sorted"}).screen;
    // Hex 7230 is "r0", the record under this key. With 36 zero digits, or 18 bytes, after it, the
    // record is exactly 20 bytes long.
    EXPECT_NE(after.find(key_for_block(0, 3, 8, 0) + "\t7230" + std::string(36, '0') + "\n"),
              std::string::npos);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 149);
}

TEST(Resize, RefusalsLeaveTheFileAsItWas) {
    struct refusal {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // The sizes follow from whole blocks: 999999999 records need 9803922 blocks, and 128 + 9803922
    // * (1024 + 1020) is the 20,039,216,696 bytes in the message. In the last case the 50 records
    // are "r100" to "r149", four bytes each; the lowest record number among them is 34, which
    // holds "r102" (block 0, slot 34).
    std::vector<refusal> cases = {
        {{"--records", "306"}, 1, "has that geometry already"},
        {{"--records", "100"}, 1,
         "the file has 149 live records, the new one room for 102: give --records 149 or more"},
        {{"--records", "400", "--key-length", "7"}, 2,
         "characters, more than the new key length of 7"},
        {{"--records", "999999999"}, 2,
         "999999999 records of 10 bytes with key length 9 make a file of "
         "20,039,216,696 bytes, more than 32,000,000: at most 1596810 records fit"},
        {{"--records", "0"}, 2, "--records"},
        {{}, 2, "nothing to resize: give --records, --record-size or --key-length"},
        {{"--record-size", "3"}, 2,
         "50 records hold data past the new record size of 3 bytes (the first: record 34"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        used_file(dir.file("f.vrn"));
        std::string bytes = read_file(dir.file("f.vrn"));
        std::vector<std::string> args = {"resize", "f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = vorn(dir, args);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        EXPECT_TRUE(read_file(dir.file("f.vrn")) == bytes) << c.says;
        // The listing also shows that a refused resize leaves no half-made file beside the old
        // one.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.vrn"}) << c.says;
    }
}

TEST(Resize, KeepsWhatIsNotAskedAndCutsDataOnlyWhenTold) {
    struct kept {
        std::vector<std::string> args;
        const char *geometry; // of info
        std::string record;   // the hex of record "r5"
    };
    // A longer key changes the slots per block: length 12 takes 13 bytes a slot, so 78 fit in 1024
    // bytes, and the 306 records kept from the old file need 4 blocks, or 312.
    const std::vector<kept> cases = {
        {{"--record-size", "20"}, "record size     20\nrecords         306\n",
         "7235" + std::string(36, '0')},
        {{"--key-length", "12"}, "record size     10\nrecords         312\n",
         "7235" + std::string(16, '0')},
        {{"--record-size", "3", "--truncate"}, "record size     3\nrecords         306\n",
         "723500"},
        {{"--records", "400"}, "record size     10\nrecords         408\n",
         "7235" + std::string(16, '0')},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        used_file(dir.file("f.vrn"));
        std::vector<std::string> args = {"resize", "f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = vorn(dir, args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.errors;
        auto info = vorn(dir, {"info", "f"}).screen;
        EXPECT_NE(info.find(c.geometry), std::string::npos) << c.args[0] << "\n" << info;
        auto list = vorn(dir, {"list", "f", "--hex"}).screen;
        // The tab and the newline pin the whole record, so neither a longer record nor "r50" can
        // match in place of "r5".
        EXPECT_NE(list.find("\t" + c.record + "\n"), std::string::npos) << c.args[0];
        EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 149) << c.args[0];
    }
}

} // namespace
