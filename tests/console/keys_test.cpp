// The named keys, the one-value key reader and the case fold.
#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/testing.h"

#include <gtest/gtest.h>

namespace {

namespace key = console::key;

// An extended key is 100h plus the code that follows its 00h byte, so Del, sent as 00h 53h, is
// 0x153. F11 does not continue from F10: f(10) is 0x144 but f(11) is 0x185. A number or character
// without a key gives 0, as f(0), f(13) and alt('!') show, and alt() takes either case, so 'z' and
// 'Z' are both 0x12C.
TEST(KeyNames, AreThePcKeyboardCodes) {
    struct Case {
        int named;
        int code;
    } cases[] = {
        {key::enter, 0x0D},     {key::esc, 0x1B},       {key::backspace, 0x08},
        {key::tab, 0x09},       {key::up, 0x148},       {key::down, 0x150},
        {key::left, 0x14B},     {key::right, 0x14D},    {key::home, 0x147},
        {key::end, 0x14F},      {key::pgup, 0x149},     {key::pgdn, 0x151},
        {key::ins, 0x152},      {key::del, 0x153},      {key::backtab, 0x10F},
        {key::f(1), 0x13B},     {key::f(10), 0x144},    {key::f(11), 0x185},
        {key::f(12), 0x186},    {key::f(0), 0},         {key::f(13), 0},
        {key::alt('q'), 0x110}, {key::alt('p'), 0x119}, {key::alt('a'), 0x11E},
        {key::alt('l'), 0x126}, {key::alt('z'), 0x12C}, {key::alt('m'), 0x132},
        {key::alt('Z'), 0x12C}, {key::alt('1'), 0x178}, {key::alt('9'), 0x180},
        {key::alt('0'), 0x181}, {key::alt('-'), 0x182}, {key::alt('='), 0x183},
        {key::alt('!'), 0},     {key::alt(' '), 0},     {key::alt('\x1b'), 0},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.named, t.code) << std::hex << t.code;
}

TEST(KeyNames, AltGivesEveryLetterItsOwnCode) {
    bool seen[0x100] = {};
    for (char c = 'a'; c <= 'z'; ++c) {
        int k = key::alt(c);
        // Fatal on purpose: second_code(k) is an array index in the next lines and has a meaning
        // just for extended keys.
        ASSERT_TRUE(key::is_extended(k)) << c;
        EXPECT_FALSE(seen[key::second_code(k)]) << c;
        seen[key::second_code(k)] = true;
    }
}

TEST(GetKey, ReadsAnExtendedKeyAsOneValue) {
    console::use_memory();
    // The explicit length keeps the 00h bytes; as a plain C string the input would end after 'a'.
    // A line feed by itself reads as Enter, but the one after 00h stays 0Ah.
    console::feed_keys(std::string("a\0\x53\x1b\n\0\x3b\0\x0a", 10));
    const int expected[] = {'a', key::del, key::esc, key::enter, key::f(1), key::extended(0x0A)};
    for (int k : expected)
        EXPECT_EQ(console::get_key(), k);
    EXPECT_THROW(console::get_key(), console::keys_exhausted);
}

// '@', '[', '`' and '{' lie directly outside the two letter ranges and catch a bound that is off
// by one. -0x7C is the byte 84h seen through a signed char. Del is 0x153, whose low byte is 'S',
// so a fold that looked at the low byte alone would change it.
TEST(CaseFold, ChangesOnlyTheLettersAToZ) {
    struct Case {
        int key, lower, upper;
    } cases[] = {
        {'A', 'a', 'A'},
        {'Z', 'z', 'Z'},
        {'a', 'a', 'A'},
        {'z', 'z', 'Z'},
        {'@', '@', '@'},
        {'[', '[', '['},
        {'`', '`', '`'},
        {'{', '{', '{'},
        {'5', '5', '5'},
        {0x84, 0x84, 0x84},
        {0x8E, 0x8E, 0x8E},
        {-0x7C, -0x7C, -0x7C},
        {key::alt('a'), key::alt('a'), key::alt('a')},
        {key::del, key::del, key::del},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(console::lower_key(t.key), t.lower) << t.key;
        EXPECT_EQ(console::upper_key(t.key), t.upper) << t.key;
    }
    char text[] = "Az\x84 m-9{";
    console::to_capitals(text);
    EXPECT_STREQ(text, "AZ\x84 M-9{");
}

} // namespace
