// CSV: quoting on the way out, rows and their line numbers on the way in, refusals.
#include "records/csv.h"
#include "refusal.h"

#include <gtest/gtest.h>

using records::csv_reader;

namespace {

// Drains one reader over the text and copies each row out, since next fills the same vector on
// every call. The line is asked for straight after next, while the reader still stands at that
// row. A row_error from next passes through to the caller, which is what the refusal test waits
// for.
std::vector<std::vector<std::string>> rows_of(std::string_view text,
                                              std::vector<std::int64_t> *lines = nullptr) {
    csv_reader r(text);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    while (r.next(row)) {
        rows.push_back(row);
        if (lines) lines->push_back(r.line());
    }
    return rows;
}

TEST(Csv, QuotesOnlyWhatMustBeQuoted) {
    struct one {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const one &c : cases) {
        std::string out;
        records::append_csv_field(out, c.in);
        EXPECT_EQ(out, c.out);
        // The field is read back as the second value of a row. Without the leading "x," the empty
        // case would leave nothing but a line end.
        EXPECT_EQ(rows_of("x," + out + "\r\n"),
                  (std::vector<std::vector<std::string>>{{"x", c.in}}));
    }
}

TEST(Csv, ReadsRowsWithTheLinesTheyStartOn) {
    std::vector<std::int64_t> lines;
    auto rows = rows_of("\xEF\xBB\xBFkey,a\r\n"
                        "k1,\"x\r\ny, \"\"z\"\"\"\n"
                        "\n"
                        "k2,\r\n"
                        ",last",
                        &lines);
    std::vector<std::vector<std::string>> want = {
        {"key", "a"}, {"k1", "x\r\ny, \"z\""}, {"k2", ""}, {"", "last"}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(lines, (std::vector<std::int64_t>{1, 2, 5, 6}));
}

TEST(Csv, RefusesMalformedRowsNamingTheirLine) {
    struct bad {
        const char *text;
        std::int64_t line;
        const char *reason;
    } cases[] = {
        {"a,b\n\"open,c\n", 2, "a quoted field is not closed"},
        {"a,b\nx\"y,c\n", 2, "a quote inside a field that is not quoted"},
        {"a,b\n\"two\nlines\"x,c\n", 2, "text after the closing quote"},
        {"a\n\"b\nc\"\nd\re\n", 4, "a carriage return outside quotes"},
    };
    for (const bad &c : cases) {
        expect_refused<records::row_error>([&] { rows_of(c.text); }, c.text, c.line, c.reason);
    }
}

} // namespace
