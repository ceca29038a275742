// The keyed-file fixture must lay files out exactly as the utility's create function does,
// since every engine and program test builds on it.
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// Checks the keyed-file helpers against fixed numbers and bytes: the layout arithmetic, the packed
// 41-byte header, access to single slots and records, and keys made for a wanted home block. A
// layout call turns sizes and a count into a header, creating a file writes that header out, and
// the tests read the bytes back. Tests that need a file make it in a scratch directory of their
// own.
TEST(VornFixture, LayoutMatchesCreateRule) {
    struct Case {
        int keylen, recsize;
        long count;
        int kpb, hblocks, records, dbeg;
        long total;
    };
    const Case cases[] = {
        {9, 118, 100, 102, 1, 102, 1152, 13188}, {9, 118, 500, 102, 5, 510, 5248, 65428},
        {40, 512, 23, 24, 1, 24, 1152, 13440},   {40, 512, 24, 24, 2, 48, 2176, 26752},
        {1, 2, 0, 512, 1, 512, 1152, 2176},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        // The key size is the key length plus one: length 9 gives 10-byte slots, and a 1024-byte
        // block holds 102 of them.
        KeyedHeader h = keyed_layout(c.keylen + 1, c.recsize, c.count);
        EXPECT_EQ(h.kpb, c.kpb);
        EXPECT_EQ(h.hblocks, c.hblocks);
        EXPECT_EQ(h.records, c.records);
        EXPECT_EQ(h.dbeg, c.dbeg);
        EXPECT_EQ(h.file_size(), c.total);
        KeyedFile f = KeyedFile::create(dir.file("T.vrn"), h);
        std::string bytes = f.bytes();
        // The zero check below would also pass on a file that ends too early, so the length has to
        // hold first.
        ASSERT_EQ(static_cast<long>(bytes.size()), c.total);
        EXPECT_EQ(bytes.substr(0, 41), header_bytes(h));
        EXPECT_EQ(bytes.find_first_not_of('\0', 41), std::string::npos);
    }
}

TEST(VornFixture, HeaderBytesAreLittleEndianAndPacked) {
    KeyedHeader h = keyed_layout_blocks(41, 512, 0x010203);
    h.filename = "COURSES";
    std::string b = header_bytes(h);
    ASSERT_EQ(b.size(), 41u);
    EXPECT_EQ(b.substr(0, 7), std::string("VORNII\0", 7));
    EXPECT_EQ(b.substr(7, 8), std::string("COURSES\0", 8));
    EXPECT_EQ(b.substr(23, 2), std::string("\x29\x00", 2));
    EXPECT_EQ(b.substr(25, 2), std::string("\x00\x02", 2));
    // 1024 / 41 gives 24 slots to a block, 0x18.
    EXPECT_EQ(b.substr(31, 2), std::string("\x18\x00", 2));
    EXPECT_EQ(b.substr(33, 4), std::string("\x03\x02\x01\x00", 4));
    ScratchDir dir;
    KeyedFile::create(dir.file("h.vrn"), keyed_layout_blocks(10, 4, 3));
    KeyedFile back(dir.file("h.vrn"));
    EXPECT_EQ(header_bytes(back.header()), header_bytes(keyed_layout_blocks(10, 4, 3)));
}

TEST(VornFixture, SlotAndRecordHelpers) {
    ScratchDir dir;
    KeyedFile f = KeyedFile::create(dir.file("s.vrn"), keyed_layout_blocks(10, 6, 2));
    f.put_key(1, 3, "KEY");
    // Records are numbered through all blocks: 102 slots in block 0 plus slot 3 makes record 105.
    f.put_record(f.header().kpb * 1 + 3, "DATA");
    EXPECT_EQ(f.slot(1, 3), std::string("KEY\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(f.record(105), std::string("DATA\0\0", 6));
    // Deleting overwrites only the key's first byte with 1; the rest stays readable.
    f.mark_deleted(1, 3);
    EXPECT_EQ(f.slot_key(1, 3), "\1EY");
    EXPECT_EQ(f.block(1).substr(30, 10), std::string("\1EY\0\0\0\0\0\0\0", 10));
    EXPECT_THROW(f.put_key(0, 0, "TOOLONGKEYX"), std::invalid_argument);
    // Blocks count from 0, so a two-block file ends at block 1.
    EXPECT_THROW(f.slot(2, 0), std::out_of_range);
}

TEST(VornFixture, KeysForAHomeBlock) {
    EXPECT_EQ(home_block("abc", 10), 7);
    EXPECT_EQ(home_block("A", 7), 4);
    EXPECT_EQ(home_block("", 5), 4);
    for (int blocks : {1, 7, 60})
        for (int b = 0; b < blocks; ++b) {
            std::string k0 = key_for_block(b, blocks, 4, 0), k1 = key_for_block(b, blocks, 4, 1);
            EXPECT_EQ(home_block(k0, blocks), b);
            EXPECT_EQ(home_block(k1, blocks), b);
            EXPECT_NE(k0, k1);
            EXPECT_EQ(k0.size(), 4u);
        }
}

} // namespace
