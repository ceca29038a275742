/*
 * Checks the block-by-block dump behind menu choice 5. The first Enter accepts the file name and
 * shows block 0; each further Enter moves on one block until the end line appears, so the number
 * of keystrokes decides which screen is captured.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <string>

using namespace adm_test;

namespace {

const char *const block_prompt = ">== Press <ENTER> for Next Block or <ESC> to Quit this File ==<";
const char *const end_line = "### END OF FILE ### - Press <ENTER> for Next File or <ESC> to Quit";

TEST(HashDump, NewFileBlockByBlock) {
    ScratchDir dir;
    KeyedFile::create(dir.file("new.vrn"), keyed_layout(10, 118, 150)); // two blocks
    auto first = run_adm(dir.path(), "5new" + enter);
    EXPECT_EQ(first.row(2).substr(0, 21), "\u2554\u2550HASH BLOCK DUMP");
    EXPECT_EQ(first.win(1, 1), "Hash Index Block Dump - File # 1 : TESTFILE   2 Blocks");
    // The key size is one less than the layout's 10, and 150 records at 102 keys a block need two
    // blocks.
    EXPECT_EQ(first.win(2, 1), "Key Size = 9  Keys/Block = 102  Block Number = 0");
    EXPECT_EQ(first.win(4, 1), "");
    EXPECT_EQ(first.win(6, 1), "BLOCK   Records: 0    Deleted: 0");
    EXPECT_EQ(first.win(7, 1), " FILE   Records: 0    Deleted: 0");
    EXPECT_EQ(first.win(8, 1), block_prompt);

    auto last = run_adm(dir.path(), "5new" + enter + enter);
    EXPECT_EQ(last.win(2, 1), "Key Size = 9  Keys/Block = 102  Block Number = 1");

    auto end = run_adm(dir.path(), "5new" + enter + enter + enter);
    // The end line is written below the last block's prompt, which stays on screen.
    EXPECT_EQ(end.win(8, 1), block_prompt);
    EXPECT_EQ(end.win(9, 1), end_line);
}

TEST(HashDump, LiveAndDeletedKeys) {
    ScratchDir dir;
    KeyedFile f = KeyedFile::create(dir.file("keys.vrn"), keyed_layout(10, 118, 150));
    f.put_key(0, 0, "FIRST");
    f.put_key(1, 0, "ALPHA");
    f.put_key(1, 1, "BETA");
    f.mark_deleted(1, 1);
    f.put_key(1, 2, "GAMMA");
    // After the never-used slot 3 nothing is listed.
    f.put_key(1, 4, "HIDDEN");

    auto r = run_adm(dir.path(), "5keys" + enter + enter);
    EXPECT_EQ(r.win(4, 1), "ALPHA  GAMMA");
    // BETA is counted as deleted but not listed. The block row starts again with each block while
    // the file row adds up: FIRST from block 0 plus these two make 3.
    EXPECT_EQ(r.win(6, 1), "BLOCK   Records: 2    Deleted: 1");
    EXPECT_EQ(r.win(7, 1), " FILE   Records: 3    Deleted: 1");

    // Esc at a block prompt ends the file at once.
    auto quit = run_adm(dir.path(), "5keys" + enter + esc);
    EXPECT_EQ(quit.win(4, 1), "FIRST");
    EXPECT_EQ(quit.win(9, 1), end_line);

    // Enter there goes to the next file, offering the same name.
    auto next = run_adm(dir.path(), "5keys" + enter + esc + enter);
    EXPECT_EQ(next.win(1, 1), "DOS Filename: KEYS\u2588");
}

TEST(HashDump, UnreadableBlockEndsTheFile) {
    ScratchDir dir;
    KeyedFile::create(dir.file("cut.vrn"), keyed_layout(10, 118, 150));
    // Reads: the header, block 0, then block 1 fails.
    auto r = run_adm(dir.path(), "5cut" + enter + enter, {"DOSIO_FAULTS=read:3"});
    EXPECT_EQ(r.win(2, 1), "Key Size = 9  Keys/Block = 102  Block Number = 1");
    EXPECT_EQ(r.win(4, 1), "");
    // The block number is drawn before the failed read, but no counts or block prompt follow, so
    // the end line stands on row 5 instead of 9.
    EXPECT_EQ(r.win(5, 1), end_line);
}

} // namespace
