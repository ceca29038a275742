/*
 * Drives the create dialogue, menu key 1, with key scripts and checks both the window and the file
 * left on disk. A script fills the fields in order: DOS name, descriptive name, key length, record
 * size, record count, then the confirmation. Tables cover the computed layout, refused entries and
 * injected write faults; single tests cover answering no, an existing file, two files in one run
 * and bad names. As a script that runs out leaves its last screen to be read, many cases run
 * twice: once up to a message and once with a key more to see what follows.
 */
#include "adm_run.h"
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

using namespace adm_test;

namespace {

// Menu key 1, the DOS name NEWF and the descriptive name: the dialogue up to the key size.
const std::string to_key_size = "1NEWF" + enter + "Test data" + enter;

// Types the fields after to_key_size and stops at the confirmation, so a caller adds y or n
// itself. An entry that is refused stops the dialogue earlier, at that field's message.
std::string create_keys(int keylen, int recsize, long count) {
    return to_key_size + std::to_string(keylen) + enter + std::to_string(recsize) + enter +
           std::to_string(count) + enter;
}

// The first three values are typed in and the others are expected. keysize is keylen plus one byte
// for the terminator, kpb the whole keys that fit a 1024-byte block, and dbeg the offset of the
// first record.
struct layout_case {
    int keylen, recsize;
    long count;
    int keysize, kpb, hblocks;
    long records, dbeg, total;
    const char *records_shown, *total_shown;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case; without it
// the struct would appear as raw bytes.
void PrintTo(const layout_case &c, std::ostream *os) {
    *os << c.keylen << "/" << c.recsize << "/" << c.count;
}

class CreateLayout : public testing::TestWithParam<layout_case> {};

// Checks one layout three ways: the figures on the screen, the bytes of the file, and the fields
// the engine fills in when it opens that file.
TEST_P(CreateLayout, WritesTheFileItShows) {
    const layout_case &c = GetParam();
    ScratchDir dir;
    auto r = run_adm(dir.path(), create_keys(c.keylen, c.recsize, c.count) + "y");

    char num[16];
    std::snprintf(num, sizeof num, "%12d", c.kpb);
    EXPECT_EQ(r.win(9, 17), num);
    std::snprintf(num, sizeof num, "%12d", c.keylen);
    EXPECT_EQ(r.win(5, 17), num);
    EXPECT_EQ(r.win(7, 17), c.records_shown);
    EXPECT_EQ(r.win(10, 17), std::string(c.total_shown) + " Bytes");
    EXPECT_EQ(r.win(12, 1), "** File Created");
    std::snprintf(num, sizeof num, "%5d", c.hblocks);
    EXPECT_EQ(r.win(14, 2), std::string("Initializing Hash Index: ") + num);
    std::snprintf(num, sizeof num, "%7ld", c.records);
    EXPECT_EQ(r.win(15, 2), std::string("Inializing Data File, Record:") + num);
    EXPECT_EQ(r.win(16, 2), "## Create & Initialize Complete ##");
    EXPECT_EQ(r.win(17, 1), " ### Press <ENTER> for Next File or <ESC> to Quit ###");

    std::string bytes = read_file(dir.file("NEWF.vrn"));
    ASSERT_EQ(static_cast<long>(bytes.size()), c.total);
    testing_support::KeyedHeader h;
    h.filename = "Test data";
    h.keysize = static_cast<std::int16_t>(c.keysize);
    h.recsize = static_cast<std::int16_t>(c.recsize);
    h.records = static_cast<std::int32_t>(c.records);
    h.kpb = static_cast<std::int16_t>(c.kpb);
    h.hblocks = c.hblocks;
    h.dbeg = static_cast<std::int32_t>(c.dbeg);
    EXPECT_EQ(bytes.substr(0, 41), testing_support::header_bytes(h));
    // Past the 41 header bytes the whole file must be zero: the gap up to offset 128, the empty
    // index and the blank records.
    EXPECT_EQ(bytes.find_first_not_of('\0', 41), std::string::npos);

    // The lower-case name must still open NEWF.vrn, as the engine matches names without regard to
    // case.
    ASSERT_EQ(vorn::vr_open(1, dir.file("newf").c_str()), 0);
    const auto &f = vorn::ftbl[1];
    EXPECT_EQ(f.keysize, c.keysize);
    EXPECT_EQ(f.recsize, c.recsize);
    EXPECT_EQ(f.records, c.records);
    EXPECT_EQ(f.kpb, c.kpb);
    EXPECT_EQ(f.hblocks, c.hblocks);
    EXPECT_EQ(f.dbeg, c.dbeg);
    EXPECT_STREQ(f.fname, "Test data");
    // Slot 1 belongs to the whole test process, so it is released for the next case.
    vorn::vr_close(1);
}

// Blocks are count / kpb + 1, so a count that exactly fills its blocks gets one more, unlike in a
// resize. For 9/118/500: kpb = 1024 / 10 = 102, blocks = 500 / 102 + 1 = 5, records = 5 * 102 =
// 510, dbeg = 128 + 5 * 1024 = 5248 and total = 5248 + 510 * 118 = 65428. With kpb 24, count 23
// gives one block and 24 gives two. The last row is the largest count accepted at its sizes.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateLayout,
    testing::Values(
        layout_case{9, 118, 100, 10, 102, 1, 102, 1152, 13188, "         102", "      13,188"},
        layout_case{9, 118, 500, 10, 102, 5, 510, 5248, 65428, "         510", "      65,428"},
        layout_case{40, 512, 23, 41, 24, 1, 24, 1152, 13440, "          24", "      13,440"},
        layout_case{40, 512, 24, 41, 24, 2, 48, 2176, 26752, "          48", "      26,752"},
        layout_case{1, 2, 0, 2, 512, 1, 512, 1152, 2176, "         512", "       2,176"},
        layout_case{1, 512, 61951, 2, 512, 121, 61952, 124032, 31843456, "      61,952",
                    "  31,843,456"}),
    [](const testing::TestParamInfo<layout_case> &i) {
        // Test names may hold only letters, digits and underscores, so the slashes of PrintTo
        // cannot serve here. A negative count would break the name as well.
        return "L" + std::to_string(i.param.keylen) + "R" + std::to_string(i.param.recsize) + "N" +
               std::to_string(i.param.count);
    });

struct refusal_case {
    const char *name;
    std::string keys; // ends at the refused entry
    int field_row;    // the field asked again
    const char *message;
};

void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.name;
}

class CreateRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(CreateRefusal, ShowsTheMessageAndAsksAgain) {
    const refusal_case &c = GetParam();
    ScratchDir dir;
    auto shown = run_adm(dir.path(), c.keys);
    EXPECT_EQ(shown.win(12, 2), c.message);

    // The extra key clears the message and is swallowed: the field asked again holds only the
    // cursor, not an x.
    auto after = run_adm(dir.path(), c.keys + "x");
    EXPECT_EQ(after.win(12, 1), "");
    EXPECT_EQ(after.win(c.field_row, 17), "\u2588");
    EXPECT_FALSE(std::filesystem::exists(dir.file("NEWF.vrn")));
}

// Entries sit just outside each limit. For 40/2/100000000 the layout needs 4166667 blocks and
// 4,466,667,152 bytes, more than 32 bits can hold, and must still be refused. With 102 keys per
// block a count of -102 would come to -102 / 102 + 1 = 0 blocks, hence its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusal,
    testing::Values(refusal_case{"EmptyName", "1NEWF" + enter + enter, 4,
                                 "$$ You Must Supply a User Filename $$"},
                    refusal_case{"KeyLength0", to_key_size + "0" + enter, 5,
                                 "$$ Key Size Must be Between 1 and 40 Characters $$"},
                    refusal_case{"KeyLength41", to_key_size + "41" + enter, 5,
                                 "$$ Key Size Must be Between 1 and 40 Characters $$"},
                    refusal_case{"KeyLengthEmpty", to_key_size + enter, 5,
                                 "$$ Key Size Must be Between 1 and 40 Characters $$"},
                    refusal_case{"RecordSize1", to_key_size + "9" + enter + "1" + enter, 6,
                                 "$$ Record Size Must be Between 2 and 512 Bytes $$"},
                    refusal_case{"RecordSize513", to_key_size + "9" + enter + "513" + enter, 6,
                                 "$$ Record Size Must be Between 2 and 512 Bytes $$"},
                    refusal_case{"Count61952", create_keys(1, 512, 61952), 7,
                                 "$$ Records Exceed Maximum Allowable File Size $$"},
                    refusal_case{"NineDigitsSmallest", create_keys(40, 2, 100000000), 7,
                                 "$$ Records Exceed Maximum Allowable File Size $$"},
                    refusal_case{"NineDigitsLargest", create_keys(40, 2, 999999999), 7,
                                 "$$ Records Exceed Maximum Allowable File Size $$"},
                    refusal_case{"NegativeCount", create_keys(9, 118, -102), 7,
                                 "$$ Record Count Must Not be Negative $$"}),
    [](const testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

TEST(Create, OversizedLayoutIsShownBeforeTheRefusal) {
    ScratchDir dir;
    // 61952 is exactly 121 * 512, so the extra block makes 122 blocks and 62,464 records. The size
    // limit therefore lies between the 31,843,456 bytes accepted in the table and the 32,106,624
    // here.
    auto r = run_adm(dir.path(), create_keys(1, 512, 61952));
    EXPECT_EQ(r.win(7, 17), "      62,464");
    EXPECT_EQ(r.win(8, 17), "         122");
    EXPECT_EQ(r.win(10, 17), "  32,106,624 Bytes");
}

TEST(Create, NoAtTheConfirmationCreatesNothing) {
    ScratchDir dir;
    // The n goes back to the first field, which still offers the name typed before, and empties
    // the message line.
    auto r = run_adm(dir.path(), create_keys(9, 118, 100) + "n");
    EXPECT_EQ(r.win(2, 2), " DOS Filename: NEWF\u2588");
    EXPECT_EQ(r.win(5, 2), "     Key Size:");
    EXPECT_EQ(r.win(12, 1), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Create, ExistingNameInAnyCaseEndsTheDialogue) {
    ScratchDir dir;
    KeyedFile::create(dir.file("newf.vrn"), keyed_layout(10, 118, 100));
    std::string before = read_file(dir.file("newf.vrn"));

    auto shown = run_adm(dir.path(), "1newf" + enter);
    EXPECT_EQ(shown.win(12, 2), "$$ File Already Exists - Choose Another Filename $$");
    // After a key the window is gone and the menu waits.
    auto after = run_adm(dir.path(), "1newf" + enter + "x");
    EXPECT_EQ(after.at(10, 27), "1. File Create / Initialize \u2551");
    EXPECT_EQ(read_file(dir.file("newf.vrn")), before);
    // A single entry shows that no second spelling of the name was created beside the old file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Create, TwoFilesInOneDialogue) {
    ScratchDir dir;
    // Enter after the first file starts the next one; at the end one Esc leaves the dialogue and
    // the other the menu. The sizes must match the same layouts made alone, so nothing carries
    // over from the first file to the second.
    std::string keys = "1A" + enter + "first" + enter + "9" + enter + "118" + enter + "100" +
                       enter + "y" + enter + "B" + enter + "second" + enter + "40" + enter + "512" +
                       enter + "24" + enter + "y" + esc + esc;
    auto r = run_adm(dir.path(), keys);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(read_file(dir.file("A.vrn")).size(), 13188u);
    EXPECT_EQ(read_file(dir.file("B.vrn")).size(), 26752u);
    for (const char *name : {"a", "b"}) {
        ASSERT_EQ(vorn::vr_open(1, dir.file(name).c_str()), 0) << name;
        vorn::vr_close(1);
    }
}

// Names DOS never allowed are a file that cannot be created: nothing appears on disk, hidden
// names included, and a key after the message ends the dialogue.
TEST(Create, RefusesNamesDosNeverAllowed) {
    // The last few have no usable final part: dots alone, dots behind an existing directory, a
    // bare drive and nothing at all. SUB is created below so that its case does not fail merely
    // for want of the directory.
    const char *const names[] = {"*", "A*", "?X", "A<B", "A>B", "A|B", "A\"B", ".",
                                 "..", "...", "SUB\\..", "C:", ""};
    for (const char *name : names) {
        ScratchDir dir;
        std::filesystem::create_directory(dir.file("SUB"));
        const std::string keys = std::string("1") + name + enter + "Test data" + enter + "9" +
                                 enter + "118" + enter + "100" + enter + "y";
        // The name is refused only when the file is to be created, so the script has to fill in
        // every field and confirm.
        auto shown = run_adm(dir.path(), keys);
        // Written over the confirmation prompt, whose tail stays.
        EXPECT_TRUE(shown.win(12, 2).starts_with("$$ UNABLE TO CREATE NEW FILE $$N)?")) << name;
        auto ended = run_adm(dir.path(), keys + "x");
        EXPECT_EQ(ended.at(10, 27), "1. File Create / Initialize \u2551") << name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << name;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("SUB"))) << name;
    }
    // Dots and the other characters inside an ordinary name are fine.
    ScratchDir dir;
    // The extension is added after B and does not replace it.
    auto made = run_adm(dir.path(), std::string("1A.B") + enter + "Test data" + enter + "9" +
                                        enter + "118" + enter + "100" + enter + "y");
    EXPECT_EQ(made.win(16, 2), "## Create & Initialize Complete ##");
    EXPECT_TRUE(std::filesystem::exists(dir.file("A.B.vrn")));
}

// One injected fault. faults names an operation and which call of it fails, counted from 1; with
// :short that write stores half its bytes before failing. size_left is the file size expected
// afterwards.
struct fault_case {
    const char *name;
    std::string faults;
    int row;
    const char *message;
    long size_left; // -1: no file at all
};

void PrintTo(const fault_case &c, std::ostream *os) {
    *os << c.faults;
}

class CreateWriteFault : public testing::TestWithParam<fault_case> {};

// A failed create does not clean up: what was written before the fault stays on disk, and its size
// shows how far the work got.
TEST_P(CreateWriteFault, ShowsItsMessageAndLeavesThePartialFile) {
    const fault_case &c = GetParam();
    ScratchDir dir;
    // Key length 9, record size 118, count 500: five hash blocks, then the records.
    std::string keys = create_keys(9, 118, 500) + "y";
    auto shown = run_adm(dir.path(), keys, {"DOSIO_FAULTS=" + c.faults});
    // The create message is written over the tail of the confirmation prompt.
    EXPECT_TRUE(shown.win(c.row, 2).starts_with(c.message)) << shown.win(c.row, 2);
    if (c.size_left < 0) {
        EXPECT_FALSE(std::filesystem::exists(dir.file("NEWF.vrn")));
    } else {
        EXPECT_EQ(static_cast<long>(std::filesystem::file_size(dir.file("NEWF.vrn"))), c.size_left);
    }

    // A key ends the dialogue: the menu is back.
    std::filesystem::remove(dir.file("NEWF.vrn"));
    // With the partial file gone this run reaches the same fault; left in place, it would end the
    // dialogue at the name already. Where no file was made, remove simply returns false.
    auto ended = run_adm(dir.path(), keys + "x", {"DOSIO_FAULTS=" + c.faults});
    EXPECT_EQ(ended.at(10, 27), "1. File Create / Initialize \u2551");
}

// Write 1 is the header, 2 to 6 are the five blocks and 7 holds all the records at once. A failing
// write 2 leaves 41 bytes, since the gap up to 128 appears only when a block is written beyond it.
// Write 6 leaves 128 + 4 * 1024 = 4224. A short write 3 leaves the first block's end, 1152, plus
// half a block.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateWriteFault,
    testing::Values(
        fault_case{"Create", "create:1", 12, "$$ UNABLE TO CREATE NEW FILE $$", -1},
        fault_case{"Header", "write:1", 16, "$$ ERROR Writing File Header $$", 0},
        fault_case{"ShortHeader", "write:1:short", 16, "$$ ERROR Writing File Header $$", 20},
        fault_case{"FirstHashBlock", "write:2", 16, "$$ ERROR Writing Hash Block $$", 41},
        fault_case{"LastHashBlock", "write:6", 16, "$$ ERROR Writing Hash Block $$", 4224},
        fault_case{"ShortHashBlock", "write:3:short", 16, "$$ ERROR Writing Hash Block $$",
                   1152 + 512},
        fault_case{"Records", "write:7", 16, "$$ ERROR Writing record $$", 5248},
        fault_case{"ShortRecords", "write:7:short", 16, "$$ ERROR Writing record $$",
                   5248 + 510 * 118 / 2}),
    [](const testing::TestParamInfo<fault_case> &i) { return std::string(i.param.name); });

} // namespace
