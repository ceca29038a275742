// Record layouts as import and export read them: unnamed skips, types in any case, reserved
// names, the valid types listed, text fields that keep their NUL, chars fields of exactly N.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

namespace {

using testing_support::KeyedFile;
using testing_support::ScratchDir;
using testing_support::write_file;
using vorn_testing::vorn;

TEST(Layouts, ImportAndExportReadTheLayoutAsWritten) {
    struct row {
        std::string layout, csv;
        int status;
        std::string out_or_err; // the export when status is 0, else a part of the one error line
    } rows[] = {
        {"name TEXT 4\nskip 2\ncode Chars 2\n", "key,name,code\nA,abc,XY\n", 0,
         "key,name,code\r\nA,abc,XY\r\n"},
        {"name text 4\nskip 2\ncode chars 2\n", "key,name,code\nA,,\n", 0,
         "key,name,code\r\nA,,\r\n"},
        {"name text 4\nskip 2\ncode chars 2\n", "key,name,code\nA,abcd,XY\n", 2,
         "line 2: name: text longer than 3 characters (a text 4 field ends with a NUL)"},
        {"name text 4\nskip 2\ncode chars 2\n", "key,name,code\nA,abc,X\n", 2,
         "line 2: code: a chars 2 field holds exactly 2 characters (or none), not 1"},
        {"key text 4\nskip 4\n", "key\nA\n", 2,
         "line 1: the name 'key' is reserved: every export has a key and a recno column"},
        {"name string 8\n", "key,name\nA,x\n", 2,
         "line 1: unknown type 'string' (the types: text N, chars N, bytes N, int8, uint8, "
         "int16, uint16, int32, uint32, float32, float64, char16, skip N)"},
    };
    for (const row &r : rows) {
        ScratchDir dir;
        write_file(dir.file("l.layout"), r.layout);
        write_file(dir.file("in.csv"), r.csv);
        auto in = vorn(dir, {"import", "f", "--layout", "l.layout", "in.csv"});
        ASSERT_EQ(in.status, r.status) << r.layout << r.csv << in.errors;
        if (r.status != 0) {
            EXPECT_NE(in.errors.find(r.out_or_err), std::string::npos) << in.errors;
            EXPECT_EQ(in.errors.find('\n'), in.errors.size() - 1) << in.errors;
            continue;
        }
        auto out = vorn(dir, {"export", "f", "--layout", "l.layout"});
        EXPECT_EQ(out.status, 0) << out.errors;
        EXPECT_EQ(out.errors, "");
        EXPECT_EQ(out.screen, r.out_or_err) << r.layout;
    }
}

// A file made before text fields kept their NUL: export gives the text in full and says which
// field of which record has none.
TEST(Layouts, ExportSaysWhichTextFieldLacksItsNul) {
    ScratchDir dir;
    auto f = KeyedFile::create(dir.file("old.vrn"), testing_support::keyed_layout(5, 8, 1));
    f.put_key(0, 0, "A");
    f.put_record(0, std::string("abc\0XY", 6));
    f.put_key(0, 1, "B");
    f.put_record(1, "abcdX");
    write_file(dir.file("l.layout"), "name text 4\ncode chars 2\nskip 2\n");
    auto out = vorn(dir, {"export", "old", "--layout", "l.layout"});
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(out.screen, "key,name,code\r\nA,abc,XY\r\nB,abcd,X\r\n");
    EXPECT_EQ(out.errors, "vorn: old.vrn: record 1: name fills its 4 bytes with no NUL to end it\n"
                          "vorn: old.vrn: record 1: code holds fewer than 2 characters\n");
}

} // namespace
