// The file checker against sound files and files broken one way at a time.
#include "vorn/vorn.h"

#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Problems that contain `part`.
int mentions(const std::vector<std::string> &problems, const std::string &part) {
    // Each comparison adds 0 or 1, so a problem counts once even if it holds the part twice.
    int n = 0;
    for (const std::string &p : problems)
        n += p.find(part) != std::string::npos;
    return n;
}

// Joins the problems into one text, one per line. An empty result means a sound file, and a failed
// comparison prints every problem.
std::string all(const std::vector<std::string> &problems) {
    std::string out;
    for (const std::string &p : problems)
        out += p + "\n";
    return out;
}

TEST(CheckFile, SoundFilesPass) {
    ScratchDir dir;
    // A file the engine itself filled: overflow, wrap-around, deletions, a full index.
    KeyedFile::create(dir.file("t.vrn"), keyed_layout_blocks(41, 20, 3));
    // The engine opens the file without its extension, and the check below names it in capitals,
    // so the test also relies on both spellings finding t.vrn.
    ASSERT_EQ(vorn::vr_open(1, dir.file("t").c_str()), 0);
    char rec[20] = "data";
    // A 1024-byte block holds 24 keys of 41 bytes, so 72 writes match the slots of three blocks.
    // Even rounds use home block 2 and odd rounds block 1, 36 keys each: both overflow, and block
    // 2 has to wrap round to block 0.
    for (int i = 0; i < 72; ++i) {
        std::string k = key_for_block(i % 2 == 0 ? 2 : 1, 3, 6, i);
        ASSERT_EQ(vorn::write_key(1, k.c_str(), rec), 0);
        if (i % 7 == 0) {
            // Rounds 0, 7, ... 70 delete again, eleven in all. The argument is the engine's own
            // variable, not the local buffer of the same name.
            ASSERT_EQ(vorn::rdelete(1, vorn::rec), 0);
        }
    }
    vorn::vr_close(1);
    EXPECT_EQ(all(vorn::check_file(dir.file("T.VRN").c_str())), "");

    // Files without any keys must pass too, even when the layout is asked for no records.
    for (int count : {0, 101, 1000}) {
        KeyedFile::create(dir.file("n.vrn"), keyed_layout(10, 118, count));
        EXPECT_EQ(all(vorn::check_file(dir.file("n.vrn").c_str())), "") << count;
    }
}

TEST(CheckFile, HeaderAndLength) {
    ScratchDir dir;
    const KeyedHeader good = keyed_layout_blocks(10, 20, 2);
    // Each case edits a copy of the good header, and its text must turn up in exactly one problem.
    struct Case {
        const char *what;
        std::function<void(KeyedHeader &)> spoil;
        std::string expect;
    };
    const Case cases[] = {
        {"signature", [](KeyedHeader &h) { h.signature = "VORNIII"; }, "signature"},
        {"empty name", [](KeyedHeader &h) { h.filename = ""; }, "descriptive name is empty"},
        {"keysize", [](KeyedHeader &h) { h.keysize = 42; }, "keysize 42"},
        {"recsize", [](KeyedHeader &h) { h.recsize = 513; }, "recsize 513"},
        {"kpb", [](KeyedHeader &h) { h.kpb = 101; }, "kpb 101"},
        {"hblocks", [](KeyedHeader &h) { h.hblocks = 0; }, "hblocks 0"},
        {"records", [](KeyedHeader &h) { h.records = 205; }, "records 205"},
        {"dbeg", [](KeyedHeader &h) { h.dbeg = 128; }, "dbeg 128"},
        // kpb x hblocks beyond 32 bits must not wrap round to a plausible record count.
        {"records past 32 bits",
         [](KeyedHeader &h) {
             // 512 x 2^23 is 2^32, which is 0 in 32 bits and would then agree with the records
             // field. A keysize of 2 keeps kpb 512 right for a 1024-byte block.
             h.keysize = 2;
             h.kpb = 512;
             h.hblocks = 1 << 23;
             h.records = 0;
         },
         "records 0 is not kpb x hblocks = 4294967296"},
    };
    for (const Case &c : cases) {
        KeyedHeader h = good;
        c.spoil(h);
        // The length comes from the good header, so a spoiled field cannot blow up the file. A
        // spoiled field may cause further problems, hence the count of matching ones instead of
        // the whole list.
        write_file(dir.file("b.vrn"), header_bytes(h) + std::string(good.file_size() - 41, '\0'));
        auto problems = vorn::check_file(dir.file("b.vrn").c_str());
        EXPECT_EQ(mentions(problems, c.expect), 1) << c.what << "\n" << all(problems);
    }

    KeyedFile f = KeyedFile::create(dir.file("l.vrn"), good);
    std::string bytes = f.bytes();
    write_file(f.path(), bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(all(vorn::check_file(f.path().c_str())),
              "file is " + std::to_string(bytes.size() - 1) + " bytes, the header gives " +
                  std::to_string(bytes.size()) + "\n");
    write_file(f.path(), bytes + "x");
    EXPECT_EQ(mentions(vorn::check_file(f.path().c_str()), "the header gives"), 1);
    // Block 0 takes bytes 128 to 1151, so this cut leaves only ten bytes of block 1.
    write_file(f.path(), bytes.substr(0, 128 + 1024 + 10));
    EXPECT_EQ(mentions(vorn::check_file(f.path().c_str()), "hash block 1 lies past the end"), 1);

    // A consistent header that claims an index far beyond the file is reported, not read into
    // memory (2,000,000 blocks would be 2 GB).
    write_file(f.path(), header_bytes(keyed_layout_blocks(2, 2, 2000000)));
    EXPECT_EQ(mentions(vorn::check_file(f.path().c_str()),
                       "hash block 0 lies past the end of the file"),
              1);

    // One byte less than a header: the whole list is compared, so nothing may be reported beyond
    // the short length.
    write_file(f.path(), bytes.substr(0, 40));
    EXPECT_EQ(all(vorn::check_file(f.path().c_str())),
              "file is 40 bytes, shorter than the 41-byte header\n");
    EXPECT_EQ(all(vorn::check_file(dir.file("none.vrn").c_str())), "cannot open the file\n");
}

// A lookup starts in the key's home block, goes on to the next block, wrapping after the last, and
// ends at a never-used slot. A live key beyond such a slot can't be found, which is what most
// cases here provoke.
TEST(CheckFile, UnreachableAndDamagedKeys) {
    ScratchDir dir;
    const KeyedHeader h = keyed_layout_blocks(10, 20, 3);
    struct Case {
        const char *what;
        std::function<void(const KeyedFile &)> set_up;
        std::string expect; // "" when the file is sound
    };
    const std::string k0 = key_for_block(0, 3, 4), k2 = key_for_block(2, 3, 4);
    // Uses every slot of block b with keys at home there, so that a key overflowing from it is
    // legitimate.
    auto fill = [&](const KeyedFile &f, std::int32_t b) {
        for (int s = 0; s < h.kpb; ++s)
            f.put_key(b, s, key_for_block(b, 3, 4, s));
    };
    const Case cases[] = {
        {"live after a gap of its block",
         [&](const KeyedFile &f) { f.put_key(0, 0, k0), f.put_key(0, 2, k0); },
         "block 0 slot 2: live key \"" + k0 + "\" lies after never-used slot 1 of its block"},
        {"overflow past a home block with a gap", [&](const KeyedFile &f) { f.put_key(1, 0, k0); },
         "block 1 slot 0: key \"" + k0 +
             "\" from home block 0 lies beyond a never-used slot "
             "of block 0"},
        {"overflow past a full home block",
         [&](const KeyedFile &f) { fill(f, 0), f.put_key(1, 0, k0); }, ""},
        {"wrap past a full last block",
         [&](const KeyedFile &f) { fill(f, 2), f.put_key(0, 0, k2); }, ""},
        {"wrap past a last block with a gap", [&](const KeyedFile &f) { f.put_key(0, 0, k2); },
         "from home block 2 lies beyond a never-used slot of block 2"},
        {"deleted slots do not end a lookup",
         [&](const KeyedFile &f) {
             // The deleted slot 5 is not a never-used one, so the lookup passes it and still
             // reaches block 1.
             fill(f, 0);
             f.mark_deleted(0, 5);
             f.put_key(1, 0, k0);
         },
         ""},
        {"no terminator", [&](const KeyedFile &f) { f.put_slot_bytes(0, 0, std::string(10, 'Q')); },
         "block 0 slot 0: key \"QQQQQQQQQQ\" has no terminator inside its slot"},
        {"negative home block",
         [&](const KeyedFile &f) { f.put_slot_bytes(1, 0, std::string("\x80\0", 2)); },
         "block 1 slot 0: key \"\\x80\" hashes to block -2, outside the index"},
    };
    for (const Case &c : cases) {
        // A new file for each case keeps the damage of one out of the next.
        KeyedFile f = KeyedFile::create(dir.file("k.vrn"), h);
        c.set_up(f);
        auto problems = vorn::check_file(f.path().c_str());
        if (c.expect.empty()) {
            EXPECT_EQ(all(problems), "") << c.what;
        } else {
            // The total must be one as well: a single fault may not set off follow-on messages.
            EXPECT_EQ(problems.size(), 1u) << c.what << "\n" << all(problems);
            EXPECT_EQ(mentions(problems, c.expect), 1) << c.what << "\n" << all(problems);
        }
    }
}

TEST(CheckFile, ManyProblemsAreCapped) {
    ScratchDir dir;
    KeyedFile f = KeyedFile::create(dir.file("m.vrn"), keyed_layout_blocks(10, 20, 2));
    // Slot 0 stays never used in both blocks, so the 101 keys after it in each are unreachable:
    // 202 problems.
    for (int s = 1; s < 102; ++s)
        for (int b = 0; b < 2; ++b)
            f.put_key(b, s, "K");
    auto problems = vorn::check_file(f.path().c_str());
    // 100 problems are listed and one closing line counts the other 102. The size is asserted
    // first because back() needs a list that isn't empty.
    ASSERT_EQ(problems.size(), 101u);
    EXPECT_EQ(problems.back(), "... and 102 more problems");
}

} // namespace
