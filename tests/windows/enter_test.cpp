// Field entry: key rules, starting values, numeric sets, the block cursor.
#include "window_fixture.h"

#include <cstring>
#include <memory>
#include <ostream>

namespace window_tests {
namespace {

using namespace windows;

// An extended key is two bytes, a zero and then a scan code. The length 2 has to be given, since a
// plain C string would end at the zero and come out empty.
const std::string del("\0\x53", 2);
const std::string up_arrow("\0\x48", 2);
const std::string alt_x("\0\x2D", 2);

// One call of w_enter. A negative count means a numeric field of that many characters, so -3 takes
// three; `bells` counts the keys it refuses or answers with a ring.
struct EntryCase {
    const char *name;
    std::int16_t count;
    const char *start; // nullptr: the field starts empty
    std::string keys;
    std::int16_t result;
    const char *stored;
    int bells;
    const char *shown; // the field's cells after the entry, trailing blanks included
};

void PrintTo(const EntryCase &k, std::ostream *os) {
    *os << k.name;
}

// The field starts at window row 2, column 3 (absolute 7, 13) of a window 5-15 x 10-70.
class Entry : public WindowTest, public ::testing::WithParamInterface<EntryCase> {
  protected:
    // The base set-up comes first, because w_add needs an initialised screen.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(w_add(5, 15, 10, 70, 1, 7, 0, "ENTRY"), 1);
        w_pc(2, 3);
    }
};

TEST_P(Entry, KeyRules) {
    const EntryCase &k = GetParam();
    // Old text in the buffer shows that with a third argument of 0 w_enter ignores it: CountZero
    // must store "".
    char buf[64] = "left over";
    if (k.start != nullptr) std::strcpy(buf, k.start);
    console::feed_keys(k.keys);
    // The bell count runs on from earlier calls, so only the difference belongs to this entry.
    const int bells = console::bell_count();
    EXPECT_EQ(w_enter(buf, k.count, k.start != nullptr ? 1 : 0), k.result);
    EXPECT_STREQ(buf, k.stored);
    EXPECT_EQ(console::bell_count() - bells, k.bells);
    // The last column is inclusive: five expected cells run from 13 to 17.
    EXPECT_EQ(shown().cells(7, 13, 12 + static_cast<int>(std::strlen(k.shown))), k.shown);
    EXPECT_EQ(w_row, 7);
    EXPECT_EQ(w_col, 13 + static_cast<int>(std::strlen(k.stored)));
    EXPECT_EQ(w_upcase, 0);
}

// In "1234" with count -3 the 4 rings and is dropped. The first printable key replaces an
// untouched starting value, so "250" then 7 gives "7", while a backspace edits it to "25". Del
// empties the field with a bell at any point; another extended key does so only to an untouched
// starting value, and otherwise leaves the typed text alone.
INSTANTIATE_TEST_SUITE_P(
    Fields, Entry,
    ::testing::Values(
        EntryCase{"NumericFieldFull", -3, nullptr, "1234\r", 0x0D, "123", 1, "123  "},
        EntryCase{"NumericRefusesLetters", -5, nullptr, "A-1.x\r", 0x0D, "-1.", 2, "-1.  "},
        EntryCase{"TextTakesPrintables", 10, nullptr, "a B~\r", 0x0D, "a B~", 0, "a B~ "},
        EntryCase{"ControlAndHighKeysRefused", 10, nullptr, "\t\x7F\xE1\x01q\r", 0x0D, "q", 4,
                  "q  "},
        EntryCase{"StartValueReplaced", -7, "250", "7\r", 0x0D, "7", 0, "7   "},
        EntryCase{"StartValueEditedAfterBackspace", -7, "250", "\b\r", 0x0D, "25", 0, "25  "},
        EntryCase{"StartValueKeptOnEnter", 7, "250", "\r", 0x0D, "250", 0, "250 "},
        EntryCase{"ExtendedKeyErasesStartValue", 7, "250", up_arrow + "\r", 0x0D, "", 1, "    "},
        EntryCase{"AltKeyRefusedWithABell", 10, nullptr, "ab" + alt_x + "c\r", 0x0D, "abc", 1,
                  "abc "},
        EntryCase{"DelEmptiesField", 10, nullptr, "abcde" + del + "\r", 0x0D, "", 1, "      "},
        EntryCase{"DelThenTyping", 10, "old", del + "ne\r", 0x0D, "ne", 1, "ne   "},
        EntryCase{"EscKeepsTypedText", 10, "xyz", "AB\x1b", 0x1B, "AB", 0, "AB   "},
        EntryCase{"EscOnUntouchedStartValue", 10, "xyz", "\x1b", 0x1B, "xyz", 0, "xyz "},
        EntryCase{"BackspaceInEmptyField", 5, nullptr, "\b\bok\b\r", 0x0D, "o", 2, "o   "},
        EntryCase{"CountZero", 0, nullptr, "ab\r", 0x0D, "", 2, "   "},
        // A starting value longer than the field may shrink but never grow past its buffer.
        EntryCase{"LongStartValueKept", 3, "ABCDEFGH", "\r", 0x0D, "ABCDEFGH", 0, "ABCDEFGH "},
        EntryCase{"LongStartValueNeverGrows", 3, "ABCDEFGH", "\bxy\r", 0x0D, "ABCDEFG", 2,
                  "ABCDEFG  "},
        EntryCase{"LongStartValueReplaced", 3, "ABCDEFGH", "xyz!\r", 0x0D, "xyz", 1, "xyz      "}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

// The heap block holds exactly eight letters and the terminator. Two backspaces leave six letters,
// still over the count of 3, so x, y and z are all refused.
TEST_F(WindowTest, LongStartValueStaysInsideItsBuffer) {
    const char start[] = "ABCDEFGH";
    auto buf = std::make_unique<char[]>(sizeof start);
    std::memcpy(buf.get(), start, sizeof start);
    console::feed_keys("\b\bxyz\r");
    EXPECT_EQ(w_enter(buf.get(), 3, 1), 0x0D);
    EXPECT_STREQ(buf.get(), "ABCDEF");
}

// w_enter clears w_upcase itself, so the second call stores its letters as typed.
TEST_F(WindowTest, UpperCaseForOneCallOnly) {
    char buf[16];
    w_upcase = 1;
    console::feed_keys("abc1\r");
    w_enter(buf, 10, 0);
    EXPECT_STREQ(buf, "ABC1");
    EXPECT_EQ(w_upcase, 0);
    console::feed_keys("abc\r");
    w_enter(buf, 10, 0);
    EXPECT_STREQ(buf, "abc");
}

// w_hex must be set before w_init, which picks the character set. Both cases of F and X pass; g
// and z ring.
TEST_F(WindowTest, HexadecimalSetWhenChosenAtInit) {
    w_hex = 1;
    w_init(7, 0);
    char buf[16];
    console::feed_keys("fFxXgz9\r");
    const int bells = console::bell_count();
    w_enter(buf, -10, 0);
    EXPECT_STREQ(buf, "fFxX9");
    EXPECT_EQ(console::bell_count() - bells, 2);
}

// A 15-character field from column 65 of a window whose last usable column is 79.
class WrappingField : public WindowTest {
  protected:
    // The border leaves rows 3-24 and columns 2-79 usable, so window position 4, 64 is screen row
    // 6, column 65. Fifteen cells end exactly at column 79.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(w_add(2, 25, 1, 80, 2, 3, 0, "FILE RESIZE"), 1);
        w_pc(4, 64);
    }
    // Fifteen characters and the terminator.
    char buf[16] = "";
};

// With no Enter the script runs out inside w_enter, and the exception leaves the screen as it was
// in mid-entry. P is the sixteenth key and rings; the block cursor waits at the start of the next
// row.
TEST_F(WrappingField, BlockCursorWrapsAndFullFieldRings) {
    console::feed_keys("ABCDEFGHIJKLMNOP");
    const int bells = console::bell_count();
    EXPECT_THROW(w_enter(buf, 15, 0), console::keys_exhausted);
    EXPECT_EQ(shown().cells(6, 65, 79), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(ch(7, 2), 0xDB);
    EXPECT_EQ(at(7, 2), 0x03);
    EXPECT_EQ(console::bell_count() - bells, 1);
}

// The two backspaces go from row 7 back to columns 79 and 78 of row 6. Y and Z refill them, and
// Enter wipes the block from row 7.
TEST_F(WrappingField, BackspaceFollowsTheFieldBackAcrossRows) {
    console::feed_keys("ABCDEFGHIJKLMNO\b\bYZ\r");
    EXPECT_EQ(w_enter(buf, 15, 0), 0x0D);
    EXPECT_STREQ(buf, "ABCDEFGHIJKLMYZ");
    EXPECT_EQ(shown().cells(6, 78, 79), "YZ");
    EXPECT_EQ(ch(7, 2), ' ');
    expect_cursor(7, 2);
}

// An empty script throws at the first wait, when the starting value and the block after it are
// already drawn.
TEST_F(WrappingField, BlockCursorShowsWhileWaiting) {
    std::strcpy(buf, "42");
    console::feed_keys("");
    EXPECT_THROW(w_enter(buf, -3, 1), console::keys_exhausted);
    EXPECT_EQ(shown().cells(6, 65, 67), "42█");
}

} // namespace
} // namespace window_tests
