// The record codec: bytes to text forms for every type, the round trip of random records, and
// each refusal of an imported value.
#include "records/codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <random>

using records::cell;
using records::field_type;
using records::layout;

namespace {

// Checks the codec in both directions: decode_record turns record bytes into values and
// append_text_form turns those into text, while encode_field takes a cell of text and writes it
// into a record. text_forms joins the first two steps and sets '|' between columns, so a test can
// compare a whole record with one string. The random test runs the full circle from bytes to text
// and back, and the tables pin single cases and the wording of refusals.
std::string text_forms(const layout &l, const std::string &record) {
    std::vector<records::value> v;
    // The return value is passed over here: an irregular record, such as a text 3 of "ABC", is
    // still decoded and its text compared.
    records::decode_record(l, record, v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += '|';
        records::append_text_form(out, l.columns()[i], v[i]);
    }
    return out;
}

// Shifting takes the low byte first whatever the byte order of the host: 0x7FC00000 gives 00 00 C0
// 7F.
std::string le32(std::uint32_t u) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(u >> (8 * i));
    return s;
}

std::string le64(std::uint64_t u) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<char>(u >> (8 * i));
    return s;
}

TEST(Codec, DecodesEachTypeLittleEndian) {
    // Bytes with a NUL inside are built with their length, since a std::string made from a bare
    // literal ends at the first NUL. With the low byte first, 34 12 is 0x1234, shown as 4660. A
    // skipped field gives no column and so no '|' of its own.
    struct one {
        const char *layout;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"v int8", "\xFF", "-1"},
        {"v uint8", "\xFF", "255"},
        {"v int16", std::string("\x00\x80", 2), "-32768"},
        {"v uint16", "\x34\x12", "4660"},
        {"v int32", "\xFE\xFF\xFF\xFF", "-2"},
        {"v uint32", "\xFF\xFF\xFF\xFF", "4294967295"},
        {"v float32", le32(std::bit_cast<std::uint32_t>(0.1f)), "0.1"},
        {"v float32", le32(std::bit_cast<std::uint32_t>(45.0f)), "45.0"},
        {"v float32", le32(std::bit_cast<std::uint32_t>(-0.0f)), "-0.0"},
        {"v float32", le32(std::bit_cast<std::uint32_t>(FLT_TRUE_MIN)), "1e-45"},
        {"v float32", le32(0x7FC00000), "nan"},
        {"v float32", le32(0xFF800000), "-inf"},
        {"v float64", le64(std::bit_cast<std::uint64_t>(1.0 / 3)), "0.3333333333333333"},
        {"v float64", le64(std::bit_cast<std::uint64_t>(1e300)), "1e+300"},
        {"v float64", le64(0x7FF0000000000000), "inf"},
        {"v text 6", std::string("AB\0XYZ", 6), "AB"},
        {"v text 3", "ABC", "ABC"}, // no terminator: shown in full, as old files hold it
        {"v text 4", std::string("\x82\xE1\n\0", 4),
         "é"
         "ß\n"},
        {"v chars 5", std::string("A\0B\0\0", 5), std::string("A\0B", 3)},
        {"v bytes 3", std::string("\x00\xAB\x10", 3), "00ab10"},
        {"v char16", std::string("Y\0", 2), "Y"},
        {"v char16", "\x80\xFF", "Ç"},
        {"v char16", std::string("\0\0", 2), ""},
        {"a int8\nv skip 2\nb int8", std::string("\x01\xEE\xEE\x02", 4), "1|2"},
    };
    for (const one &c : cases) {
        EXPECT_EQ(text_forms(layout::parse(c.layout), c.bytes), c.shown) << c.layout;
    }
}

TEST(Codec, RefusesACharacterCodeOutsideTheCodePage) {
    layout l = layout::parse("comm char16");
    std::vector<records::value> v;
    EXPECT_THROW(records::decode_record(l, "\x2C\x01", v), records::record_error); // 300
    // 7F FF is 0xFF7F, one below the -128 that the table above takes and shows as Ç.
    EXPECT_THROW(records::decode_record(l, "\x7F\xFF", v), records::record_error); // -129
}

TEST(Codec, Float32ColumnsHoldTheShortestDecimal) {
    layout l = layout::parse("f float32\nd float64");
    // 0.1f widened to double is about 0.10000000149; the float32 column gives back the double
    // nearest 0.1, the float64 column leaves the value as it is.
    EXPECT_EQ(records::column_real(l.columns()[0], static_cast<double>(0.1f)), 0.1);
    EXPECT_EQ(records::column_real(l.columns()[1], static_cast<double>(0.1f)),
              static_cast<double>(0.1f));
}

// Records in their canonical form (text zero after its end, no NaN payloads) come back byte
// for byte from their text forms, given as CSV gives them and as JSON does.
TEST(Codec, RandomRecordsSurviveTheTextFormsExactly) {
    layout l = layout::parse("t text 7\nc chars 5\nb bytes 3\ni8 int8\nu8 uint8\ni16 int16\n"
                             "u16 uint16\ni32 int32\nu32 uint32\nf float32\nd float64\n"
                             "ch char16\ns skip 2\n");
    // A fixed seed gives the same 2000 records on each run, so a failing record number can be
    // found again.
    std::mt19937_64 rng(16);
    auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
    for (int n = 0; n < 2000; ++n) {
        std::string r(static_cast<std::size_t>(l.record_size()), '\0');
        for (char &b : r)
            b = byte(); // the skipped bytes stay random: import must give zeros there
        // What import should give: it starts as zeros and only the columns are copied in below, so
        // the two skipped bytes stay zero.
        std::string want(r.size(), '\0');
        for (const auto &fd : l.columns()) {
            char *p = r.data() + fd.offset;
            if (fd.type == field_type::text) {
                // len is at most one less than the size, so there is always a NUL at the end: 0 to
                // 6 characters in a text 7. Characters run from 1 to 255, since a NUL among them
                // would end the text early.
                std::size_t len = rng() % fd.size;
                for (int k = 0; k < fd.size; ++k)
                    p[k] = k < static_cast<int>(len) ? static_cast<char>(1 + rng() % 255) : '\0';
            } else if (fd.type == field_type::chars) {
                // Whole or unset; NULs inside are characters like the others.
                for (int k = 0; k < fd.size; ++k)
                    if (rng() % 4 == 0 || n % 5 == 0) p[k] = '\0';
                // Each fifth record has the field all NUL, which is unset. In the others a NUL
                // last byte would make the field partly filled, so it becomes 'z'.
                if (n % 5 != 0 && p[fd.size - 1] == '\0') p[fd.size - 1] = 'z';
            } else if (fd.type == field_type::float32) {
                // Random bits can give infinities, tiny values and NaNs; since the text form is
                // only "nan", a NaN is first made the plain quiet one.
                float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
                if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
                if (n == 1) f = FLT_TRUE_MIN;
                if (n == 2) f = -FLT_MAX;
                std::memcpy(p, le32(std::bit_cast<std::uint32_t>(f)).data(), 4);
            } else if (fd.type == field_type::float64) {
                double d = std::bit_cast<double>(static_cast<std::uint64_t>(rng()));
                if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
                if (n == 1) d = DBL_TRUE_MIN;
                if (n == 2) d = DBL_MAX;
                std::memcpy(p, le64(std::bit_cast<std::uint64_t>(d)).data(), 8);
            } else if (fd.type == field_type::char16) {
                p[1] = p[0] < 0 ? '\xFF' : '\0'; // as a signed char was stored
            }
            // Copied only after the field was brought to its canonical form. A char16 of 90 FF is
            // then expected back as 90 00.
            std::memcpy(want.data() + fd.offset, p, static_cast<std::size_t>(fd.size));
            // A char16 of the upper half comes back as its code page position, not negative.
            if (fd.type == field_type::char16) want[fd.offset + 1] = '\0';
        }

        std::vector<records::value> v;
        ASSERT_TRUE(records::decode_record(l, r, v)) << "record " << n;
        // bare stands for CSV, where a cell is just text; string stands for JSON, where the kind
        // of each cell counts as well.
        for (cell::kind as : {cell::kind::bare, cell::kind::string}) {
            std::string back(r.size(), '\0');
            for (std::size_t i = 0; i < v.size(); ++i) {
                const auto &fd = l.columns()[i];
                cell c{as, {}};
                records::append_text_form(c.text, fd, v[i]);
                auto kind = records::kind_of(fd.type);
                // JSON has no number for nan or inf, so a real with no digit in its text stays a
                // string, while 1.5 and the integers become numbers.
                bool number = kind == records::column_kind::integer ||
                              (kind == records::column_kind::real &&
                               c.text.find_first_of("0123456789") != std::string::npos);
                if (as == cell::kind::string && number) c.k = cell::kind::number;
                auto why = records::encode_field(fd, c, back.data());
                ASSERT_FALSE(why) << fd.name << " " << c.text << ": " << *why;
            }
            ASSERT_EQ(back, want) << "record " << n;
        }
    }
}

TEST(Codec, RefusesValuesThatDoNotFitTheirField) {
    // Each reason need only occur somewhere in the message. A text 3 takes 2 characters because
    // the NUL needs the third byte. Characters are what is counted, not UTF-8 bytes: "ÀB" has
    // three bytes but is refused by a chars 2 for its À and not for its length.
    struct bad {
        const char *layout;
        cell c;
        const char *reason;
    } cases[] = {
        {"v text 3", {cell::kind::bare, "ABC"}, "text longer than 2 characters (a text 3 field"},
        {"v text 1", {cell::kind::bare, "A"}, "text longer than 0 characters"},
        {"v chars 3", {cell::kind::bare, "AB"}, "holds exactly 3 characters (or none), not 2"},
        {"v chars 3", {cell::kind::bare, "ABCD"}, "exactly 3 characters (or none), not 4"},
        {"v chars 2", {cell::kind::string, "ÀB"}, "U+00C0 is not in code page 437"},
        {"v text 8", {cell::kind::bare, "5 €"}, "U+20AC is not in code page 437"},
        {"v text 8", {cell::kind::bare, "\xC3"}, "not valid UTF-8"},
        {"v text 8", {cell::kind::bare, "\xC0\xAF"}, "not valid UTF-8"},
        {"v text 8", {cell::kind::bare, std::string("a\0b", 3)}, "a NUL character"},
        {"v text 8", {cell::kind::number, "12"}, "expected text, not a number"},
        {"v int8", {cell::kind::bare, "128"}, "'128' is out of range for int8 (-128 to 127)"},
        {"v uint8", {cell::kind::number, "-1"}, "out of range for uint8 (0 to 255)"},
        {"v uint32", {cell::kind::bare, "4294967296"}, "out of range for uint32"},
        {"v int32", {cell::kind::number, "99999999999999999999999999"}, "out of range for int32"},
        {"v int16", {cell::kind::bare, "1.5"}, "'1.5' is not an integer"},
        {"v int16", {cell::kind::bare, ""}, "'' is not an integer"},
        {"v int16", {cell::kind::bare, " 7"}, "is not an integer"},
        {"v int16", {cell::kind::bare, "+7"}, "is not an integer"},
        {"v int16", {cell::kind::string, "7"}, "expected a number, not a string"},
        {"v float32", {cell::kind::bare, "1e39"}, "'1e39' is out of range for float32"},
        {"v float64", {cell::kind::number, "1e400"}, "out of range for float64"},
        {"v float64", {cell::kind::bare, "1,5"}, "'1,5' is not a number"},
        {"v float64", {cell::kind::bare, "infinity"}, "'infinity' is not a number"},
        {"v float64", {cell::kind::bare, ""}, "'' is not a number"},
        {"v float64", {cell::kind::string, "1.5"}, "'1.5' is not a number"},
        {"v bytes 2", {cell::kind::bare, "abc"}, "expected 4 hex digits, not 3 characters"},
        {"v bytes 2", {cell::kind::bare, "abcg"}, "'abcg' is not hex"},
        {"v char16", {cell::kind::bare, "YN"}, "'YN' is more than one character"},
        {"v char16", {cell::kind::bare, "☺"}, "U+263A is not in code page 437"},
    };
    for (const bad &c : cases) {
        layout l = layout::parse(c.layout);
        std::string r(static_cast<std::size_t>(l.record_size()), '\0');
        auto why = records::encode_field(l.columns()[0], c.c, r.data());
        ASSERT_TRUE(why) << c.layout << " took '" << c.c.text << "'";
        EXPECT_NE(why->find(c.reason), std::string::npos) << c.c.text << " gave: " << *why;
    }
}

TEST(Codec, TakesTheSpecialRealsAndUnsetCharsAsJsonAndCsvGiveThem) {
    layout l = layout::parse("f float32\nd float64\nc chars 4\nch char16");
    // 18 bytes: 4 for f, 8 for d, 4 for c and 2 for ch, so c starts at 12 and ch at 16.
    std::string r(18, '\0');
    // A real column takes the special values from a string cell, though it refuses "1.5" given
    // that way in the table above.
    ASSERT_FALSE(records::encode_field(l.columns()[0], {cell::kind::string, "-inf"}, r.data()));
    ASSERT_FALSE(records::encode_field(l.columns()[1], {cell::kind::bare, "nan"}, r.data()));
    ASSERT_FALSE(records::encode_field(l.columns()[2], {cell::kind::bare, ""}, r.data()));
    ASSERT_FALSE(records::encode_field(l.columns()[3], {cell::kind::bare, ""}, r.data()));
    EXPECT_EQ(text_forms(l, r), "-inf|nan||");
    // Empty text leaves both fields, bytes 12 to 17, all NUL.
    EXPECT_EQ(r.substr(12, 6), std::string(6, '\0'));
}

// Fields that import would not write as they stand are told apart and named.
TEST(Codec, NamesTextWithoutItsNulAndPartlyFilledChars) {
    // t has bytes 0 to 2 and c bytes 3 to 5. In the third case c is X, NUL, Z and counts as whole
    // because its last byte is filled; in the fourth that byte is NUL, so c is named as short.
    layout l = layout::parse("t text 3\nc chars 3");
    struct one {
        std::string bytes;
        std::vector<std::string> irregular;
    } cases[] = {
        {std::string("AB\0XYZ", 6), {}},
        {std::string("\0\0\0\0\0\0", 6), {}},
        {std::string("ABCX\0Z", 6), {"t fills its 3 bytes with no NUL to end it"}},
        {std::string("A\0\0XY\0", 6), {"c holds fewer than 3 characters"}},
    };
    for (const one &c : cases) {
        std::vector<records::value> v;
        // decode_record must return false just when irregular_fields has something to name.
        EXPECT_EQ(records::decode_record(l, c.bytes, v), c.irregular.empty()) << c.bytes;
        EXPECT_EQ(records::irregular_fields(l, c.bytes), c.irregular) << c.bytes;
    }
}

} // namespace
