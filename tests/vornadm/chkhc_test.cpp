/*
 * Runs the utility on key scripts that choose menu key 6, name a keyed file and type keys, then
 * compares the screen left when the script runs out. Expected block numbers are fixed values,
 * except in the wrap test, which takes them from home_block. Each test builds its files in its own
 * ScratchDir, where the utility runs and finds them by bare name.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <string>

using namespace adm_test;
using testing_support::home_block;
using testing_support::keyed_layout_blocks;

namespace {

TEST(HashCodes, KnownKeys) {
    ScratchDir dir;
    KeyedFile::create(dir.file("ten.vrn"), keyed_layout_blocks(10, 20, 10));
    KeyedFile::create(dir.file("seven.vrn"), keyed_layout_blocks(10, 20, 7));
    KeyedFile::create(dir.file("one.vrn"), keyed_layout_blocks(10, 20, 1));

    auto ten = run_adm(dir.path(), "6ten" + enter + "abc" + enter + enter);
    // Each of the two box characters takes three bytes in UTF-8, so 6 bytes plus the 16 of the
    // title make 22.
    EXPECT_EQ(ten.row(2).substr(0, 22), "\u2554\u2550CHECK HASH CODES");
    EXPECT_EQ(ten.win(1, 1), "Hashcode Check - File:TESTFILE     10 Hash Blocks");
    EXPECT_EQ(ten.win(2, 1), "Key Size = 9    Record Size = 20");
    EXPECT_EQ(ten.win(4, 1), "Enter KEY: \u2588");
    EXPECT_EQ(ten.win(6, 1), "abc Hashed to Block 7");
    EXPECT_EQ(ten.win(7, 1), " Hashed to Block 9"); // the empty key: the last block

    auto seven = run_adm(dir.path(), "6seven" + enter + "A" + enter);
    EXPECT_EQ(seven.win(6, 1), "A Hashed to Block 4");

    // With a single block, block 0 is the only home whatever the hash gives.
    auto one = run_adm(dir.path(), "6one" + enter + "Zebra" + enter);
    EXPECT_EQ(one.win(6, 1), "Zebra Hashed to Block 0");
}

TEST(HashCodes, ResultsWrapFromRow22ToRow6) {
    ScratchDir dir;
    KeyedFile::create(dir.file("ten.vrn"), keyed_layout_blocks(10, 20, 10));
    std::string keys = "6ten" + enter;
    for (int i = 1; i <= 18; ++i)
        keys += "key" + std::to_string(i) + enter;
    auto r = run_adm(dir.path(), keys);
    auto line = [](int i) {
        std::string k = "key" + std::to_string(i);
        return k + " Hashed to Block " + std::to_string(home_block(k, 10));
    };
    // Rows 6 to 22 hold 17 results: key17 fills the last, key18 overwrites key1 in row 6, and key2
    // still stands in row 7.
    EXPECT_EQ(r.win(22, 1), line(17));
    EXPECT_EQ(r.win(6, 1), line(18));
    EXPECT_EQ(r.win(7, 1), line(2));
}

TEST(HashCodes, EscAfterKeysAsksForTheNextFile) {
    ScratchDir dir;
    KeyedFile::create(dir.file("ten.vrn"), keyed_layout_blocks(10, 20, 10));
    auto r = run_adm(dir.path(), "6ten" + enter + "abc" + enter + esc);
    EXPECT_EQ(r.win(22, 2), "### Press <ENTER> for Next File or <ESC> to Quit ###");
    EXPECT_EQ(r.win(6, 1), "abc Hashed to Block 7");

    auto next = run_adm(dir.path(), "6ten" + enter + esc + enter);
    EXPECT_EQ(next.win(1, 1), "DOS Filename: TEN\u2588");
}

} // namespace
