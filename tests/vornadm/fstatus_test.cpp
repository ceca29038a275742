/*
 * Drives menu choice 2 on scratch files and compares the screen with the expected counts and
 * percentages. The tests write keys straight into chosen hash slots, so the expected figures
 * follow from slot states alone, then run the program with a string of keystrokes and read the
 * captured window. The shared checker includes the closing prompt, so a run it checks must end
 * there, with no key sent after the file name.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <string>

using namespace adm_test;

namespace {

struct status_rows {
    std::string found, deleted, overflows; // "%8ld"
    std::string used, remaining, overflow_pct;
};

// Whole rows are compared, so the strings must carry their own padding: counts are eight wide,
// percentages at least six, and only 100.00% takes seven.
void expect_status(const adm_test::AdmRun &r, const status_rows &e) {
    EXPECT_EQ(r.win(12, 1), "   ------- RECORDS -------             --- FILE SPACE ---");
    EXPECT_EQ(r.win(13, 1), placed({{1, "     FOUND:                                 USED:"},
                                    {16, e.found},
                                    {51, e.used}}));
    EXPECT_EQ(r.win(14, 1), placed({{1, "   DELETED:                            REMAINING:"},
                                    {16, e.deleted},
                                    {51, e.remaining}}));
    EXPECT_EQ(r.win(15, 1), placed({{1, " OVERFLOWS:                  OVERFLOW PERCENTAGE:"},
                                    {16, e.overflows},
                                    {51, e.overflow_pct}}));
    EXPECT_EQ(r.win(21, 2), "### Press <ENTER> for Next File or <ESC> to Quit ###");
}

TEST(Status, NewFile) {
    ScratchDir dir;
    KeyedFile::create(dir.file("new.vrn"), keyed_layout(10, 118, 500));
    auto r = run_adm(dir.path(), "2new" + enter);
    EXPECT_EQ(r.win(2, 2), " DOS Filename: NEW");
    // Capacity, not live records: the 500 asked for are rounded up to whole hash blocks, and five
    // blocks of 102 slots give 510.
    EXPECT_EQ(r.win(7, 1), placed({{2, " Record Count:"}, {17, "         510"}}));
    EXPECT_EQ(r.win(10, 1),
              placed({{2, "  Total Space:              Bytes"}, {17, "      65,428"}}));
    expect_status(r, {"       0", "       0", "       0", " 0.00%", "100.00%", " 0.00%"});
}

TEST(Status, LiveAndDeletedSlots) {
    ScratchDir dir;
    // Longest key 10, one hash block of 93 slots.
    KeyedFile f = KeyedFile::create(dir.file("part.vrn"), keyed_layout(11, 20, 0));
    for (int s = 0; s < 33; ++s)
        f.put_key(0, s, "KEY" + std::to_string(s));
    f.mark_deleted(0, 0);
    f.mark_deleted(0, 17);
    // Beyond the first never-used slot nothing counts.
    f.put_key(0, 40, "LATE");
    auto r = run_adm(dir.path(), "2part" + enter);
    // Used is live slots over all slots, 31 / 93 = 33.33%. The two deleted slots count as
    // remaining: 62 / 93 = 66.67%.
    expect_status(r, {"      31", "       2", "       0", "33.33%", "66.67%", " 0.00%"});
}

TEST(Status, OneOverflow) {
    ScratchDir dir;
    // Longest key 40: 24 slots a block, two blocks. Block 0 is full of keys at home there, one
    // more key with home block 0 went on to block 1, beside a key at home in block 1.
    KeyedFile f = KeyedFile::create(dir.file("ovf.vrn"), keyed_layout(41, 20, 24));
    ASSERT_EQ(f.header().hblocks, 2);
    for (int s = 0; s < 24; ++s)
        f.put_key(0, s, testing_support::key_for_block(0, 2, 6, s));
    f.put_key(1, 0, testing_support::key_for_block(0, 2, 6, 24));
    f.put_key(1, 1, testing_support::key_for_block(1, 2, 6, 0));
    auto r = run_adm(dir.path(), "2ovf" + enter);
    // 24 + 2 keys fill 26 of 48 slots, 54.17%. The overflow percentage is taken of the keys found,
    // not of the slots: 1 / 26 = 3.85%.
    expect_status(r, {"      26", "       0", "       1", "54.17%", "45.83%", " 3.85%"});
}

TEST(Status, UnreadableBlockEndsTheScanSilently) {
    ScratchDir dir;
    KeyedFile f = KeyedFile::create(dir.file("two.vrn"), keyed_layout(41, 20, 24));
    f.put_key(0, 0, testing_support::key_for_block(0, 2, 6));
    f.put_key(1, 0, testing_support::key_for_block(1, 2, 6));
    // Reads: the header, block 0, then block 1 fails.
    auto r = run_adm(dir.path(), "2two" + enter, {"DOSIO_FAULTS=read:3"});
    // The key in block 1 is missed, yet both blocks still count as capacity: 1 / 48 = 2.08%.
    expect_status(r, {"       1", "       0", "       0", " 2.08%", "97.92%", " 0.00%"});
}

TEST(Status, EnterAsksForTheNextFileAndEscEnds) {
    ScratchDir dir;
    KeyedFile::create(dir.file("new.vrn"), keyed_layout(10, 118, 100));
    auto next = run_adm(dir.path(), "2new" + enter + enter);
    // Enter brings back the name prompt with the last name filled in, and the status rows are
    // cleared.
    EXPECT_EQ(next.win(2, 2), " DOS Filename: NEW\u2588");
    EXPECT_EQ(next.win(13, 1), "");

    auto back = run_adm(dir.path(), "2new" + enter + esc);
    EXPECT_EQ(back.at(11, 27), "2. File Status" + std::string(14, ' ') + "\u2551");
    EXPECT_EQ(back.row(3), "");

    auto none = run_adm(dir.path(), "2" + esc);
    EXPECT_EQ(none.row(3), "");
}

} // namespace
