// The format module: codec, header soundness, the create and resize layouts, and the texts of
// every result and code.
#include "vorn/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Checks the path from sizes to bytes and back. A create or resize layout gives a geometry, a
// header is made from it and encoded into 41 bytes, and decoding returns the fields together with
// a verdict on whether they agree with each other. A new file is then written as a run of pieces
// handed to a callback, which can stop the run by returning false. The error texts are checked
// both directly and through the standard error_code. Expected values are written out as literals,
// so a change to the file format shows up here.
TEST(Codec, LittleEndianTwosComplement) {
    unsigned char b[4];
    vorn::put32(b, -2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 4), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(vorn::get32(b), -2);
    vorn::put32(b, 0x12345678);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 4), "\x78\x56\x34\x12");
    EXPECT_EQ(vorn::get_u32(b), 0x12345678u);
    // The lowest 16-bit value is 0x8000, so the low byte comes first as 0x00. The same two bytes
    // read back as -32768 signed and 32768 unsigned.
    vorn::put16(b, -32768);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x80);
    EXPECT_EQ(vorn::get16(b), -32768);
    EXPECT_EQ(vorn::get_u16(b), 0x8000);
    vorn::put_u16(b, 0xBEEF);
    EXPECT_EQ(vorn::get_u16(b), 0xBEEF);
    EXPECT_EQ(vorn::get16(b), static_cast<std::int16_t>(0xBEEF));
}

TEST(Codec, HeaderRoundTripsFieldByField) {
    // 500 / 102 is 4, and one more block makes 5. That gives 5 x 102 = 510 records, with data
    // starting at 128 + 5 x 1024 = 5248.
    vorn::fildef fd = vorn::make_header(vorn::create_layout(9, 118, 500), "COURSES");
    unsigned char bytes[vorn::fildef_size];
    vorn::encode_fildef(fd, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 7), std::string("VORNII\0", 7));
    EXPECT_EQ(vorn::get16(bytes + 23), 10);
    EXPECT_EQ(vorn::get16(bytes + 25), 118);
    EXPECT_EQ(vorn::get32(bytes + 27), 510);
    EXPECT_EQ(vorn::get16(bytes + 31), 102);
    EXPECT_EQ(vorn::get32(bytes + 33), 5);
    EXPECT_EQ(vorn::get32(bytes + 37), 5248);
    vorn::fildef back{};
    vorn::decode_fildef(bytes, back);
    EXPECT_STREQ(back.filename, "COURSES");
    EXPECT_EQ(back.records, 510);
    EXPECT_TRUE(vorn::header_sound(back));
}

TEST(Format, DescriptiveNameKeepsFifteenCharacters) {
    // The field has 16 bytes and the last is kept for the terminating zero, so the 17-letter name
    // loses P and Q.
    vorn::fildef fd = vorn::make_header(vorn::create_layout(1, 2, 0), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(std::string(fd.filename, 16), std::string("ABCDEFGHIJKLMNO\0", 16));
}

TEST(Format, HeaderSound) {
    // 200 records of key length 9 give 102 slots to a block, 2 blocks, 204 records and data at
    // 2176. Each case starts from a copy of this header, so a refusal comes from that case's
    // change alone.
    const vorn::fildef good = vorn::make_header(vorn::create_layout(9, 20, 200), "T");
    struct Case {
        const char *what;
        void (*spoil)(vorn::fildef &);
        bool sound;
    };
    const Case cases[] = {
        {"as made", [](vorn::fildef &) {}, true},
        {"keysize 1", [](vorn::fildef &f) { f.keysize = 1; }, false},
        {"keysize 42", [](vorn::fildef &f) { f.keysize = 42; }, false},
        {"recsize 1", [](vorn::fildef &f) { f.recsize = 1; }, false},
        {"recsize 513", [](vorn::fildef &f) { f.recsize = 513; }, false},
        {"kpb", [](vorn::fildef &f) { f.kpb = 101; }, false},
        {"no block", [](vorn::fildef &f) { f.hblocks = 0; }, false},
        {"records", [](vorn::fildef &f) { f.records += 1; }, false},
        {"dbeg", [](vorn::fildef &f) { f.dbeg = 128; }, false},
        // 512 x 2^23 is 2^32: in 32 bits the product would wrap to the records field's 0.
        {"kpb x hblocks past 32 bits",
         [](vorn::fildef &f) {
             // 2-byte slots give 1024 / 2 = 512 to a block, so kpb is right for this key size and
             // cannot be the reason for the refusal.
             f.keysize = 2;
             f.kpb = 512;
             f.hblocks = 1 << 23;
             f.records = 0;
             // 2^23 blocks of 1024 bytes take 2^33 bytes. Cut to 32 bits that is 0, which leaves
             // 128 here, so this field also agrees with a sum that wrapped. Only wider arithmetic
             // tells the header from a sound one.
             f.dbeg = static_cast<std::int32_t>(128 + (std::int64_t{1} << 33));
         },
         false},
    };
    for (const Case &c : cases) {
        vorn::fildef fd = good;
        c.spoil(fd);
        EXPECT_EQ(vorn::header_sound(fd), c.sound) << c.what;
    }
}

TEST(Format, DecodeHeaderStates) {
    unsigned char good[vorn::fildef_size];
    vorn::encode_fildef(vorn::make_header(vorn::create_layout(9, 20, 200), "T"), good);
    struct Case {
        const char *what;
        // Stands for the result of the read: the number of bytes that arrived, or -1 when it
        // failed. The buffer itself is full in every case, so only this number makes a header
        // short.
        long got;
        std::initializer_list<int> spoiled; // bytes set to 0xFF
        vorn::header_state state;
    };
    // Byte 26 is the high byte of recsize, so 0xFF there turns 20 into a negative number. When the
    // signature is spoiled as well, the unsound fields decide the state, not the signature.
    const Case cases[] = {
        {"whole", vorn::fildef_size, {}, vorn::header_state::whole},
        {"read failed", -1, {}, vorn::header_state::short_header},
        {"one byte short", vorn::fildef_size - 1, {}, vorn::header_state::short_header},
        {"signature", vorn::fildef_size, {0}, vorn::header_state::no_signature},
        {"recsize", vorn::fildef_size, {26}, vorn::header_state::unsound},
        {"recsize and signature", vorn::fildef_size, {0, 26}, vorn::header_state::unsound},
    };
    for (const Case &c : cases) {
        unsigned char bytes[vorn::fildef_size];
        std::memcpy(bytes, good, sizeof bytes);
        for (int at : c.spoiled)
            bytes[at] = 0xFF;
        vorn::fildef fd{};
        EXPECT_EQ(vorn::decode_header(bytes, c.got, fd), c.state) << c.what;
    }
}

// The bytes a short read did not bring leave the fields as they were (the DOS interface's fdef
// keeps them).
TEST(Format, DecodeHeaderOfAShortReadKeepsTheRest) {
    vorn::fildef fd = vorn::make_header(vorn::create_layout(9, 20, 200), "T");
    const unsigned char bytes[3] = {'A', 'B', 'C'};
    EXPECT_EQ(vorn::decode_header(bytes, 3, fd), vorn::header_state::short_header);
    // Three bytes replace VOR and the remaining NII stays from the header made above.
    EXPECT_EQ(std::string(fd.signature, 7), std::string("ABCNII\0", 7));
    EXPECT_EQ(fd.recsize, 20);
    EXPECT_EQ(fd.hblocks, 2);
}

// The pieces of a new file's layout tile it in file order, leaving only bytes 41 to 127 to the
// hole, and the records come in whole ones; the part whose piece fails ends the writing.
TEST(Format, NewLayoutPieces) {
    // 8-byte records: 32768 of them to a piece, so 70000 take three pieces.
    const vorn::geometry g = vorn::resize_layout(9, 8, 70000);
    const vorn::fildef fd = vorn::make_header(g, "T");
    // The filler differs from the zeros being written, so a byte that no piece covers stays
    // visible in the comparison below.
    std::string file(static_cast<std::size_t>(g.total), '\xEE');
    std::vector<vorn::layout_part> parts;
    std::int64_t at = 0;
    const auto failed = vorn::write_new_layout(fd, [&](const vorn::layout_piece &p) {
        // Each piece must begin where the one before it ended. The exception is the first block,
        // which starts at 128 although the header ended at 41. Blocks are counted from 1 here.
        EXPECT_EQ(p.offset, p.part == vorn::layout_part::block && p.count == 1 ? 128 : at);
        if (p.part == vorn::layout_part::records) {
            // For record pieces the count includes the piece itself, so it is also the number of
            // the first record after it. After the first piece that is 32768, whose offset must be
            // the piece's end.
            EXPECT_EQ(vorn::record_offset(fd, p.count),
                      p.offset + static_cast<std::int64_t>(p.size));
        }
        std::memcpy(&file[static_cast<std::size_t>(p.offset)], p.bytes, p.size);
        at = p.offset + static_cast<std::int64_t>(p.size);
        parts.push_back(p.part);
        return true;
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(at, g.total);
    // 70000 / 102 rounded up is 687 blocks, each written as its own piece. They hold 70074
    // records, which split into 32768, 32768 and 4538.
    EXPECT_EQ(std::count(parts.begin(), parts.end(), vorn::layout_part::block), g.hblocks);
    EXPECT_EQ(std::count(parts.begin(), parts.end(), vorn::layout_part::records), 3);
    unsigned char head[vorn::fildef_size];
    vorn::encode_fildef(fd, head);
    std::string want(reinterpret_cast<char *>(head), sizeof head);
    // The 87 bytes between header and index keep the filler, since no piece writes them.
    want += std::string(128 - sizeof head, '\xEE');
    want += std::string(static_cast<std::size_t>(g.total - 128), '\0');
    EXPECT_EQ(file, want);

    // All the zeros at once: the index, then the records, as lengths with no bytes.
    std::vector<std::pair<std::int64_t, std::size_t>> whole;
    EXPECT_FALSE(vorn::write_new_layout(
        fd,
        [&](const vorn::layout_piece &p) {
            if (p.part != vorn::layout_part::header) {
                // In this mode a callback must not read through the pointer; it gets only an
                // offset and a length to fill with zeros.
                EXPECT_EQ(p.bytes, nullptr);
            }
            whole.emplace_back(p.offset, p.size);
            return true;
        },
        vorn::zero_pieces::whole));
    EXPECT_EQ(whole, (std::vector<std::pair<std::int64_t, std::size_t>>{
                         {0, 41},
                         {128, static_cast<std::size_t>(fd.dbeg - 128)},
                         {fd.dbeg, static_cast<std::size_t>(g.total - fd.dbeg)}}));

    for (const vorn::layout_part fails :
         {vorn::layout_part::header, vorn::layout_part::block, vorn::layout_part::records}) {
        std::vector<vorn::layout_part> tried;
        EXPECT_EQ(vorn::write_new_layout(fd,
                                         [&](const vorn::layout_piece &p) {
                                             // Noted before the answer is given, so the refused
                                             // piece is in the list too.
                                             tried.push_back(p.part);
                                             return p.part != fails;
                                         }),
                  fails);
        EXPECT_EQ(tried.back(), fails);
        // The file has 687 blocks and three record pieces, so a count of 1 shows that nothing more
        // was tried after the first refusal.
        EXPECT_EQ(std::count(tried.begin(), tried.end(), fails), 1);
    }
}

// One layout and its expected geometry. The counts and offsets are 64-bit because layouts too
// large to be a file are still computed in full, such as the total of 554666671232 bytes.
struct LayoutCase {
    bool create;
    int key_length, recsize;
    std::int64_t count;
    int kpb;
    std::int64_t hblocks, records, dbeg, total;
    bool fits;
};

TEST(Format, Layouts) {
    // Create takes count / kpb + 1 blocks, while resize rounds count / kpb up. The two part when
    // the count fills its blocks exactly: 24 records at 24 to a block give 2 blocks on create and
    // 1 on resize. A resize to 0 records gives no block at all, and that does not fit.
    const LayoutCase cases[] = {
        {true, 9, 118, 100, 102, 1, 102, 1152, 13188, true},
        {true, 9, 118, 500, 102, 5, 510, 5248, 65428, true},
        {true, 40, 512, 23, 24, 1, 24, 1152, 13440, true},
        {true, 40, 512, 24, 24, 2, 48, 2176, 26752, true},
        {true, 1, 2, 0, 512, 1, 512, 1152, 2176, true},
        {true, 1, 512, 61951, 512, 121, 61952, 124032, 31843456, true},
        {true, 1, 512, 61952, 512, 122, 62464, 125056, 32106624, false},
        {true, 40, 512, 999999999, 24, 41666667, 1000000008, 42666667136, 554666671232, false},
        {false, 9, 118, 510, 102, 5, 510, 5248, 65428, true},
        {false, 9, 118, 511, 102, 6, 612, 6272, 78488, true},
        {false, 9, 118, 102, 102, 1, 102, 1152, 13188, true},
        {false, 9, 118, 103, 102, 2, 204, 2176, 26248, true},
        {false, 40, 512, 24, 24, 1, 24, 1152, 13440, true},
        {false, 1, 2, 1000, 512, 2, 1024, 2176, 4224, true},
        {false, 9, 118, 0, 102, 0, 0, 128, 128, false},
        {false, 1, 512, 9999999, 512, 19532, 10000384, 20000896, 5140197504, false},
    };
    for (const LayoutCase &c : cases) {
        const vorn::geometry g = c.create
                                     ? vorn::create_layout(c.key_length, c.recsize, c.count)
                                     : vorn::resize_layout(c.key_length, c.recsize, c.count);
        const std::string what = (c.create ? "create " : "resize ") +
                                 std::to_string(c.key_length) + "/" + std::to_string(c.recsize) +
                                 "/" + std::to_string(c.count);
        EXPECT_EQ(g.keysize, c.key_length + 1) << what;
        EXPECT_EQ(g.recsize, c.recsize) << what;
        EXPECT_EQ(g.kpb, c.kpb) << what;
        EXPECT_EQ(g.hblocks, c.hblocks) << what;
        EXPECT_EQ(g.records, c.records) << what;
        EXPECT_EQ(g.dbeg, c.dbeg) << what;
        EXPECT_EQ(g.total, c.total) << what;
        // With 512-byte records and 512 slots to a block, 61951 records take 121 blocks and fit;
        // one record more takes 122 blocks and does not.
        EXPECT_EQ(g.fits(), c.fits) << what;
    }
}

TEST(Format, NineDigitCountNeverFits) {
    // Even the smallest case is far too large: key length 1 and 2-byte records need 1953125 blocks
    // and 1000000000 records, a file of 4000000128 bytes.
    for (int key_length = 1; key_length <= vorn::max_key_length; ++key_length)
        for (int recsize : {vorn::min_recsize, 100, vorn::max_recsize})
            EXPECT_FALSE(vorn::create_layout(key_length, recsize, 999999999).fits())
                << key_length << "/" << recsize;
}

TEST(ErrorText, EveryCodeAndResult) {
    struct Case {
        int code;
        const char *text;
    };
    // The last two rows, 22 and -1, lie outside the codes that have a text of their own and must
    // get the fallback instead of reading past a table.
    const Case cases[] = {
        {0, "success"},
        {-2, "no (further) record with this key"},
        {-3, "the index is full: no free slot for the key"},
        {-4, "no further record in the scan"},
        {1, "the slot is already in use"},
        {2, "the header cannot be read or is not that of a keyed file"},
        {3, "the file cannot be opened"},
        {4, "the slot is outside the table or not open"},
        {5, "seeking to the data record failed"},
        {6, "reading the data record failed"},
        {7, "writing the data record failed"},
        {8, "reading a hash block failed"},
        {9, "writing a hash block failed"},
        {10, "the slot number is outside the table"},
        {11, "the key is too long for the file, or not a key it can hold"},
        {12, "the file name is longer than 76 characters"},
        {13, "the record number is outside the file"},
        {14, "the file was replaced while open"},
        {15, "the data is longer than the record size"},
        {16, "the file is open for reading only"},
        {17, "a file of that name already exists"},
        {18, "key length, record size or record count outside the limits of a file"},
        {19, "the new file cannot be created"},
        {20, "committing the file to the device failed"},
        {21, "the record changed since it was shown"},
        {22, "unknown engine code"},
        {-1, "unknown engine code"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(vorn::error_text(c.code), c.text) << c.code;
        const std::error_code ec = vorn::engine_error(c.code);
        EXPECT_EQ(ec.message(), c.text) << c.code;
        // Standard error categories compare by address, so every code has to refer to the one
        // category object or equal codes would differ.
        EXPECT_EQ(&ec.category(), &vorn::engine_category());
    }
    EXPECT_STREQ(vorn::engine_category().name(), "vorn");
    // The number alone does not make two error codes equal: 3 in the generic category is a
    // different error from engine code 3.
    EXPECT_NE(vorn::engine_error(3), std::error_code(3, std::generic_category()));
}

} // namespace
