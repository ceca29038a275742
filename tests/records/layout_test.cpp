// Layouts: the fields a layout text gives, and every way a layout is refused with its line.
#include "records/codec.h"
#include "records/layout.h"
#include "refusal.h"

#include "vorndemo/courserec.h"

#include <gtest/gtest.h>

#include <cstring>

using records::field_type;
using records::layout;
using records::layout_error;

namespace {

// Fields are packed one after another with no alignment: a takes byte 0, the two skips bytes 1 to
// 3, name 4 to 15, id 16 to 19, raw 20 and 21, and big starts at 22, which is no multiple of 8. A
// skip may have a name or none and gives no column either way. Type words are taken in upper or
// lower case.
TEST(Layout, ReadsFieldsWithOffsetsAndLeavesSkippedBytesOut) {
    layout l = layout::parse("# a comment line\n"
                             "\n"
                             "a   int8      # trailing comment\n"
                             "pad skip 1\n"
                             "Skip 2\n"
                             "  name\tTEXT 12\n"
                             "id  UInt32\n"
                             "raw bytes 2\n"
                             "big float64\n",
                             30);
    // Stops the test here if the count is wrong, since the loop below indexes five columns.
    ASSERT_EQ(l.columns().size(), 5u);
    struct expect {
        const char *name;
        field_type type;
        int offset, size;
    } want[] = {{"a", field_type::int8, 0, 1},
                {"name", field_type::text, 4, 12},
                {"id", field_type::uint32, 16, 4},
                {"raw", field_type::bytes, 20, 2},
                {"big", field_type::float64, 22, 8}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(l.columns()[i].name, want[i].name);
        EXPECT_EQ(l.columns()[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(l.columns()[i].offset, want[i].offset) << want[i].name;
        EXPECT_EQ(l.columns()[i].size, want[i].size) << want[i].name;
    }
    // The columns alone take 27 bytes; the three skipped ones make up the 30.
    EXPECT_EQ(l.record_size(), 30);
}

TEST(Layout, RefusesWithTheLineItIsAbout) {
    struct bad {
        const char *text;
        // Zero leaves the record size open, so only the 512-byte limit holds. Any other size must
        // be filled exactly: 10 bytes of text and an int16 take 12, which is refused for a record
        // of 14 as surely as an overrun is.
        int record_size;
        int line;
        const char *reason;
    } cases[] = {
        {"a int8\nb int9\n", 0, 2,
         "unknown type 'int9' (the types: text N, chars N, bytes N, int8, uint8, int16, uint16, "
         "int32, uint32, float32, float64, char16, skip N)"},
        {"a int8\n\nA uint8\n", 0, 3, "the name 'A' is used twice"},
        {"key text 4\n", 0, 1, "the name 'key' is reserved"},
        {"Recno int32\n", 0, 1, "the name 'Recno' is reserved"},
        {"skip\n", 0, 1, "'skip' has no type"},
        {"skip 4x\n", 0, 1, "'4x' is not a size from 1 to 512"},
        {"a int8\nskip 9\n", 8, 2, "'skip' ends at byte 10, past the 8-byte record"},
        {"a text\n", 0, 1, "'text' needs a size in bytes"},
        {"a text 0\n", 0, 1, "'0' is not a size from 1 to 512"},
        {"a bytes 513\n", 0, 1, "'513' is not a size from 1 to 512"},
        {"a chars 4x\n", 0, 1, "'4x' is not a size from 1 to 512"},
        {"a int16 2\n", 0, 1, "unexpected '2'"},
        {"a\n", 0, 1, "'a' has no type"},
        {"1a int8\n", 0, 1, "'1a' is not a field name"},
        {"a-b int8\n", 0, 1, "'a-b' is not a field name"},
        {"a text 10\nb float64\nc int8\n", 12, 2, "'b' ends at byte 18, past the 12-byte record"},
        {"a text 10\nb int16\n\n# end\n", 14, 2, "the fields take 12 bytes of the 14-byte record"},
        {"a bytes 512\nb int8\n", 0, 2, "'b' ends at byte 513, past the 512-byte record"},
        {"# nothing but comments\n", 0, 1, "the layout has no fields"},
        {"# nothing but comments\n", 118, 1, "the layout has no fields"},
    };
    // Names are compared without regard to case, so A repeats a, and Recno is as reserved as key
    // is. The "ends at byte" figures are the field's offset plus its size: b starts at 10 and
    // takes 8, hence 18.
    for (const bad &c : cases) {
        expect_refused<layout_error>([&] { layout::parse(c.text, c.record_size); }, c.text, c.line,
                                     c.reason);
    }
}

// The built-in layout must read the course record exactly as the demonstration writes it.
TEST(Layout, CourseLayoutReadsTheDemonstrationsRecord) {
    // The braces set every member to zero first, so the bytes after each short string are known
    // before the record is packed.
    vorndemo::courserec c{};
    std::strcpy(c.cnum, "CIS210");
    std::strcpy(c.cname, "DATABASE DESIGN");
    std::strcpy(c.inst, "J. MORENO");
    c.units = -3;
    c.pucost = 55.25f;
    std::strcpy(c.note, "PREREQ CIS100");
    c.comm = 'Y';
    c.wsonly = 195.75f;
    c.qrtamt = 0.1f;
    c.qrtwso = -12.5f;
    char image[vorndemo::course_recsize];
    vorndemo::pack(c, image);

    // The name "course" picks the built-in layout, where the test below passes a path. The size
    // goes along so that the layout is held against the demonstration's own record size.
    layout l = layout::load("course", vorndemo::course_recsize);
    std::vector<records::value> v;
    // The length is passed because the image is raw record bytes, not a string with an end mark.
    records::decode_record(l, {image, sizeof image}, v);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(std::get<std::string>(v[0]), "CIS210");
    EXPECT_EQ(std::get<std::string>(v[1]), "DATABASE DESIGN");
    EXPECT_EQ(std::get<std::string>(v[2]), "J. MORENO");
    // std::get throws if the value holds another type, so each of these lines also checks that
    // type: integers come as 64-bit, float32 fields as double, and the single character as a
    // string.
    EXPECT_EQ(std::get<std::int64_t>(v[3]), -3);
    EXPECT_EQ(std::get<double>(v[4]), 55.25);
    EXPECT_EQ(std::get<std::string>(v[5]), "PREREQ CIS100");
    EXPECT_EQ(std::get<std::string>(v[6]), "Y");
    EXPECT_EQ(std::get<double>(v[7]), 195.75);
    // 0.1 has no exact binary form, so the float is widened for the comparison; the plain literal
    // 0.1 would not be equal. The other amounts, such as 55.25, are exact in both widths.
    EXPECT_EQ(std::get<double>(v[8]), static_cast<double>(0.1f));
    EXPECT_EQ(std::get<double>(v[9]), -12.5);
}

TEST(Layout, LoadNamesTheSystemsReasonForAMissingFile) {
    try {
        layout::load("/nonexistent/dir/x.layout");
        ADD_FAILURE() << "a missing layout file was accepted";
    } catch (const layout_error &) {
        // Handlers are tried in order, so this one stands before the one for std::runtime_error,
        // which would otherwise take a layout_error derived from it and hide the difference.
        ADD_FAILURE() << "a missing file is no layout error";
    } catch (const std::runtime_error &e) {
        // The message is the system's text alone, with neither the path nor a "line N: " in front,
        // so a caller that wants the path shown has to add it.
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

} // namespace
