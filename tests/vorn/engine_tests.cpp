// The keyed file engine against files laid out by hand. Built once per engine build.
#include "vorn/core.h"
#include "vorn/vorn.h"

#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

using namespace vorn;
using testing_support::home_block;
using testing_support::key_for_block;
using testing_support::keyed_layout;
using testing_support::keyed_layout_blocks;
using testing_support::KeyedFile;
using testing_support::KeyedHeader;
using testing_support::ScratchDir;

namespace {

// Fixture for the tests that open files. The slot table, rec, vrerror, key and hbuf are engine
// globals that outlive a test, so each test starts with every slot closed, no fault armed and rec
// at -1, and ends with the slots closed again. Tests lay a file out by hand through KeyedFile,
// call the engine on it, then compare the file's bytes, the globals and the return value.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Faults go first, so that one left armed cannot hit the file operations of the close that
        // follows.
        dosio::clear_faults();
        vr_close_all();
        // With -1 a keyed lookup starts at the key's home block and a scan at record 0. Another
        // value makes both continue behind that record, so tests set rec back to -1 before a fresh
        // lookup.
        rec = -1;
    }
    // gtest runs this before the fixture's members are destroyed, so the engine has let go of its
    // files by the time dir_ goes away.
    void TearDown() override {
        vr_close_all();
        dosio::clear_faults();
    }
    // Path without an extension, as vr_open takes it: make() writes "t.vrn" and vr_open finds it
    // from "t".
    std::string base(const std::string &name = "t") const { return dir_.file(name); }
    KeyedFile make(const KeyedHeader &h, const std::string &name = "t") const {
        return KeyedFile::create(dir_.file(name + ".vrn"), h);
    }
    // A new file opened in slot 1.
    KeyedFile open_new(const KeyedHeader &h, const std::string &name = "t") const {
        KeyedFile f = make(h, name);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns a KeyedFile.
        EXPECT_EQ(vr_open(1, base(name).c_str()), 0) << "vrerror " << vrerror;
        return f;
    }
    // Slot 1 opened afresh, for a file changed behind the engine's back: a file cut short while
    // open may read differently in the mapping's last page.
    void reopen(const std::string &name = "t") const {
        vr_close(1);
        EXPECT_EQ(vr_open(1, base(name).c_str()), 0) << "vrerror " << vrerror;
    }
    // Takes a length, so that NUL bytes and whatever follows them take part in the comparison.
    static std::string bytes(const char *p, std::size_t n) { return std::string(p, n); }
    // Gives the form a record has in the file: text followed by NULs up to the record size. A
    // string longer than n would be cut to n.
    static std::string padded(const std::string &s, std::size_t n) {
        std::string out = s;
        out.resize(n, '\0');
        return out;
    }

    ScratchDir dir_;
    // 512 is the largest record size a header may carry, so a read of one record into it cannot
    // run over.
    char buf[512] = {};
};

// A record buffer of the largest record size holding `s`.
std::string R(const std::string &s) {
    // The engine takes recsize bytes from the caller's pointer, whatever the text's length, so a
    // short literal passed directly would be read past its end. In R("x").data() the temporary
    // lives until the call returns, which is long enough for a store.
    std::string out = s;
    out.resize(512, '\0');
    return out;
}

// ---- build, open, close, commit --------------------------------------------------------------

TEST_F(Engine, BuildHasItsSlotsAndRelease) {
    EXPECT_EQ(slot_count, EXPECTED_SLOTS);
    EXPECT_STREQ(vrversion, EXPECTED_RELEASE);
    make(keyed_layout(10, 118, 100));
    // Slot numbers run from 0 to slot_count - 1. The last one opens, and the next one up is
    // refused with code 10.
    EXPECT_EQ(vr_open(static_cast<std::int16_t>(slot_count - 1), base().c_str()), 0);
    vrerror = 0;
    EXPECT_EQ(vr_open(static_cast<std::int16_t>(slot_count), base().c_str()), -1);
    EXPECT_EQ(vrerror, 10);
    vr_close_all();
    // A handle of -1 is the mark of a free slot.
    for (int fn = 0; fn < slot_count; ++fn)
        EXPECT_EQ(ftbl[fn].handle, -1);
}

TEST_F(Engine, OpenCopiesTheHeader) {
    // 41 and 512 are the largest key and record sizes accepted. A key slot of 41 bytes gives 1024
    // / 41 = 24 slots a block, so the 30 records asked for are rounded up to two blocks of 24,
    // that is 48, and the data begins at 128 + 2 * 1024 = 2176.
    KeyedHeader h = keyed_layout(41, 512, 30);
    h.filename = "COURSE FILE";
    make(h, "course");
    // The file was made as "course.vrn". Opening it with a backslash and in capitals shows that
    // separator and letter case are both translated on the way to the disk.
    ASSERT_EQ(vr_open(3, (dir_.path() + "\\COURSE").c_str()), 0);
    const ft &f = ftbl[3];
    EXPECT_GE(f.handle, 0);
    EXPECT_EQ(f.keysize, 41);
    EXPECT_EQ(f.recsize, 512);
    EXPECT_EQ(f.records, 48);
    EXPECT_EQ(f.kpb, 24);
    EXPECT_EQ(f.hblocks, 2);
    EXPECT_EQ(f.dbeg, 128 + 2048);
    EXPECT_STREQ(f.fname, "COURSE FILE");
    EXPECT_STREQ(fdef.filename, "COURSE FILE");
    EXPECT_EQ(fdef.records, 48);

    // f refers to the live table entry, which the close and the second open change, so the values
    // to compare with are copied first.
    ft before = f;
    // 17 and 42 are arbitrary marks: a commit must leave both globals and the handle as they were.
    std::int32_t rec_before = rec = 17;
    vrerror = 42;
    filecommit(3);
    EXPECT_EQ(rec, rec_before);
    EXPECT_EQ(vrerror, 42);
    EXPECT_EQ(f.handle, before.handle);

    vr_close(3);
    EXPECT_EQ(f.handle, -1);
    vr_close(3); // a free slot stays free
    EXPECT_EQ(f.handle, -1);
    ASSERT_EQ(vr_open(3, base("course").c_str()), 0);
    EXPECT_EQ(f.keysize, before.keysize);
    EXPECT_EQ(f.recsize, before.recsize);
    EXPECT_EQ(f.records, before.records);
    EXPECT_EQ(f.kpb, before.kpb);
    EXPECT_EQ(f.hblocks, before.hblocks);
    EXPECT_EQ(f.dbeg, before.dbeg);
    EXPECT_STREQ(f.fname, before.fname);
}

TEST_F(Engine, OpenFailuresInTheirOrder) {
    make(keyed_layout(10, 20, 10), "good");
    std::string name76 = dir_.path() + "/";
    // Pads the full path, directory included, to exactly 76 characters; with 30 characters of
    // directory and slash it adds 46. The subtraction is unsigned, so the scratch path with its
    // slash has to be no longer than 76.
    name76 += std::string(76 - name76.size(), 'n');
    // make() puts the directory in front again, so only the part after the slash is passed. The
    // limit counts the name without ".vrn".
    make(keyed_layout(10, 20, 10), name76.substr(dir_.path().size() + 1));
    std::string name77 = name76 + "n";
    // Occupies slot 2 for the two cases that need a slot in use.
    ASSERT_EQ(vr_open(2, base("good").c_str()), 0);

    struct Case {
        const char *what;
        int fn;
        std::string name;
        int code;
    };
    // The first two cases are wrong in two ways each, which fixes the order of the checks: the
    // name's length (12) is reported ahead of a bad slot number (10) and ahead of a slot in use
    // (1). The slot cases after them name a good file, so that only the slot can be the reason.
    const Case cases[] = {
        {"77 characters before the slot number", 99, name77, 12},
        {"77 characters before the slot in use", 2, name77, 12},
        {"negative slot", -1, base("good"), 10},
        {"slot past the table", slot_count, base("good"), 10},
        {"slot in use", 2, base("good"), 1},
        {"missing file", 4, base("none"), 3},
    };
    for (const Case &c : cases) {
        vrerror = 0;
        EXPECT_EQ(vr_open(static_cast<std::int16_t>(c.fn), c.name.c_str()), -1) << c.what;
        EXPECT_EQ(vrerror, c.code) << c.what;
    }
    EXPECT_GE(ftbl[2].handle, 0) << "the slot in use keeps its file";
    // The failed open of the missing file must not keep slot 4, which the next line uses.
    EXPECT_EQ(ftbl[4].handle, -1);
    EXPECT_EQ(vr_open(4, name76.c_str()), 0) << "76 characters are accepted";
}

TEST_F(Engine, OpenRefusesBadHeadersAndFreesTheSlot) {
    // Key size 10 gives 102 slots a block, so 200 records become two blocks with 204 records and
    // dbeg 2176. Each case spoils a copy of this.
    const KeyedHeader good = keyed_layout(10, 20, 200);
    struct Case {
        const char *what;
        std::function<void(KeyedHeader &)> spoil;
    };
    // Where a spoiled field feeds others, those are adjusted too, so the sums between them still
    // hold. With kpb 103 records becomes 206, though 103 slots of 10 bytes do not fit in 1024.
    // With hblocks 0 dbeg falls back to 128, and with hblocks -1 it becomes 128 - 1024 = -896.
    const Case cases[] = {
        {"signature", [](KeyedHeader &h) { h.signature = std::string("VORNIX\0", 7); }},
        {"signature terminator", [](KeyedHeader &h) { h.signature = "VORNIIX"; }},
        {"keysize 1", [](KeyedHeader &h) { h = keyed_layout_blocks(2, 20, 2), h.keysize = 1; }},
        {"keysize 42", [](KeyedHeader &h) { h = keyed_layout_blocks(41, 20, 2), h.keysize = 42; }},
        {"recsize 1", [](KeyedHeader &h) { h.recsize = 1; }},
        {"recsize 513", [](KeyedHeader &h) { h.recsize = 513; }},
        {"kpb", [](KeyedHeader &h) { h.kpb = 103, h.records = 103 * h.hblocks; }},
        {"hblocks 0", [](KeyedHeader &h) { h.hblocks = 0, h.records = 0, h.dbeg = 128; }},
        {"records", [](KeyedHeader &h) { h.records += 1; }},
        {"dbeg", [](KeyedHeader &h) { h.dbeg += 1024; }},
        {"negative hblocks",
         [](KeyedHeader &h) { h.hblocks = -1, h.records = -102, h.dbeg = -896; }},
    };
    for (const Case &c : cases) {
        KeyedHeader h = good;
        c.spoil(h);
        // The zeros behind the header rule out a short file as the reason for the refusal.
        testing_support::write_file(dir_.file("bad.vrn"),
                                    testing_support::header_bytes(h) + std::string(4096, '\0'));
        vrerror = 0;
        EXPECT_EQ(vr_open(1, base("bad").c_str()), -1) << c.what;
        EXPECT_EQ(vrerror, 2) << c.what;
        // The next case opens slot 1 again. Had a refusal kept the slot, that case would get code
        // 1 instead of 2.
        EXPECT_EQ(ftbl[1].handle, -1) << c.what;
    }
    // This open also fills fdef with a good header, which the short file below is checked against.
    make(good, "good");
    EXPECT_EQ(vr_open(1, base("good").c_str()), 0) << "the slot is free for a sound file";
    vr_close(1);

    // A file shorter than its header: refused, and the unread part of fdef is left alone.
    testing_support::write_file(dir_.file("short.vrn"), std::string("VORNII\0TRUNC", 12));
    // The 12 bytes cover the 7 of the signature and the first 5 of the file name. They land over
    // what fdef held, so "TRUNC" replaces "TESTF" and "ILE" stays from the earlier header.
    EXPECT_EQ(vr_open(1, base("short").c_str()), -1);
    EXPECT_EQ(vrerror, 2);
    EXPECT_STREQ(fdef.filename, "TRUNCILE"); // "TESTFILE" of the header read before
    EXPECT_EQ(fdef.recsize, good.recsize);
    EXPECT_EQ(ftbl[1].handle, -1);
}

// ---- hashing and block transfers -------------------------------------------------------------

TEST(Khash, Examples) {
    struct Case {
        const char *key;
        std::int32_t blocks, block;
    };
    // Keys with bytes above 127 can give a negative result, such as -2 for "\x80" over 3 blocks.
    // That is no block of the index, and write_key answers such a key with code 11.
    const Case cases[] = {
        {"abc", 10, 7},      {"A", 7, 4},        {"", 9, 8},
        {"", 1, 0},          {"anything", 1, 0}, {" ", 3, 2},
        {"~~~~", 1000, 375}, {"\x80", 3, -2},    {"\xa0\xa0", 64, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(khash(c.key, c.blocks), c.block) << c.key << " over " << c.blocks;
    // 40 characters and a NUL fill the largest key slot of 41 bytes. The expected value comes from
    // the fixture's own home_block, not from the engine.
    std::string longest(40, '~');
    EXPECT_EQ(khash(longest.c_str(), 7), home_block(longest, 7));
}

// The slot search, 16 and 32 bytes at a time, against a slot-by-slot model over random blocks
// of every kind of slot: live keys that share first bytes or differ past their NUL, deleted
// and never-used slots anywhere, junk after the last slot.
TEST(SlotSearch, WideAndNarrowAgreeWithTheModel) {
    // A fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(7);
    // "A", "AB" and "ABC" tell a search that ignores the terminator from one that compares it. The
    // two 17-character keys differ only in their last character, so comparing 16 bytes alone would
    // take one for the other.
    const std::vector<std::string> keys = {"A", "AB", "ABC", "B", "BA", "ABCDEFGHIJKLMNOPQ",
                                           "ABCDEFGHIJKLMNOPR", std::string(40, 'Z')};
    // The sizes lie on both sides of the 16 and 32 byte widths, and include the smallest and
    // largest key sizes the engine opens.
    for (int keysize : {2, 3, 4, 10, 16, 17, 18, 33, 41}) {
        vorn::ft f;
        f.keysize = static_cast<std::int16_t>(keysize);
        f.kpb = static_cast<std::int16_t>(vorn::hblock_size / keysize);
        f.hblocks = 1;
        for (int round = 0; round < 300; ++round) {
            // All bytes start random, including 16 beyond the block, so bytes the search should
            // ignore are not conveniently zero.
            std::vector<char> block(vorn::hblock_size + 16);
            for (char &c : block) c = static_cast<char>(rng());
            for (int n = 0; n < f.kpb; ++n) {
                char *slot = block.data() + n * keysize;
                // One slot in eight is never used, one in eight is deleted, and the rest are meant
                // to be live. For the first two only the leading byte is set and the others stay
                // random, since that byte alone decides the kind.
                const unsigned kind = rng() % 8;
                if (kind == 0) {
                    slot[0] = vorn::slot_never_used;
                } else if (kind == 1) {
                    slot[0] = vorn::slot_deleted;
                } else {
                    const std::string &k = keys[rng() % keys.size()];
                    // A key that does not fit with its NUL leaves random bytes in the slot. With
                    // key size 2 only "A" and "B" fit, so many slots of those blocks are plain
                    // junk.
                    if (k.size() >= static_cast<std::size_t>(keysize)) continue;
                    // Copies the NUL as well. What follows it in the slot stays random and must
                    // not affect a match.
                    std::memcpy(slot, k.c_str(), k.size() + 1);
                }
            }
            const std::string &key = keys[rng() % keys.size()];
            const int from = static_cast<int>(rng() % static_cast<unsigned>(f.kpb));
            // kpb, one past the last slot, stands for "neither the key nor a never-used slot from
            // here on".
            int want = f.kpb;
            bool want_hit = false;
            // Deleted slots and other keys are passed over. The first match or the first
            // never-used slot ends the search, whichever comes first.
            for (int n = from; n < f.kpb; ++n) {
                const char *slot = block.data() + n * keysize;
                // A key too long for the slot can match nothing, and the size test also keeps
                // memcmp inside the slot.
                if (key.size() < static_cast<std::size_t>(keysize) &&
                    std::memcmp(slot, key.c_str(), key.size() + 1) == 0) {
                    want = n;
                    want_hit = true;
                    break;
                }
                if (slot[0] == vorn::slot_never_used) {
                    want = n;
                    break;
                }
            }
            for (int width : {16, 32}) {
                // Starts as the opposite of the right answer, so a search that forgets to set hit
                // fails the test.
                bool hit = !want_hit;
                const int got = vorn::core::find_slot_by(width, f, block.data(), from, key, hit);
                ASSERT_EQ(got, want) << keysize << " " << key << " from " << from << " by " << width;
                // With no slot found hit has no meaning, so it is not compared.
                if (got < f.kpb) {
                    ASSERT_EQ(hit, want_hit) << keysize << " " << key << " by " << width;
                }
            }
        }
    }
}

TEST_F(Engine, BlockTransfersKeepTheirCodeAndUnusedTail) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 2));
    std::string tail(40, 'T'); // 24 slots of 41 bytes leave 40 bytes that belong to no slot
    // Block 1 starts at 128 + 1024 = 1152 and its last slot ends 24 * 41 = 984 bytes further on,
    // so the tail begins at byte 2136.
    f.put_bytes(128 + 1024 + 984, tail);
    f.put_slot_bytes(1, 0, "X");
    int fh = ftbl[1].handle;
    EXPECT_EQ(read_hblk(fh, 1), 1024);
    // A successful block read leaves 8 in vrerror and a successful write leaves 9. Only the return
    // value tells success from failure.
    EXPECT_EQ(vrerror, 8);
    EXPECT_EQ(bytes(hbuf + 984, 40), tail);
    // hbuf is the one buffer for block transfers. Changing a byte and writing it back must store
    // all 1024 bytes, the tail included.
    hbuf[0] = 'Y';
    EXPECT_EQ(write_hblk(fh, 1), 1024);
    EXPECT_EQ(vrerror, 9);
    EXPECT_EQ(f.block(1).substr(984), tail);
    EXPECT_EQ(f.slot_key(1, 0), "Y");
    // The utility's create writes its records at the position write_hblk leaves.
    ASSERT_EQ(dosio::write(fh, "R", 1), 1);
    EXPECT_EQ(f.bytes()[128 + 2048], 'R');

    // A block past the end of the file reads short, and what the file does not hold reads as
    // never-used slots, not as the block read before.
    std::memset(hbuf, 'Q', sizeof hbuf);
    EXPECT_EQ(read_hblk(fh, 100), 0);
    EXPECT_EQ(bytes(hbuf, 1024), std::string(1024, '\0'));
    // Ends the file 300 bytes into block 1, so the read gives 300 bytes and the other 724 of the
    // block have to be zeros.
    const std::string cut = f.bytes().substr(0, 128 + 1024 + 300);
    testing_support::write_file(f.path(), cut);
    reopen();
    std::memset(hbuf, 'Q', sizeof hbuf);
    EXPECT_EQ(read_hblk(ftbl[1].handle, 1), 300);
    EXPECT_EQ(bytes(hbuf, 1024), cut.substr(128 + 1024) + std::string(724, '\0'));
    EXPECT_EQ(read_hblk(fh, -1), -1); // offset -896 cannot be reached
}

TEST_F(Engine, BlockTransferFaults) {
    open_new(keyed_layout_blocks(10, 20, 2));
    int fh = ftbl[1].handle;
    struct Case {
        dosio::op o;
        bool shorten;
        bool writing;
        int code;
    };
    // The code follows the direction of the transfer and not the step that failed: a failed seek
    // gives 8 when reading and 9 when writing. A short write is a failure, whereas a short block
    // read, as in the test above, returns its count.
    const Case cases[] = {
        {dosio::op::seek, false, false, 8}, {dosio::op::read, false, false, 8},
        {dosio::op::seek, false, true, 9},  {dosio::op::write, false, true, 9},
        {dosio::op::write, true, true, 9},
    };
    for (const Case &c : cases) {
        if (c.shorten)
            dosio::short_write_nth(1);
        else
            dosio::fail_nth(c.o, 1);
        vrerror = 0;
        EXPECT_EQ(c.writing ? write_hblk(fh, 1) : read_hblk(fh, 1), -1);
        EXPECT_EQ(vrerror, c.code);
    }
}

// ---- store and fetch by key ------------------------------------------------------------------

TEST_F(Engine, StoreAndFetch) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 3));
    std::memcpy(buf, "first record", 13);
    ASSERT_EQ(write_key(1, "abc", buf), 0);
    // The index is empty, so the key takes slot 0 of its home block, and with 102 slots a block
    // its record number is home * 102.
    const std::int32_t home = khash("abc", 3);
    EXPECT_EQ(rec, home * 102);
    // 9 is the code of a block write: the record is stored first and the key's block last.
    EXPECT_EQ(vrerror, 9);
    EXPECT_EQ(f.slot_key(home, 0), "abc");
    EXPECT_EQ(f.record(rec), padded("first record", 20));

    std::memset(buf, 0, sizeof buf);
    // The store left rec on the new record. Without the reset the lookup would go on behind it
    // instead of starting at the home block.
    rec = -1;
    std::strcpy(key, "stale");
    ASSERT_EQ(read_key(1, "abc", buf), 0);
    EXPECT_STREQ(key, "abc");
    EXPECT_EQ(rec, home * 102);
    // The record read after the block leaves no code of its own on success, so the 8 of the block
    // read remains.
    EXPECT_EQ(vrerror, 8);
    EXPECT_EQ(bytes(buf, 20), padded("first record", 20));
    EXPECT_EQ(buf[20], 0) << "nothing past recsize";

    rec = -1;
    std::memset(buf, 'B', sizeof buf);
    // A key that is not there gives -2 and empties the global key, so the "abc" of the last fetch
    // cannot be taken for a result.
    EXPECT_EQ(read_key(1, "abd", buf), -2);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(buf[0], 'B') << "the buffer is filled only when a record is found";
}

TEST_F(Engine, KeyLengthLimit) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 1));
    // The key size counts the terminator: 10 bytes hold at most 9 characters.
    ASSERT_EQ(write_key(1, "123456789", buf), 0);
    rec = -1;
    EXPECT_EQ(read_key(1, "123456789", buf), 0);
    std::string before = f.bytes();
    vrerror = 0;
    EXPECT_EQ(write_key(1, "1234567890", buf), -1);
    EXPECT_EQ(vrerror, 11);
    EXPECT_TRUE(f.bytes() == before);
    rec = -1;
    // A key too long to be stored is an error for a store but simply not found for a lookup.
    EXPECT_EQ(read_key(1, "1234567890", buf), -2);
}

TEST_F(Engine, KeysTheFormatCannotHold) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 3));
    std::string before = f.bytes();
    // "\1AB" would begin with the mark of a deleted slot, and "\x80" hashes to block -2 over 3
    // blocks. A store refuses both and leaves the file as it was.
    for (const char *bad : {"", "\1AB", "\x80", "\xff\xff"}) {
        vrerror = 0;
        EXPECT_EQ(write_key(1, bad, buf), -1);
        EXPECT_EQ(vrerror, 11);
        // No block is sought for them: an armed seek fault would turn -2 into -1.
        dosio::fail_nth(dosio::op::seek, 1);
        rec = -1;
        EXPECT_EQ(read_key(1, bad, buf), -2);
        // The seek fault has not fired, so it must be disarmed before the next store, which does
        // seek.
        dosio::clear_faults();
    }
    EXPECT_TRUE(f.bytes() == before);
    // High bytes that still give a block of the index behave as any other key.
    ASSERT_EQ(khash("\xe9t\xe9", 3), 0);
    EXPECT_EQ(write_key(1, "\xe9t\xe9", buf), 0);
    rec = -1;
    EXPECT_EQ(read_key(1, "\xe9t\xe9", buf), 0);
}

TEST_F(Engine, FullHomeBlockOverflowsAndWraps) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 3));
    // Fills blocks 1 and 2 with 24 different keys each that belong there, leaving block 0 free.
    // Number 30, used below, gives keys that are not among them.
    for (int s = 0; s < 24; ++s) {
        f.put_key(2, s, key_for_block(2, 3, 5, s));
        f.put_key(1, s, key_for_block(1, 3, 5, s));
    }
    const std::string k2 = key_for_block(2, 3, 5, 30), k1 = key_for_block(1, 3, 5, 30);
    // Home block 2 is full and is the last one, so the walk goes on at block 0 and takes slot 0.
    // The second key starts at block 1, passes 2, and finds slot 1 of block 0.
    ASSERT_EQ(write_key(1, k2.c_str(), R("wrapped").data()), 0);
    EXPECT_EQ(rec, 0) << "from the last block to block 0";
    ASSERT_EQ(write_key(1, k1.c_str(), R("next").data()), 0);
    EXPECT_EQ(rec, 1) << "block 2 is full as well, block 0 has slot 1 free";
    // Each fetch has to repeat the walk of its store, through full blocks and around the end.
    for (auto [k, r] : {std::pair{k2, 0}, std::pair{k1, 1}}) {
        rec = -1;
        ASSERT_EQ(read_key(1, k.c_str(), buf), 0);
        EXPECT_EQ(rec, r);
    }
    EXPECT_STREQ(buf, "next");
}

TEST_F(Engine, FullIndex) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 3));
    // 72 keys in 72 slots: no slot is free or deleted, so only coming back to its starting block
    // can end a walk.
    for (int b = 0; b < 3; ++b)
        for (int s = 0; s < 24; ++s)
            f.put_key(b, s, key_for_block(b, 3, 4, s));
    std::string before = f.bytes();
    // Each block once: the fifth read (the signature's is the first) would fail if the walk
    // went round again.
    dosio::fail_nth(dosio::op::read, 5);
    // -3 says the index is full. vrerror is not a reason here, only the 8 left by the last block
    // read.
    EXPECT_EQ(write_key(1, "NEWKEY", buf), -3);
    EXPECT_EQ(vrerror, 8);
    EXPECT_TRUE(f.bytes() == before);
    rec = -1;
    // A lookup reads no signature, so its three blocks are reads 1 to 3 and a fourth would mean a
    // second round.
    dosio::fail_nth(dosio::op::read, 4);
    EXPECT_EQ(read_key(1, "NEWKEY", buf), -2) << "no never-used slot: -2 back at the start";
}

TEST_F(Engine, DeletedSlotsAreReusedFirst) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 2));
    // The names ignore the hash. That does no harm, since with every slot taken a walk passes them
    // whatever their home.
    for (int b = 0; b < 2; ++b)
        for (int s = 0; s < 24; ++s)
            f.put_key(b, s, "OLDKEY" + std::to_string(b * 24 + s));
    // The free slot in block 0 is a decoy: the key's home is block 1, so slot 3 there must win
    // over slot 7 of block 0, and over slot 9 further on.
    f.mark_deleted(0, 7);
    f.mark_deleted(1, 3);
    f.mark_deleted(1, 9);
    const std::string k = key_for_block(1, 2, 3);
    ASSERT_EQ(write_key(1, k.c_str(), R("reused").data()), 0);
    EXPECT_EQ(rec, 24 + 3);
    // Slot 3 of block 1 held "OLDKEY27". The new key is 3 characters, so key and NUL replace the
    // first 4 bytes and "EY27" remains behind them.
    EXPECT_EQ(f.slot(1, 3).substr(0, 8), k + std::string("\0EY27", 5))
        << "bytes after the terminator keep what they held";
    rec = -1;
    ASSERT_EQ(read_key(1, k.c_str(), buf), 0);
    EXPECT_EQ(rec, 27);
    EXPECT_STREQ(buf, "reused");
}

TEST_F(Engine, DuplicateKeysAndContinuedLookup) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    // A store does not look for the key first, so a second "DUP" gets a record of its own.
    ASSERT_EQ(write_key(1, "DUP", R("one").data()), 0);
    const std::int32_t first = rec;
    ASSERT_EQ(write_key(1, "OTHER", R("x").data()), 0);
    ASSERT_EQ(write_key(1, "DUP", R("two").data()), 0);
    const std::int32_t second = rec;
    ASSERT_NE(first, second);

    rec = -1;
    ASSERT_EQ(read_key(1, "DUP", buf), 0);
    EXPECT_EQ(rec, first);
    EXPECT_STREQ(buf, "one");
    // rec is left alone on purpose: it stands on the first copy, and the lookup continues behind
    // it. A third call finds no further copy and returns -2.
    ASSERT_EQ(read_key(1, "DUP", buf), 0);
    EXPECT_EQ(rec, second);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(read_key(1, "DUP", buf), -2);
    EXPECT_STREQ(key, "");

    // The slot is marked deleted and not never-used. A never-used slot would end the walk here and
    // hide the second copy.
    ASSERT_EQ(rdelete(1, first), 0);
    rec = -1;
    ASSERT_EQ(read_key(1, "DUP", buf), 0);
    EXPECT_EQ(rec, second) << "the lookup passes over the deleted copy";
}

TEST_F(Engine, ContinuedLookupWrapsFromTheLastRecord) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    const std::int32_t last = f.header().records - 1;
    // Slot 101 of block 1 is record 203, the last. The lookup starts behind it, so this copy must
    // not be returned and the one at record 0 must.
    f.put_key(1, 101, "K");
    f.put_key(0, 0, "K");
    f.put_record(0, "at zero");
    rec = last;
    ASSERT_EQ(read_key(1, "K", buf), 0);
    EXPECT_EQ(rec, 0);
    EXPECT_STREQ(buf, "at zero");

    // rec is shared by all slots: a value left by a larger file wraps the same way, up to the
    // top of its range.
    for (std::int32_t left : {5000, INT32_MAX}) {
        rec = left;
        ASSERT_EQ(read_key(1, "K", buf), 0);
        EXPECT_EQ(rec, 0);
    }
}

TEST_F(Engine, KeyedStoreAndFetchFaults) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    ASSERT_EQ(write_key(1, "FOUND", R("data").data()), 0);
    const std::int32_t found = rec;
    // Every case starts from these bytes, so that what one failed store left behind cannot affect
    // the next.
    const std::string before = f.bytes();
    struct Case {
        const char *what;
        bool store;
        dosio::op o;
        int nth;
        bool shorten;
        int code;
    };
    // write_key: lock, signature seek and read, block seek and read, record seek, record
    // write, block seek, block write.
    // read_key: block read, record seek, record read.
    const Case cases[] = {
        {"store: lock", true, dosio::op::lock, 1, false, 8},
        {"store: signature read", true, dosio::op::read, 1, false, 8},
        {"store: block read", true, dosio::op::read, 2, false, 8},
        {"store: record seek", true, dosio::op::seek, 3, false, 5},
        {"store: record write", true, dosio::op::write, 1, false, 7},
        {"store: short record write", true, dosio::op::write, 1, true, 7},
        {"store: block write", true, dosio::op::write, 2, false, 9},
        {"store: short block write", true, dosio::op::write, 2, true, 9},
        {"fetch: block read", false, dosio::op::read, 1, false, 8},
        {"fetch: record seek", false, dosio::op::seek, 2, false, 5},
        {"fetch: record read", false, dosio::op::read, 2, false, 6},
    };
    // Each count follows from the orders listed above. In a store the signature takes seek 1 and
    // the block seek 2, so the record is seek 3, and the block written back is write 2 behind the
    // record.
    for (const Case &c : cases) {
        testing_support::write_file(f.path(), before);
        if (c.shorten)
            dosio::short_write_nth(c.nth);
        else
            dosio::fail_nth(c.o, c.nth);
        rec = -1;
        vrerror = 0;
        int r = c.store ? write_key(1, "NEW", R("new data").data()) : read_key(1, "FOUND", buf);
        // The lookup further down has to run without faults, since it tests the file and not the
        // failure.
        dosio::clear_faults();
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(vrerror, c.code) << c.what;
        if (c.store) {
            // The key slot is never written before the record (a block stored in part may
            // still carry the key, but then its record is complete).
            rec = -1;
            if (c.code != 9) {
                EXPECT_EQ(read_key(1, "NEW", buf), -2) << c.what;
            }
        } else if (c.code != 8) {
            // By the time the record's seek or read fails the slot has been found, so rec and key
            // already name it. A block read failure comes before that and promises nothing about
            // them.
            EXPECT_EQ(rec, found) << c.what;
            EXPECT_STREQ(key, "FOUND") << c.what;
        }
    }
}

TEST_F(Engine, SlotNotOpen) {
    open_new(keyed_layout_blocks(10, 20, 1));
    struct Case {
        const char *what;
        std::function<int(std::int16_t)> call;
    };
    char b[32];
    const Case cases[] = {
        {"write_key", [&](std::int16_t fn) { return write_key(fn, "K", b); }},
        {"read_key", [&](std::int16_t fn) { return read_key(fn, "K", b); }},
        {"read_xrec", [&](std::int16_t fn) { return read_xrec(fn, b); }},
        {"read_rec", [&](std::int16_t fn) { return read_rec(fn, b); }},
        {"write_rec", [&](std::int16_t fn) { return write_rec(fn, b); }},
        {"write_upd", [&](std::int16_t fn) { return write_upd(fn, b); }},
        {"rdelete", [&](std::int16_t fn) { return rdelete(fn, 0); }},
        {"read_seq", [&](std::int16_t fn) { return read_seq(fn, b); }},
    };
    for (const Case &c : cases)
        for (int fn : {-1, 0, slot_count}) {
            // Record 0 is a valid number, so code 4 can only come from the slot and not from the
            // record check.
            rec = 0;
            vrerror = 0;
            EXPECT_EQ(c.call(static_cast<std::int16_t>(fn)), -1) << c.what << " " << fn;
            EXPECT_EQ(vrerror, 4) << c.what << " " << fn;
        }
}

// ---- records by number, delete, scan ---------------------------------------------------------

TEST_F(Engine, RecordNumberBounds) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    // Two blocks of 102 slots make 204 records, numbered 0 to 203.
    const std::int32_t last = f.header().records - 1;
    rec = last;
    ASSERT_EQ(write_rec(1, R("last").data()), 0);
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(read_xrec(1, buf), 0);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(f.record(last), padded("last", 20));
    EXPECT_EQ(rec, last);

    const std::string before = f.bytes();
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"read_xrec", [&] { return read_xrec(1, buf); }},
        {"read_rec", [&] { return read_rec(1, buf); }},
        {"write_rec", [&] { return write_rec(1, buf); }},
        {"write_upd", [&] { return write_upd(1, buf); }},
    };
    for (const Case &c : cases)
        for (std::int32_t r : {-1, last + 1, -1000}) {
            // The calls that work on rec refuse a number outside the file with 13 and do not
            // correct it, so the caller still sees the number that was refused.
            rec = r;
            vrerror = 0;
            EXPECT_EQ(c.call(), -1) << c.what << " " << r;
            EXPECT_EQ(vrerror, 13) << c.what << " " << r;
            EXPECT_EQ(rec, r);
        }
    for (std::int32_t r : {-1, last + 1}) {
        rec = 7;
        vrerror = 0;
        EXPECT_EQ(rdelete(1, r), -1);
        EXPECT_EQ(vrerror, 13);
        EXPECT_EQ(rec, 7) << "rdelete with a bad number leaves rec alone";
    }
    EXPECT_TRUE(f.bytes() == before);
}

TEST_F(Engine, ReadRecGivesTheSlotsKey) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    // Nothing has been stored at record 5. Reading by number does not ask whether the slot is in
    // use: it gives the record's 20 bytes and an empty key.
    rec = 5;
    std::memset(buf, 'x', sizeof buf);
    std::strcpy(key, "stale");
    ASSERT_EQ(read_rec(1, buf), 0);
    EXPECT_EQ(bytes(buf, 20), std::string(20, '\0')) << "a never-used position of a new file";
    EXPECT_EQ(buf[20], 'x');
    EXPECT_STREQ(key, "");

    ASSERT_EQ(write_key(1, "GONE", R("old data").data()), 0);
    const std::int32_t r = rec;
    ASSERT_EQ(write_key(1, "KEPT", R("kept").data()), 0);
    ASSERT_EQ(rdelete(1, r), 0);
    EXPECT_EQ(rec, r);
    rec = r;
    // A deleted record can still be read by number. Only the first byte of its key was replaced by
    // the mark, so "GONE" comes back as "\1ONE".
    ASSERT_EQ(read_rec(1, buf), 0);
    EXPECT_STREQ(buf, "old data");
    EXPECT_STREQ(key, "\1ONE");

    // A slot without a terminator (a damaged block) still gives a bounded key.
    f.put_slot_bytes(1, 0, std::string(10, 'Z'));
    // Record 102 is slot 0 of block 1. All 10 bytes of the slot are Z, so the key is cut to the 9
    // that leave room for a terminator.
    rec = 102;
    ASSERT_EQ(read_rec(1, buf), 0);
    EXPECT_STREQ(key, "ZZZZZZZZZ");
}

TEST_F(Engine, DeleteKeepsDataAndSkipsTheRecord) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 1));
    ASSERT_EQ(write_key(1, "A", R("one").data()), 0);
    ASSERT_EQ(write_key(1, "B", R("two").data()), 0);
    ASSERT_EQ(write_key(1, "C", R("three").data()), 0);
    // The stores filled slots 0, 1 and 2 of the only block, so record 1 is "B". The delete marks
    // its slot and leaves the data where it is.
    ASSERT_EQ(rdelete(1, 1), 0);
    EXPECT_EQ(vrerror, 9);
    EXPECT_EQ(f.slot(0, 1).substr(0, 2), std::string("\1\0", 2));
    EXPECT_EQ(f.record(1), padded("two", 20));

    rec = -1;
    EXPECT_EQ(read_key(1, "B", buf), -2);
    rec = -1;
    std::vector<std::string> seen;
    while (read_seq(1, buf) == 0)
        seen.push_back(key);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
    // By number the deleted record is still within reach, although neither the lookup nor the scan
    // gives it.
    rec = 1;
    ASSERT_EQ(read_xrec(1, buf), 0);
    EXPECT_STREQ(buf, "two");

    // A never-used slot becomes deleted, and a later store reuses it before slot 4.
    ASSERT_EQ(rdelete(1, 3), 0);
    EXPECT_EQ(f.slot(0, 3)[0], '\1');
    ASSERT_EQ(rdelete(1, 3), 0);
    EXPECT_EQ(f.slot(0, 3)[0], '\1');
    // Slots 1 and 3 are now deleted and slot 2 is live. Stores take the lowest free one, so "D"
    // gets 1 and "E" gets 3.
    ASSERT_EQ(write_key(1, "D", R("four").data()), 0);
    EXPECT_EQ(rec, 1);
    ASSERT_EQ(write_key(1, "E", R("five").data()), 0);
    EXPECT_EQ(rec, 3);
}

TEST_F(Engine, ScanInRecordOrder) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 3));
    // Block 0: live, deleted, live, never used, live (unreachable behind the gap).
    f.put_key(0, 0, "B0S0");
    f.put_key(0, 1, "GONE");
    f.mark_deleted(0, 1);
    f.put_key(0, 2, "B0S2");
    // Slot 3 was never used, and the scan leaves a block at its first such slot, so this live key
    // is not reached.
    f.put_key(0, 4, "HIDDEN");
    // Block 1 empty. Block 2 full, so the scan ends right after its last slot.
    for (int s = 0; s < 24; ++s) {
        f.put_key(2, s, "B2S" + std::to_string(s));
        f.put_record(48 + s, "r" + std::to_string(48 + s));
    }
    // The data area follows the last block: were it read as a block, its bytes look like keys.
    f.put_record(0, "LOOKS LIKE A KEY");

    std::vector<std::int32_t> order;
    rec = -1;
    int r;
    while ((r = read_seq(1, buf)) == 0) {
        order.push_back(rec);
        if (rec >= 48) {
            // In block 2 the record number minus 48 is the slot, so data and key can both be
            // checked against rec alone.
            EXPECT_EQ(std::string(buf), "r" + std::to_string(rec));
            EXPECT_EQ(std::string(key), "B2S" + std::to_string(rec - 48));
        }
    }
    EXPECT_EQ(r, -4);
    std::vector<std::int32_t> expected{0, 2};
    for (int s = 0; s < 24; ++s)
        expected.push_back(48 + s);
    EXPECT_EQ(order, expected);
    // At the end rec stays on the last record instead of moving past it, so calling again gives -4
    // again.
    EXPECT_EQ(rec, 71);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(read_seq(1, buf), -4) << "again without resetting rec";
    EXPECT_EQ(rec, 71);

    // A new file: one slot of each block, then -4, leaving rec in the last block.
    make(keyed_layout_blocks(41, 20, 3), "empty");
    ASSERT_EQ(vr_open(2, base("empty").c_str()), 0);
    rec = -1;
    // Three blocks need three reads. A fourth would hit the fault and turn -4 into -1.
    dosio::fail_nth(dosio::op::read, 4);
    EXPECT_EQ(read_seq(2, buf), -4);
    // The last slot looked at is slot 0 of block 2, which is 2 * 24 = 48.
    EXPECT_EQ(rec, 48);
    dosio::clear_faults();

    // rec at the top of its range (left by a caller) ends the scan without stepping past it.
    rec = INT32_MAX;
    EXPECT_EQ(read_seq(1, buf), -4);
    EXPECT_EQ(rec, INT32_MAX);

    // rec below -1 (never left by the engine) starts the scan at record 0.
    rec = -7;
    ASSERT_EQ(read_seq(1, buf), 0);
    EXPECT_EQ(rec, 0);
}

TEST_F(Engine, UpdateInPlace) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    ASSERT_EQ(write_key(1, "COURSE1", R("before").data()), 0);
    const std::int32_t r = rec;
    // The header and both index blocks, up to where the records begin. An update must leave all of
    // it unchanged.
    const std::string index = f.content().substr(0, f.header().dbeg);
    // write_upd stores at rec, so the lookup has to come first to put rec on the record.
    rec = -1;
    ASSERT_EQ(read_key(1, "COURSE1", buf), 0);
    ASSERT_EQ(write_upd(1, R("COURSE2 after").data()), 0);
    EXPECT_EQ(rec, r);
    EXPECT_EQ(f.record(r), padded("COURSE2 after", 20));
    EXPECT_TRUE(f.content().substr(0, f.header().dbeg) == index);
    rec = -1;
    ASSERT_EQ(read_key(1, "COURSE1", buf), 0) << "the index keeps the old key";
    EXPECT_STREQ(buf, "COURSE2 after");
}

TEST_F(Engine, RecordOperationFaults) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    ASSERT_EQ(write_key(1, "LIVE", R("live data").data()), 0);
    const std::int32_t live = rec;
    const std::string before = f.bytes();
    const std::string content = f.content();
    struct Case {
        const char *what;
        std::function<int()> call;
        dosio::op o;
        int nth;
        bool shorten;
        int code;
    };
    // The counts follow each call's order. write_rec seeks and reads the signature before its own
    // seek, so that seek is number 2. read_rec reads the record first and the key's block second,
    // read_seq the other way round. A failed lock or signature read takes the code of the
    // operation: 7 for a record write, 8 for a delete.
    const Case cases[] = {
        {"read_xrec seek", [&] { return read_xrec(1, buf); }, dosio::op::seek, 1, false, 5},
        {"read_xrec read", [&] { return read_xrec(1, buf); }, dosio::op::read, 1, false, 6},
        {"write_rec lock", [&] { return write_rec(1, R("X").data()); }, dosio::op::lock, 1, false,
         7},
        {"write_rec signature", [&] { return write_rec(1, R("X").data()); }, dosio::op::read, 1,
         false, 7},
        {"write_rec seek", [&] { return write_rec(1, R("X").data()); }, dosio::op::seek, 2, false,
         5},
        {"write_rec write", [&] { return write_rec(1, R("X").data()); }, dosio::op::write, 1, false,
         7},
        {"write_rec short", [&] { return write_rec(1, R("X").data()); }, dosio::op::write, 1, true,
         7},
        {"write_upd write", [&] { return write_upd(1, R("X").data()); }, dosio::op::write, 1, false,
         7},
        {"read_rec block", [&] { return read_rec(1, buf); }, dosio::op::read, 2, false, 8},
        {"rdelete lock", [&] { return rdelete(1, live); }, dosio::op::lock, 1, false, 8},
        {"rdelete signature", [&] { return rdelete(1, live); }, dosio::op::read, 1, false, 8},
        {"rdelete read", [&] { return rdelete(1, live); }, dosio::op::read, 2, false, 8},
        {"rdelete write", [&] { return rdelete(1, live); }, dosio::op::write, 1, false, 9},
        {"read_seq block", [&] { return read_seq(1, buf); }, dosio::op::read, 1, false, 8},
        {"read_seq record", [&] { return read_seq(1, buf); }, dosio::op::read, 2, false, 6},
    };
    for (const Case &c : cases) {
        testing_support::write_file(f.path(), before);
        // A scan moves on from rec before it reads, so it has to start one below the live record
        // to arrive there.
        rec = std::strncmp(c.what, "read_seq", 8) == 0 ? live - 1 : live;
        std::memset(buf, 0, sizeof buf);
        if (c.shorten)
            dosio::short_write_nth(c.nth);
        else
            dosio::fail_nth(c.o, c.nth);
        vrerror = 0;
        EXPECT_EQ(c.call(), -1) << c.what;
        dosio::clear_faults();
        EXPECT_EQ(vrerror, c.code) << c.what;
        // A short write is left out because part of the record or block may already be in the
        // file. The other write failures must stop before a byte is stored.
        if (!c.shorten && (c.code == 9 || c.code == 7 || c.code == 5 || c.o == dosio::op::lock)) {
            EXPECT_TRUE(f.content() == content) << c.what << ": nothing reached the file";
        }
    }
    // read_rec fails on the block after the data was read.
    rec = live;
    std::memset(buf, 0, sizeof buf);
    dosio::fail_nth(dosio::op::read, 2);
    // The call fails, yet the buffer is already filled. A caller must go by the return value and
    // not by the buffer.
    EXPECT_EQ(read_rec(1, buf), -1);
    EXPECT_STREQ(buf, "live data");
}

// A file whose signature a resize has overwritten (its name now holds the new file) takes no
// more writes and gives no more reads.
TEST_F(Engine, ReplacedFileRefusesWritesAndReads) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    ASSERT_EQ(write_key(1, "LIVE", R("live data").data()), 0);
    const std::int32_t live = rec;
    // Overwrites the 6 letters of the signature through the file, while slot 1 keeps its handle
    // open. No reopening is involved: each call has to notice the change itself.
    f.put_bytes(0, "REPLCD");
    const std::string before = f.bytes();
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    // The comma expressions set rec first, so every call aims at a record that would be valid.
    // Then 14 can only come from the signature.
    const Case cases[] = {
        {"write_key", [&] { return write_key(1, "NEW", R("new").data()); }},
        {"write_rec", [&] { return rec = live, write_rec(1, R("X").data()); }},
        {"write_upd", [&] { return rec = live, write_upd(1, R("X").data()); }},
        {"rdelete", [&] { return rdelete(1, live); }},
        {"hold_turn", [&] { return hold_turn(1); }},
        {"read_key", [&] { return rec = -1, read_key(1, "LIVE", buf); }},
        {"read_xrec", [&] { return rec = live, read_xrec(1, buf); }},
        {"read_rec", [&] { return rec = live, read_rec(1, buf); }},
        {"read_seq", [&] { return rec = -1, read_seq(1, buf); }},
    };
    for (const Case &c : cases) {
        vrerror = 0;
        // The first byte shows whether a refused read filled the buffer all the same.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(vrerror, 14) << c.what;
        EXPECT_TRUE(f.bytes() == before) << c.what;
        EXPECT_EQ(buf[0], '#') << c.what;
    }
    // Every refusal gave the lock back: a writer through a handle of its own gets its turn.
    f.put_bytes(0, "VORNII");
    ASSERT_EQ(vr_open(2, base().c_str()), 0);
    EXPECT_EQ(write_key(2, "OTHER", R("other").data()), 0);
}

// Held turns of a slot nest, end with their last end_turn or with the slot's close, and leave
// every result as single turns give it.
TEST_F(Engine, HeldTurns) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    vrerror = 0;
    EXPECT_EQ(hold_turn(3), -1);
    EXPECT_EQ(vrerror, 4);
    // Ending a turn on a slot that is not open must do nothing.
    end_turn(3);
    ASSERT_EQ(vr_open(2, base().c_str()), 0);
    // Two holds need two ends. After the first end_turn the slot still has its turn, so the update
    // and the delete below run inside it.
    ASSERT_EQ(hold_turn(1), 0);
    ASSERT_EQ(hold_turn(1), 0);
    ASSERT_EQ(write_key(1, "ONE", R("one").data()), 0);
    end_turn(1);
    ASSERT_EQ(write_upd(1, R("one again").data()), 0);
    // rec still stands on the record "ONE" was stored at.
    ASSERT_EQ(rdelete(1, rec), 0);
    end_turn(1);
    end_turn(1); // one more than held: nothing to end
    // Slot 2 is another handle of the file: it gets its turn only once slot 1's has ended.
    ASSERT_EQ(write_key(2, "TWO", R("two").data()), 0);
    ASSERT_EQ(hold_turn(2), 0);
    // The turn held since the line above ends with the close. Otherwise slot 1's store on the next
    // line could not get its own.
    vr_close(2);
    ASSERT_EQ(write_key(1, "THREE", R("three").data()), 0);
    rec = -1;
    EXPECT_EQ(read_key(1, "ONE", buf), -2);
    rec = -1;
    ASSERT_EQ(read_key(1, "TWO", buf), 0);
    EXPECT_STREQ(buf, "two");
}

TEST_F(Engine, ShortFilesStayInsideTheBuffers) {
    KeyedFile f = open_new(keyed_layout_blocks(10, 20, 2));
    ASSERT_EQ(write_key(1, "K", R("whole").data()), 0);
    const std::int32_t r = rec;
    // Cut the file in the middle of that record, then open it as it is now.
    std::string cut = f.bytes().substr(0, f.header().dbeg + r * 20 + 3);
    testing_support::write_file(f.path(), cut);
    reopen();
    // A record the file does not hold whole is a failed read, and the buffer keeps its bytes;
    // the lookup and the scan that reach it fail the same way.
    char guarded[40];
    std::memset(guarded, '#', sizeof guarded);
    // Record r is held in part and r + 1 not at all. Both must fail with 6 and write nothing, not
    // even the 3 bytes that exist.
    for (std::int32_t at : {r, r + 1}) {
        rec = at;
        vrerror = 0;
        EXPECT_EQ(read_xrec(1, guarded), -1) << at;
        EXPECT_EQ(vrerror, 6) << at;
        EXPECT_EQ(bytes(guarded, 40), std::string(40, '#')) << at;
    }
    rec = -1;
    EXPECT_EQ(read_key(1, "K", guarded), -1);
    EXPECT_EQ(vrerror, 6);
    // The key was found before the read failed, so rec names the damaged record.
    EXPECT_EQ(rec, r);
    rec = -1;
    EXPECT_EQ(read_seq(1, guarded), -1);
    EXPECT_EQ(vrerror, 6);
    EXPECT_EQ(bytes(guarded, 40), std::string(40, '#'));
}

// A lookup that walks through many blocks: a fault on the n-th block transfer fails the call
// right there, with hbuf holding the block read before, and a file cut short inside the walk
// ends it at the cut.
TEST_F(Engine, LongWalks) {
    KeyedFile f = open_new(keyed_layout_blocks(41, 20, 50));
    // Blocks 0 to 44 are filled completely, so a key with home block 0 can only be reached in
    // block 45, at record 45 * 24 = 1080.
    for (int b = 0; b < 45; ++b)
        for (int s = 0; s < 24; ++s)
            f.put_key(b, s, "FILL" + std::to_string(b * 24 + s));
    const std::string k = key_for_block(0, 50, 3);
    f.put_key(45, 0, k);
    f.put_record(45 * 24, "far");

    rec = -1;
    ASSERT_EQ(read_key(1, k.c_str(), buf), 0);
    EXPECT_EQ(rec, 45 * 24);
    EXPECT_STREQ(buf, "far");
    // After the lookup hbuf holds the block the key was found in, and not a block read ahead.
    EXPECT_TRUE(bytes(hbuf, 1024) == f.block(45));

    struct Case {
        dosio::op o;
        int nth;
        int code;
        int hbuf_block; // the block hbuf holds afterwards; -1: untouched
    };
    // 46 blocks are visited, each one seek and one read, then the record's seek and read.
    const Case cases[] = {
        {dosio::op::read, 1, 8, -1},  {dosio::op::read, 2, 8, 0},   {dosio::op::read, 3, 8, 1},
        {dosio::op::read, 17, 8, 15}, {dosio::op::seek, 33, 8, 31}, {dosio::op::read, 46, 8, 44},
        {dosio::op::seek, 47, 5, 45}, {dosio::op::read, 47, 6, 45},
    };
    // Block n is seek and read number n + 1. Seek 33 is therefore the one for block 32, and hbuf
    // still holds block 31. Number 47 belongs to the record, so block 45 is already in hbuf and
    // the code changes to 5 or 6.
    for (const Case &c : cases) {
        std::memset(hbuf, '#', sizeof hbuf);
        dosio::fail_nth(c.o, c.nth);
        rec = -1;
        vrerror = 0;
        EXPECT_EQ(read_key(1, k.c_str(), buf), -1) << c.nth;
        dosio::clear_faults();
        EXPECT_EQ(vrerror, c.code) << c.nth;
        // A failed read must not touch hbuf, so a fault on the very first block leaves the # fill.
        std::string want = c.hbuf_block < 0 ? std::string(1024, '#') : f.block(c.hbuf_block);
        EXPECT_TRUE(bytes(hbuf, 1024) == want) << c.nth;
    }

    // The stores walk the same way: the first free slot is block 45 slot 1.
    dosio::fail_nth(dosio::op::read, 46);
    EXPECT_EQ(write_key(1, k.c_str(), R("second").data()), -1);
    dosio::clear_faults();
    ASSERT_EQ(write_key(1, k.c_str(), R("second").data()), 0);
    EXPECT_EQ(rec, 45 * 24 + 1);

    // Cut inside block 20: the rest of it reads as never-used slots, where the lookup ends.
    const std::string b20 = f.block(20);
    testing_support::write_file(f.path(), f.bytes().substr(0, 128 + 20 * 1024 + 100));
    reopen();
    rec = -1;
    // Slot 2 starts at byte 82, ahead of the cut at 100, so it still begins with stored bytes and
    // is passed. Slot 3 is all zeros and ends the lookup, with rec left on it: 20 * 24 + 3 = 483.
    EXPECT_EQ(read_key(1, k.c_str(), buf), -2);
    EXPECT_EQ(rec, 20 * 24 + 3); // slot 3 starts at byte 123, past the cut
    EXPECT_TRUE(bytes(hbuf, 1024) == b20.substr(0, 100) + std::string(924, '\0'));
}

// The engine against a plain model: every live record by number, with its key and data.
TEST_F(Engine, AgreesWithAModel) {
    // 612 slots in all. The data, at most a letter and four digits, fits in 8 bytes with its NUL.
    const KeyedHeader h = keyed_layout_blocks(5, 8, 3); // 204 slots of 4-character keys
    open_new(h);
    // Keyed by record number, so that walking the map gives the order in which read_seq must
    // return the records.
    std::map<std::int32_t, std::pair<std::string, std::string>> live;
    std::mt19937 rng(20261220);
    const char *alphabet = "ABCabc !~";
    // Keys of 1 to 4 characters fit the 5-byte slots, and the printable alphabet avoids every key
    // a store would refuse. So few characters also bring duplicates.
    auto random_key = [&] {
        std::string k(1 + rng() % 4, ' ');
        for (char &ch : k)
            ch = alphabet[rng() % 9];
        return k;
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        // Of 11 values 0 to 4 store, 5 to 7 look up, 8 deletes, 9 updates and 10 scans. With five
        // stores to one delete the index can fill up, which the -3 branch needs.
        unsigned what = rng() % 11;
        if (what < 5) {
            std::string k = random_key(), data = "d" + std::to_string(step);
            int r = write_key(1, k.c_str(), R(data).data());
            if (live.size() == static_cast<std::size_t>(h.records)) {
                ASSERT_EQ(r, -3);
                continue;
            }
            ASSERT_EQ(r, 0);
            // The first position that is not live, from slot 0 of the home block on.
            std::int32_t want = home_block(k, h.hblocks) * h.kpb;
            // Deleted and never-used slots are the same to the model, since a store takes
            // whichever comes first. The loop ends because a full index was dealt with above.
            while (live.count(want))
                want = (want + 1) % h.records;
            ASSERT_EQ(rec, want) << "key " << k;
            live[rec] = {k, data};
        } else if (what < 8) {
            // 7 takes the key of a live record, so that lookups which must succeed are frequent.
            // Random keys cover the misses.
            std::string k = what == 7 && !live.empty()
                                ? std::next(live.begin(), rng() % live.size())->second.first
                                : random_key();
            std::set<std::int32_t> found, want;
            for (auto &[r, kd] : live)
                if (kd.first == k) want.insert(r);
            rec = -1;
            int r;
            // With no never-used slot left, a continued lookup goes round and finds its first
            // record again instead of returning -2. The failed insert of a record already seen
            // ends the loop in that case.
            while ((r = read_key(1, k.c_str(), buf)) == 0 && found.insert(rec).second) {
                ASSERT_EQ(live.count(rec), 1u);
                ASSERT_EQ(std::string(buf), live[rec].second);
                ASSERT_EQ(std::string(key), k);
            }
            // Either ending is right, -2 or a repeat with 0. Only a failure is not.
            ASSERT_NE(r, -1);
            ASSERT_EQ(found, want) << "key " << k;
        } else if (what == 8) {
            // Any position may be deleted, live or not. Erasing a number the map does not hold
            // changes nothing, just as the call still returns 0.
            std::int32_t r = static_cast<std::int32_t>(rng() % h.records);
            ASSERT_EQ(rdelete(1, r), 0);
            live.erase(r);
        } else if (what == 9 && !live.empty()) {
            // Rewrite a live record by number, then read it back with its key.
            auto it = std::next(live.begin(), rng() % live.size());
            rec = it->first;
            // The model changes first, and its new text is what gets written and then compared.
            it->second.second = "u" + std::to_string(step);
            ASSERT_EQ(write_upd(1, R(it->second.second).data()), 0);
            std::memset(buf, 0, sizeof buf);
            ASSERT_EQ(read_rec(1, buf), 0);
            ASSERT_EQ(rec, it->first);
            ASSERT_EQ(std::string(key), it->second.first);
            ASSERT_EQ(std::string(buf), it->second.second);
        } else if (what == 10) {
            rec = -1;
            auto it = live.begin();
            int r;
            // The scan must meet exactly the live records. That works because a store takes the
            // first free slot: within a block no never-used slot lies ahead of a live one, so the
            // scan does not leave a block too early.
            while ((r = read_seq(1, buf)) == 0) {
                ASSERT_NE(it, live.end());
                ASSERT_EQ(rec, it->first);
                ASSERT_EQ(std::string(key), it->second.first);
                ASSERT_EQ(std::string(buf), it->second.second);
                ++it;
            }
            ASSERT_EQ(r, -4);
            // Catches records the scan left out, just as the check inside the loop catches ones
            // too many.
            ASSERT_EQ(it, live.end());
        }
    }
}

} // namespace
