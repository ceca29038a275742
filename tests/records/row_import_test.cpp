// Import rows by the course layout: hostile but good rows become the right records, and each
// refusal names the first bad row's line and the reason.
#include "records/codec.h"
#include "records/row_import.h"
#include "refusal.h"

#include <gtest/gtest.h>

using records::layout;
using records::row_format;

namespace {

const std::string header = "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso\r\n";

// Turns an imported row back into text by decoding its record bytes with the same layout, so the
// tests compare what was stored and not what was read. The key comes first and then each field
// after a bar, which is why a row whose key and cnum are both A1 begins "A1|A1|". Values and
// columns are matched by index.
std::string fields_of(const records::imported_row &r) {
    layout l = layout::course();
    std::vector<records::value> v;
    records::decode_record(l, r.data, v);
    std::string out = r.key;
    for (std::size_t i = 0; i < v.size(); ++i) {
        out += '|';
        records::append_text_form(out, l.columns()[i], v[i]);
    }
    return out;
}

TEST(RowImport, TakesQuotesNewlinesCommasAndCodePageText) {
    std::string csv = header +
                      "A1,A1,\"SAY \"\"HI\"\", ALL\",\"TWO\nLINES\",3,12.5,Café ½,Y,12.5,0.0,-1\r\n"
                      "B2,B2,,,-32768,1e-45,,,nan,inf,-inf\r\n";
    auto rows = records::read_rows(csv, row_format::csv, layout::course());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line, 2);
    EXPECT_EQ(rows[1].line, 4);
    EXPECT_EQ(fields_of(rows[0]), "A1|A1|SAY \"HI\", ALL|TWO\nLINES|3|12.5|Café ½|Y|12.5|0.0|-1.0");
    // Looks at the stored bytes of the note, which starts at byte 68. In code page 437 é is the
    // single byte 82 and ½ is AB, so the text takes 6 bytes instead of the 8 it has in UTF-8, and
    // a zero byte follows. The length 7 keeps that zero in the expected string.
    EXPECT_EQ(rows[0].data.substr(68, 7), std::string("Caf\x82 \xAB\0", 7));
    EXPECT_EQ(fields_of(rows[1]), "B2|B2|||-32768|1e-45|||nan|inf|-inf");

    // The same records as JSON Lines, members in another order.
    std::string jsonl =
        "{\"cnum\":\"A1\",\"key\":\"A1\",\"cname\":\"SAY \\\"HI\\\", "
        "ALL\",\"inst\":\"TWO\\nLINES\","
        "\"units\":3,\"pucost\":12.5,\"note\":\"Caf\\u00e9 \u00bd\",\"comm\":\"Y\",\"wsonly\":12.5,"
        "\"qrtamt\":0,\"qrtwso\":-1}\n"
        "\n"
        "{\"key\":\"B2\",\"cnum\":\"B2\",\"cname\":\"\",\"inst\":\"\",\"units\":-32768,"
        "\"pucost\":1e-45,\"note\":\"\",\"comm\":\"\",\"wsonly\":\"nan\",\"qrtamt\":\"inf\","
        "\"qrtwso\":\"-inf\"}\n";
    auto again = records::read_rows(jsonl, row_format::jsonl, layout::course());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].line, 3);
    // Comparing the record bytes shows that both formats give the same record, though JSON gives 0
    // where the CSV has 0.0 and must write nan and inf as strings.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].key, rows[i].key);
        EXPECT_EQ(again[i].data, rows[i].data);
    }
}

TEST(RowImport, NamesTheFirstBadRowAndWhy) {
    const std::string good = "A1,A1,N,I,1,1,,Y,1,1,1\r\n";
    struct bad {
        row_format format;
        std::string text;
        std::int64_t line;
        const char *reason;
    } cases[] = {
        {row_format::csv, "", 1, "no header row"},
        {row_format::csv, "key,cnum\r\n", 1, "no column \"cname\""},
        {row_format::csv,
         "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso,extra\r\n", 1,
         "\"extra\" is not a field of the layout"},
        {row_format::csv, "key,key,cnum\r\n", 1, "\"key\" is named twice"},
        {row_format::csv, header + good + "B,B,N,I,1,1,,Y,1,1\r\n", 3,
         "10 values where the header has 11"},
        {row_format::csv, header + good + "B,B,N,I,1,1,,Y,1,1,1,1\r\n", 3,
         "12 values where the header has 11"},
        {row_format::csv, header + good + "\"B\nB\",B,N,I,1,1,,Y,1,1,1\r\nC,C,N,I,1,1,,X,1,1\r\n",
         5, "10 values"},
        {row_format::csv, header + "A,ABCDEFGHIJK,N,I,1,1,,Y,1,1,1\r\n", 2,
         "cnum: text longer than 9 characters"},
        {row_format::csv, header + "A,A,N €,I,1,1,,Y,1,1,1\r\n", 2,
         "cname: U+20AC is not in code page 437"},
        {row_format::csv, header + "A€,A,N,I,1,1,,Y,1,1,1\r\n", 2,
         "key: U+20AC is not in code page 437"},
        {row_format::csv, header + "A,A,N,I,40000,1,,Y,1,1,1\r\n", 2,
         "units: '40000' is out of range for int16"},
        {row_format::csv, header + "A,A,N,I,123456789012345678901234567890,1,,Y,1,1,1\r\n", 2,
         "units: '123456789012345678901234567890' is out of range for int16"},
        {row_format::csv, header + "A,A,N,I,1,1.2.3,,Y,1,1,1\r\n", 2,
         "pucost: '1.2.3' is not a number"},
        {row_format::csv, header + "A,A,N,I,1,1,,Y,1e39,1,1\r\n", 2,
         "wsonly: '1e39' is out of range for float32"},
        {row_format::csv, header + "A,A,N,I,1,1,,YES,1,1,1\r\n", 2,
         "comm: 'YES' is more than one character"},
        {row_format::jsonl, "{\"key\":\"A\"}\n", 1, "no \"cnum\""},
        {row_format::jsonl, "\n{\"key\":\"A\",\"bogus\":1}\n", 2,
         "\"bogus\" is not a field of the layout"},
        {row_format::jsonl,
         "{\"key\":7,\"cnum\":\"A\",\"cname\":\"\",\"inst\":\"\",\"units\":1,\"pucost\":1,"
         "\"note\":\"\",\"comm\":\"Y\",\"wsonly\":1,\"qrtamt\":1,\"qrtwso\":1}\n",
         1, "key: expected text, not a number"},
        {row_format::jsonl,
         "{\"key\":\"A\",\"cnum\":\"A\",\"cname\":\"\",\"inst\":\"\",\"units\":\"1\",\"pucost\":1,"
         "\"note\":\"\",\"comm\":\"Y\",\"wsonly\":1,\"qrtamt\":1,\"qrtwso\":1}\n",
         1, "units: expected a number, not a string"},
    };
    for (const bad &c : cases) {
        // A good row before the bad one does not soften the refusal: read_rows throws for the
        // whole text and hands back no rows.
        expect_refused<records::row_error>(
            [&] { records::read_rows(c.text, c.format, layout::course()); }, c.text, c.line,
            c.reason);
    }
}

} // namespace
