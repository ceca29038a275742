// JSON Lines: the line written for a record, and what the reader takes and refuses.
#include "records/jsonl.h"
#include "refusal.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <bit>

using records::cell;
using records::jsonl_reader;

namespace {

// Checks the exact bytes of one line, then parses it with another JSON library. The backslash in
// the key is doubled, the bytes field becomes hex digits, and infinity becomes a string because
// JSON has no such number.
TEST(Jsonl, WritesKeyThenFieldsAsNumbersAndStrings) {
    records::layout l =
        records::layout::parse("name text 8\nn int16\nf float32\nd float64\nraw bytes 2\nc char16");
    // The values stand in the order of the layout's fields. The bytes value is given its length,
    // because its first byte is zero and would otherwise end it.
    std::vector<records::value> v = {
        std::string("A \"q\"\n\x01"), std::int64_t{-7},
        static_cast<double>(0.1f),    -std::numeric_limits<double>::infinity(),
        std::string("\x00\xFF", 2),   std::string("Y")};
    std::string out;
    records::append_jsonl_record(out, "K\\1", l, v);
    EXPECT_EQ(out, "{\"key\":\"K\\\\1\",\"name\":\"A \\\"q\\\"\\n\\u0001\",\"n\":-7,\"f\":0.1,"
                   "\"d\":\"-inf\",\"raw\":\"00ff\",\"c\":\"Y\"}\n");
    // An independent reading of the line agrees.
    auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["name"], "A \"q\"\n\x01");
    // The text 0.1 parses to a double that differs from 0.1f widened to double, so the comparison
    // is made after narrowing to float, where both are the same value.
    EXPECT_EQ(static_cast<float>(j["f"].get<double>()), 0.1f);
}

TEST(Jsonl, ReadsMembersInOrderKeepingNumberTextAsWritten) {
    jsonl_reader r("\n"
                   "{\"key\":\"a\",\"n\":12,\"big\":123456789012345678901234567890,"
                   "\"f\":1.50,\"u\":18446744073709551615,\"s\":\"\\u00e9\"}\r\n"
                   "  \n"
                   "{}\n");
    std::vector<records::json_member> m;
    ASSERT_TRUE(r.next(m));
    EXPECT_EQ(r.line(), 2);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &x : m)
        got.push_back({x.name, x.value.text});
    std::vector<std::pair<std::string, std::string>> want = {
        {"key", "a"},
        {"n", "12"},
        {"big", "123456789012345678901234567890"},
        {"f", "1.50"},
        {"u", "18446744073709551615"},
        {"s", "é"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(m[0].value.k, cell::kind::string);
    EXPECT_EQ(m[2].value.k, cell::kind::number);
    ASSERT_TRUE(r.next(m));
    EXPECT_EQ(r.line(), 4);
    // The vector still held six members from the row before, so next must empty it. An empty
    // object is a row all the same: the end is told by the result of next, never by an empty
    // vector.
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(r.next(m));
}

TEST(Jsonl, RefusesLinesThatAreNotFlatObjects) {
    struct bad {
        const char *text;
        std::int64_t line;
        const char *reason;
    } cases[] = {
        {"{}\n[1,2]\n", 2, "not a JSON object"},
        {"\"text\"\n", 1, "not a JSON object"},
        {"{\"a\":{\"b\":1}}\n", 1, "a: a nested object is not a field value"},
        {"{\"a\":[1]}\n", 1, "a: an array is not a field value"},
        {"{\"a\":null}\n", 1, "a: null is not a field value"},
        {"{\"a\":true}\n", 1, "a: true is not a field value"},
        {"{\"a\":1,\"a\":2}\n", 1, "\"a\" is given twice"},
        {"{}\n\n{\"a\":1,}\n", 3, "not valid JSON (at column 8)"},
        {"{\"a\":1} {\"b\":2}\n", 1, "not valid JSON"},
        {"{\"a\":\"\xC3\"}\n", 1, "not valid JSON"},
    };
    for (const bad &c : cases) {
        jsonl_reader r(c.text);
        std::vector<records::json_member> m;
        expect_refused<records::row_error>(
            [&] {
                // Good lines before the bad one are read without complaint: for the first case one
                // call succeeds and the second throws. The loop goes on until then.
                while (r.next(m)) {
                }
            },
            c.text, c.line, c.reason);
    }
}

} // namespace
