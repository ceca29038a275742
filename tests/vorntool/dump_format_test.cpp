// The dump format on its own: what the writer writes reads back byte for byte, the text stays
// mail-safe, and every kind of damaged or hostile dump is refused at the line at fault.
#include "vorntool/dump_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using vorntool::dump_definition;
using vorntool::dump_error;
using vorntool::dump_reader;
using vorntool::dump_record;
using vorntool::dump_writer;

// The records are handed over in the order given, and finish() runs before the text is taken, so
// the string ends with the closing "end" line that the reader insists on.
std::string write_dump(const dump_definition &def, const std::vector<dump_record> &records) {
    std::ostringstream out;
    dump_writer w(out, def);
    for (const auto &r : records)
        w.add(r.number, r.key, r.data);
    w.finish();
    return out.str();
}

// The definition is there as soon as the reader is constructed, before a record is read. A
// dump_error from the constructor or from next() passes straight through to the caller, which is
// what the refusal test below relies on.
std::vector<dump_record> read_all(const std::string &text, dump_definition *def = nullptr) {
    std::istringstream in(text);
    dump_reader reader(in);
    if (def) *def = reader.definition();
    std::vector<dump_record> out;
    dump_record r;
    while (reader.next(r))
        out.push_back(r);
    return out;
}

TEST(DumpFormat, EveryByteValueAndShapeReadsBack) {
    std::string all_bytes;
    // Counting down puts the NUL last, so it joins the 256 NULs added next: 512 bytes in all,
    // ending in a run of 257 zeros that the dump may leave out and the reader must restore.
    for (int c = 255; c >= 0; --c)
        all_bytes += static_cast<char>(c);
    all_bytes += std::string(256, '\0');
    // Each data string is exactly 512 bytes, the record size, because the reader gives back full
    // records (17 + 495 for the first). The numbers rise with gaps up to 71, the last of 72
    // positions, and "Z" comes twice because a file may hold one key in two records.
    std::vector<dump_record> records = {
        {0, "C100", "Introduction to C" + std::string(495, '\0')},
        {1, " key with \"quotes\" \\ and spaces ", all_bytes},
        {5, "Z", std::string(512, '\0')},                  // no data lines at all
        {6, "Z", std::string(511, '\0') + '\x01'},         // one byte at the very end
        {71, std::string(40, '~'), std::string(512, '\\')}, // escapes across line splits
    };
    // With a key length of 40 a slot takes 41 bytes, so a 1024-byte block holds 24 of them and 24
    // * 3 is three whole blocks. The last number must equal the count of records above.
    dump_definition def{"ODD \"NAME\"\\", 40, 512, 24 * 3, 5};
    std::string text = write_dump(def, records);

    dump_definition back;
    auto got = read_all(text, &back);
    EXPECT_EQ(back.name, def.name);
    EXPECT_EQ(back.key_length, 40);
    EXPECT_EQ(back.record_size, 512);
    EXPECT_EQ(back.positions, 72);
    EXPECT_EQ(back.live, 5);
    // This must stop the test on a mismatch, since the loop below indexes both vectors by the same
    // i.
    ASSERT_EQ(got.size(), records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].key, records[i].key) << i;
        EXPECT_EQ(got[i].data, records[i].data) << i;
    }

    // Mail-safe: ASCII only, short lines, nothing a trailing-space strip could change.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The longest data line is 77 characters: a leading space, two quotes and 74 characters
        // between them.
        EXPECT_LE(line.size(), 78u) << line;
        // Stops the test here because back() on an empty string is undefined.
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line.back(), ' ') << line;
        for (char c : line)
            EXPECT_TRUE(c >= 32 && c <= 126) << line;
    }
}

TEST(DumpFormat, DataLinesTakeAsMuchAsFitsAndAnEscapeIsNeverSplit) {
    // Each data line quotes at most 74 characters; the byte that would pass them begins the
    // next line, also when its escape is what would pass them.
    const std::string a72(72, 'a'), a73(73, 'a'), a74(74, 'a');
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    };
    // Lengths count the escaped text: 72 + 2 for \" gives 74 and fits, 73 + 2 does not, and 72 + 4
    // for \x01 does not. In the last case 4 + 70 fills the line and two letters are left over.
    const Case cases[] = {
        {a74 + "b", {a74, "b"}},
        {a72 + "\"" + "b", {a72 + "\\\"", "b"}},
        {a73 + "\"", {a73, "\\\""}},
        {a72 + "\x01", {a72, "\\x01"}},
        {"\x01" + a72, {"\\x01" + std::string(70, 'a'), "aa"}},
    };
    for (const Case &c : cases) {
        // The zeros that fill the record add no data lines, so the expected text ends with the
        // last line of the case.
        const std::string data = c.data + std::string(512 - c.data.size(), '\0');
        const std::string text = write_dump({"N", 1, 512, 512, 1}, {{0, "K", data}});
        std::string expected = "record 0 \"K\"\n";
        for (const std::string &l : c.lines)
            expected += " \"" + l + "\"\n";
        // "record 0" cannot match the earlier "record-size" line, so the slice runs from the
        // record's own line up to the "end 1" line.
        const std::size_t at = text.find("record 0");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at, text.find("end 1") - at), expected) << c.data;
    }
}

// A NUL is normally written \0, but before the digit 1 that would read as the octal escape \01, so
// \x00 is used there. The C++ literal is split in two for the same reason, and the length 5 is
// given because the string holds NULs.
TEST(DumpFormat, ANulBeforeADigitIsNeverWrittenAsIfOctal) {
    EXPECT_EQ(vorntool::dump_quote(std::string("\0" "1\0a\0", 5)), "\"\\x001\\0a\\0\"");
}

TEST(DumpFormat, TheDocumentedExampleReads) {
    std::string text = "# a comment\r\n"
                       "format vorn-dump 1\r\n"
                       "name \"COURSES\"\n"
                       "key-length 9\n"
                       "record-size 118\n"
                       "positions 102\n"
                       "\n"
                       "live 2\n"
                       "record \"C100\"\n"
                       " \"Introduction to C\\0\\0\\0\\0\\0\\0\\0\\x01\"\n"
                       "record \"C101\"\n"
                       "end 2\n";
    auto got = read_all(text);
    ASSERT_EQ(got.size(), 2u);
    // The quoted text gives 17 + 7 + 1 = 25 bytes; the other 93 of the 118 are filled with zeros.
    // C101 has no data lines and so is all zeros.
    EXPECT_EQ(got[0].data, std::string("Introduction to C") + std::string(7, '\0') + '\x01' +
                               std::string(118 - 25, '\0'));
    EXPECT_EQ(got[1].key, "C101");
    EXPECT_EQ(got[1].data, std::string(118, '\0'));
}

struct hostile_case {
    const char *what;
    std::string text;
    long line;        // the line the refusal must name
    const char *says; // a word the refusal must hold
};

const std::string head = "format vorn-dump 1\nname \"T\"\nkey-length 3\nrecord-size 4\n"
                         "positions 256\nlive 1\n"; // six lines; records begin at line 7

std::vector<hostile_case> hostile_cases() {
    return {
        {"not a dump", "GDBM dump\n", 1, "not a vorn dump"},
        {"empty input", "", 1, "not a vorn dump"},
        {"fields out of order",
         "format vorn-dump 1\nname \"T\"\nrecord-size 4\nkey-length 3\n", 3, "key-length"},
        {"key length too long", "format vorn-dump 1\nname \"T\"\nkey-length 41\n", 3, "outside"},
        {"record size too small",
         "format vorn-dump 1\nname \"T\"\nkey-length 3\nrecord-size 1\n", 4, "outside"},
        {"positions not whole blocks",
         "format vorn-dump 1\nname \"T\"\nkey-length 3\nrecord-size 4\npositions 300\n", 5,
         "whole number"},
        {"live above positions", head.substr(0, head.size() - 7) + "live 257\n", 6, "outside"},
        {"number with junk", head.substr(0, head.size() - 7) + "live 1x\n", 6, "not a number"},
        {"name too long", "format vorn-dump 1\nname \"SIXTEEN CHARS...\"\n", 2, "1 to 15"},
        {"definition cut short", "format vorn-dump 1\nname \"T\"\n", 3, "ends inside"},
        {"bad hex", head + "record \"K\"\n \"\\xg1\"\nend 1\n", 8, "bad escape"},
        {"unknown escape", head + "record \"K\"\n \"\\n\"\nend 1\n", 8, "bad escape"},
        {"unquoted data", head + "record \"K\"\n abc\nend 1\n", 8, "double quotes"},
        {"raw byte", head + "record \"K\"\n \"a\tb\"\nend 1\n", 8, "ASCII"},
        {"lone quote inside", head + "record \"K\"\n \"a\"b\"\nend 1\n", 8, "double quote"},
        {"key too long", head + "record \"KEYS\"\nend 1\n", 7, "longer than 3"},
        {"empty key", head + "record \"\"\nend 1\n", 7, "empty key"},
        {"key marked deleted", head + "record \"\\x01K\"\nend 1\n", 7, "byte 1"},
        {"key holding a NUL", head + "record \"K\\0\"\nend 1\n", 7, "no NUL"},
        {"file beyond the size limit",
         "format vorn-dump 1\nname \"T\"\nkey-length 1\nrecord-size 512\npositions 62464\n", 5,
         "32,000,000"},
        {"record too long", head + "record \"K\"\n \"abc\"\n \"de\"\nend 1\n", 9, "longer than 4"},
        {"more records than live", head + "record \"K\"\nrecord \"L\"\nend 2\n", 8, "more records"},
        {"end count wrong", head + "record \"K\"\nend 2\n", 8, "end 2"},
        {"fewer records than live", head + "end 0\n", 7, "end 0"},
        {"cut short before end", head + "record \"K\"\n \"ab\"\n", 9, "ends before"},
        {"text after end", head + "record \"K\"\nend 1\nrecord \"L\"\n", 9, "after the end"},
        {"stray line", head + "record \"K\"\nrecrod \"L\"\nend 1\n", 8, "record"},
    };
}

TEST(DumpFormat, DamagedAndHostileDumpsAreRefusedAtTheirLine) {
    for (const auto &c : hostile_cases()) {
        // ADD_FAILURE is reached when nothing is thrown, and the loop then goes on, so one run
        // reports all the cases that fail.
        try {
            read_all(c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const dump_error &e) {
            EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

} // namespace
