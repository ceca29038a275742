// The program's own routines in this process: field entry and the message line on the memory
// console, the number conversions, the course record's file image and the password check.
#include "console/console.h"
#include "console/testing.h"
#include "support/screen_text.h"
#include "vorndemo/convert.h"
#include "vorndemo/courserec.h"
#include "vorndemo/demo.h"
#include "vorndemo/password.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

// Takes a snapshot, so it must be called again after further output. Its rows count from 1 as
// gotoxy's do, unlike the 0-based row() used on whole program runs.
testing_support::ScreenText shown() {
    return testing_support::ScreenText(console::screen().to_string());
}

class DemoConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        console::use_memory();
        console::clrscr();
    }
};

// One entry: the buffer's start value, the field width, the keys fed and what must come of them.
// returned is the key that ended the entry, 0x0D for Enter or 0x1B for Esc.
struct EntryCase {
    const char *name;
    std::string start;
    int count;
    std::string keys;
    std::string result;
    int returned;
    int bells;
    std::string shown; // row 1 as left on the screen
};

void PrintTo(const EntryCase &tc, std::ostream *os) {
    *os << tc.name;
}

class DemoFieldEntry : public DemoConsole, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DemoFieldEntry, EditsTheBufferAsTheKeysSay) {
    const auto &tc = GetParam();
    // The copy below brings no terminator; the zeros put here end the text, so a start value must
    // stay shorter than 40 bytes.
    char buf[40] = {};
    std::memcpy(buf, tc.start.data(), tc.start.size());
    console::feed_keys(tc.keys);
    // Bells are compared as a difference, so rings from earlier cases in the same process do not
    // count.
    int bells_before = console::bell_count();
    EXPECT_EQ(vorndemo::w_enter(buf, tc.count), tc.returned);
    EXPECT_EQ(std::string(buf), tc.result);
    EXPECT_EQ(console::bell_count() - bells_before, tc.bells);
    EXPECT_EQ(shown().row(1), tc.shown);
}

// Scripts with an extended key need the s suffix, because the key begins with a zero byte that
// would end a plain C string. A letter typed first replaces the start value, while a backspace
// first keeps it for editing. In the last case "1234.50" is already longer than the width of 4;
// two backspaces leave "1234.", still five characters, so the 5 is refused with one bell.
INSTANTIATE_TEST_SUITE_P(
    Demo, DemoFieldEntry,
    ::testing::Values(
        EntryCase{"StartValueReplacedByFirstKey", "ABC", 9, "x\r", "X", 0x0D, 0, "X"},
        EntryCase{"BackspaceFirstEditsStartValue", "ABC", 9, "\bd\r", "ABD", 0x0D, 0, "ABD"},
        EntryCase{"EnterKeepsStartValue", "ABC", 9, "\r", "ABC", 0x0D, 0, "ABC"},
        EntryCase{"OneCharacterField", "", 1, "ab\r", "A", 0x0D, 1, "A"},
        EntryCase{"DelEmptiesAndRings", "ABC", 9, "\0S\r"s, "", 0x0D, 1, ""},
        EntryCase{"OtherExtendedKeyReplacesStartValue", "AB", 9, "\0Hz\r"s, "Z", 0x0D, 1, "Z"},
        EntryCase{"BackspaceOnEmptyRings", "", 9, "\b\r", "", 0x0D, 1, ""},
        EntryCase{"ControlAndHighCharactersRefused", "", 9, "\x01q\x7f\xe9\r", "Q", 0x0D, 3, "Q"},
        EntryCase{"EscKeepsWhatWasTyped", "OLD", 9, "new\x1b", "NEW", 0x1B, 0, "NEW"},
        EntryCase{"LongStartValueTakesNoMore", "1234.50", 4, "\b\b5\r", "1234.", 0x0D, 1, "1234."}),
    [](const auto &info) { return std::string(info.param.name); });

// The backspace takes back the e, so S and CRET remain: five characters in the buffer and five
// asterisks, which shows that the erased one left the screen too.
TEST_F(DemoConsole, MaskedEntryShowsAsterisksOnly) {
    char buf[16] = {};
    console::feed_keys("se\bcret\r");
    vorndemo::w_enter(buf, 10, vorndemo::echo::masked);
    EXPECT_STREQ(buf, "SCRET");
    EXPECT_EQ(shown().row(1), "*****");
}

TEST_F(DemoConsole, ErrorShowsOnRow24UntilAKeyThenWipesIt) {
    const char *message = "TWENTY CHARS MESSAGE";
    int bells_before = console::bell_count();
    // With no key fed, the wait for a key throws after the message is drawn and the bell rung,
    // which leaves the message on the row to be checked.
    EXPECT_THROW(vorndemo::error(message), console::keys_exhausted);
    EXPECT_EQ(console::bell_count() - bells_before, 1);
    EXPECT_EQ(shown().row(24), " TWENTY CHARS MESSAGE");

    console::gotoxy(1, 24);
    // Filling the row first makes the extent of the wipe visible: 1 mark, 54 blanks and 25 marks
    // make up the 80 columns, so columns 2 to 55 are cleared, more than the 20 characters of this
    // message.
    console::print("%s", std::string(80, '#').c_str());
    console::feed_keys("k");
    vorndemo::error(message);
    EXPECT_EQ(shown().row(24), "#" + std::string(54, ' ') + std::string(25, '#'));
}

// An extended key is two bytes, zero and a code. Were just the zero taken, the K would be left
// behind and getch would return it instead of x.
TEST_F(DemoConsole, ErrorTakesAnExtendedKeyWhole) {
    console::feed_keys("\0Kx"s);
    vorndemo::error("MSG");
    EXPECT_EQ(console::getch(), 'x');
}

// 70000 - 65536 gives 4464, and 32768 has just the sign bit of 16 set, so it reads as -32768. The
// long run of nines is one less than a multiple of 65536, so its low 16 bits are all ones, which
// is -1.
TEST(DemoConversion, UnitsKeepTheLow16Bits) {
    struct {
        const char *text;
        std::int16_t units;
    } cases[] = {
        {"    3", 3}, {"70000", 4464}, {"-5", -5},        {"  +12abc", 12},
        {"abc", 0},   {"", 0},         {"32768", -32768}, {"99999999999999999999999999999999", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(vorndemo::text_to_units(c.text), c.units) << c.text;
}

// strtod alone would accept INF, NAN and hexadecimal; here the first two give 0 and "0X10" stops
// at the X. An exponent mark without digits is dropped, so "2E" is 2.
TEST(DemoConversion, RealsAreDecimalOnly) {
    struct {
        const char *text;
        double value;
    } cases[] = {{"12.5", 12.5}, {" 0.00", 0.0}, {"-2.25", -2.25}, {".5", 0.5}, {"1E3", 1000},
                 {"2E", 2},      {"9.9X", 9.9},  {"ABC", 0},       {"INF", 0},  {"NAN", 0},
                 {"0X10", 0},    {"-", 0},       {".", 0},         {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(vorndemo::text_to_real(c.text), c.value) << c.text;
    // Infinity can still come from a decimal number too large for a double, though not from the
    // word INF.
    EXPECT_TRUE(std::isinf(vorndemo::text_to_real("9E999")));
}

TEST(CourseRecord, FileImageIsLittleEndianAtFixedOffsets) {
    vorndemo::courserec c{};
    std::strcpy(c.cnum, "C101");
    std::strcpy(c.cname, "INTRO");
    std::strcpy(c.inst, "SMITH");
    c.units = 0x0102;
    c.pucost = 12.5f; // 0x41480000
    std::strcpy(c.note, "NOTE");
    c.comm = 'Y';
    c.wsonly = -2.0f; // 0xC0000000
    c.qrtamt = 1.0f;  // 0x3F800000
    c.qrtwso = 0.5f;  // 0x3F000000
    char image[vorndemo::course_recsize];
    // The filler is neither zero nor a value expected below, so a checked byte that pack failed to
    // write would show.
    std::memset(image, 0x55, sizeof image);
    vorndemo::pack(c, image);
    std::string bytes(image, sizeof image);

    EXPECT_EQ(bytes.substr(0, 10), "C101\0\0\0\0\0\0"s);
    EXPECT_EQ(bytes.substr(10, 6), "INTRO\0"s);
    EXPECT_EQ(bytes.substr(41, 6), "SMITH\0"s);
    // 0x0102 has two different bytes, so a swapped order could not pass: the low byte 02 comes
    // first.
    EXPECT_EQ(bytes.substr(62, 2), "\x02\x01"s);
    EXPECT_EQ(bytes.substr(64, 4), "\0\0\x48\x41"s);
    EXPECT_EQ(bytes.substr(68, 5), "NOTE\0"s);
    EXPECT_EQ(bytes.substr(104, 2), "Y\0"s);
    EXPECT_EQ(bytes.substr(106, 4), "\0\0\0\xC0"s);
    EXPECT_EQ(bytes.substr(110, 4), "\0\0\x80\x3F"s);
    EXPECT_EQ(bytes.substr(114, 4), "\0\0\0\x3F"s);
}

TEST(CourseRecord, RewriteKeepsBytesAfterTerminatorsAndBoundsDamagedText) {
    char image[vorndemo::course_recsize];
    // Letters leave no zero byte anywhere, so no text field ends by accident. Read as the high
    // bytes of a float they never form a NaN, so the amounts can go through unpack and pack bit
    // for bit.
    for (int i = 0; i < vorndemo::course_recsize; ++i)
        image[i] = static_cast<char>('A' + i % 26);
    image[3] = 0; // course number "ABC", followed by old bytes
    vorndemo::courserec c;
    vorndemo::unpack(image, c);
    EXPECT_STREQ(c.cnum, "ABC");
    // The course name has no terminator in its 31 bytes: it ends at its field.
    EXPECT_EQ(std::strlen(c.cname), 30u);

    char again[vorndemo::course_recsize];
    vorndemo::pack(c, again);
    for (int i = 0; i < vorndemo::course_recsize; ++i) {
        // These are the last bytes of the four text fields, which start at 0, 10, 41 and 68. They
        // come back as zero because unpack ends the text inside its field; all others, even the
        // old bytes behind "ABC", must return unchanged.
        bool last_of_text = i == 40 || i == 61 || i == 103 || i == 9;
        EXPECT_EQ(again[i], last_of_text ? 0 : image[i]) << "byte " << i;
    }
}

// An unset or empty setting matches nothing, not even an empty entry. Eight characters are the
// longest setting that works: with nine, even the same text is refused.
TEST(DeletionPassword, ComparedWithoutRegardToCaseAndOnlyWhenSet) {
    struct {
        const char *setting; // nullptr: unset
        const char *typed;
        bool matches;
    } cases[] = {{nullptr, "", false},
                 {nullptr, "X", false},
                 {"", "", false},
                 {"Secret1", "SECRET1", true},
                 {"Secret1", "SECRET", false},
                 {"Secret1", "SECRET12", false},
                 {"abcdefgh", "ABCDEFGH", true},
                 {"abcdefghi", "ABCDEFGHI", false}};
    for (const auto &c : cases) {
        if (c.setting)
            setenv("VORNDEMO_PASSWORD", c.setting, 1);
        else
            unsetenv("VORNDEMO_PASSWORD");
        // The setting is taken over by load_password, so it must be called after each change and
        // before the comparison.
        vorndemo::load_password();
        EXPECT_EQ(vorndemo::password_matches(c.typed), c.matches)
            << (c.setting ? c.setting : "(unset)") << " / " << c.typed;
    }
    // Clears the setting and loads again, so that later tests in this process do not inherit the
    // last case's password.
    unsetenv("VORNDEMO_PASSWORD");
    vorndemo::load_password();
}

} // namespace
