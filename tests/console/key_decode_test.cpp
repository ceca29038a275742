// Terminal bytes to DOS key codes, with the time of their arrival on a fake clock.
#include "console/key_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using console::detail::dos_key_for_char;
using console::detail::escape_delay_ms;
using console::detail::KeyDecoder;

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t delay = 25 * ms;

std::string ext(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}

// The keys of bytes that all arrived at once, once the escape delay is long past.
std::string keys_of(const std::string &bytes) {
    KeyDecoder d(delay, true);
    d.feed(bytes, 0);
    return d.take(1000 * ms);
}

TEST(Keys, CharactersBecomeOneByte) {
    struct Case {
        char32_t ch;
        std::string dos;
    } cases[] = {
        {U'a', "a"},    {U'\n', "\r"},  {U'\r', "\r"},     {0x7F, "\b"},   {0x08, "\b"},
        {U'\t', "\t"},  {0x1B, "\x1b"}, {0x00, ext(0x03)}, {U'é', "\x82"}, {U'£', "\x9C"},
        {U'ß', "\xE1"}, {U'☺', ""},     {U'€', ""},
    };
    for (const auto &t : cases)
        EXPECT_EQ(dos_key_for_char(t.ch), t.dos) << static_cast<unsigned>(t.ch);
}

TEST(Keys, SequencesBecomeDosKeys) {
    struct Case {
        const char *bytes;
        std::string dos;
    } cases[] = {
        {"\x1b[A", ext(0x48)},
        {"\x1bOD", ext(0x4B)},
        {"\x1b[3~", ext(0x53)},
        {"\x1b[5~", ext(0x49)},
        {"\x1b[H", ext(0x47)},
        {"\x1bOF", ext(0x4F)},
        {"\x1b[7~", ext(0x47)},
        {"\x1bOQ", ext(0x3C)},
        {"\x1b[15~", ext(0x3F)},
        {"\x1b[17~", ext(0x40)},
        {"\x1b[24~", ext(0x86)},
        {"\x1b[[A", ext(0x3B)}, // F1 of the Linux console
        {"\x1b[[E", ext(0x3F)},
        {"\x1b[Z", ext(0x0F)},
        {"\x1b[99~", ""},   // unknown: dropped whole
        {"\x1b[?1;2c", ""}, // a private form: dropped whole
        {"\x1b[<0;3;4M", ""},
        // xterm's modified keys: the PC keyboard's Shift, Ctrl and Alt forms.
        {"\x1b[1;2P", ext(0x54)},  // Shift+F1
        {"\x1bO2P", ext(0x54)},    // Shift+F1 in the older form
        {"\x1b[1;5P", ext(0x5E)},  // Ctrl+F1
        {"\x1b[1;3S", ext(0x6B)},  // Alt+F4
        {"\x1b[15;2~", ext(0x58)}, // Shift+F5
        {"\x1b[21;5~", ext(0x67)}, // Ctrl+F10
        {"\x1b[23;2~", ext(0x87)}, // Shift+F11
        {"\x1b[24;3~", ext(0x8C)}, // Alt+F12
        {"\x1b[1;5A", ext(0x8D)},  // Ctrl+Up
        {"\x1b[1;5C", ext(0x74)},  // Ctrl+Right
        {"\x1b[1;3B", ext(0xA0)},  // Alt+Down
        {"\x1b[1;7D", ext(0x9B)},  // Ctrl+Alt+Left: Alt goes first
        {"\x1b[1;2A", ext(0x48)},  // Shift+Up is Up
        {"\x1b[1;9H", ext(0x97)},  // Meta+Home as Alt
        {"\x1b[5;5~", ext(0x84)},  // Ctrl+PgUp
        {"\x1b[3;5~", ext(0x93)},  // Ctrl+Del
        {"\x1b[2;3~", ext(0xA2)},  // Alt+Ins
        {"\x1b\x1b[A", ext(0x98)}, // Alt+Up as Esc before the key
        // The keypad in application mode: its characters.
        {"\x1bOp\x1bOq\x1bOy\x1bOj\x1bOk\x1bOm\x1bOn\x1bOo\x1bOM", "019*+-./\r"},
        // Alt with a key.
        {"\x1bx", ext(0x2D)},
        {"\x1bX", ext(0x2D)},
        {"\0334", ext(0x7B)},
        {"\0330", ext(0x81)},
        {"\x1b=", ext(0x83)},
        {"\x1bO", ext(0x18)}, // Alt+O, not the start of a sequence
        {"\x1b ", " "},       // Alt+Space is a space
        {"\x1b.", ""},        // no code: no key
        {"\x1b\r", ""},
        {"\x1b\x1b", "\x1b\x1b"},          // Esc pressed twice
        {"\x1b\x1bq", "\x1b" + ext(0x10)}, // Esc, then Alt+Q
        {"\x1b[A\x1b[B", ext(0x48) + ext(0x50)},
        {"\x1b[Aq", ext(0x48) + "q"},
        {"\x1b[12", "12"},            // cut short: Alt+[ (no key), then the bytes as typed
        {"a\303\251\377b", "a\202b"}, // UTF-8; a byte that is not UTF-8 is dropped
    };
    for (const auto &t : cases)
        EXPECT_EQ(keys_of(t.bytes), t.dos) << testing::PrintToString(std::string(t.bytes));
}

// Bytes within the escape delay of an Esc are one key with it; an Esc with nothing after it
// within the delay is the Esc key, however late the next byte is read.
TEST(Keys, AnEscIsTimedByTheArrivalOfTheBytesAfterIt) {
    struct Arrival {
        const char *bytes;
        std::int64_t at;
    };
    struct Case {
        const char *name;
        std::vector<Arrival> arrivals;
        std::int64_t now;
        std::string keys;
        std::int64_t deadline; // after take(now)
    } cases[] = {
        {"Esc alone, within the delay", {{"\x1b", 0}}, 24 * ms, "", delay},
        {"Esc alone, after the delay", {{"\x1b", 0}}, delay, "\x1b", -1},
        {"Esc, then a key typed", {{"\x1b", 0}, {"2", 120 * ms}}, 130 * ms, "\0332", -1},
        {"typed ahead, read much later", {{"\x1b", 0}, {"2", 90 * ms}}, 5000 * ms, "\0332", -1},
        {"Esc, then a key typed, read before the key", {{"\x1b", 0}}, 30 * ms, "\x1b", -1},
        {"Alt with a key", {{"\0332", 0}}, 0, ext(0x79), -1},
        {"Alt with a key, in two reads", {{"\x1b", 0}, {"2", 3 * ms}}, 3 * ms, ext(0x79), -1},
        {"a sequence in two reads", {{"\x1b[1;", 0}, {"5A", 8 * ms}}, 8 * ms, ext(0x8D), -1},
        {"a sequence begun, waiting", {{"\x1b[1;", 10 * ms}}, 20 * ms, "", 35 * ms},
        {"a sequence cut short by the delay", {{"\x1b[", 0}, {"A", 40 * ms}}, 40 * ms, "A", -1},
        {"two Esc presses", {{"\x1b", 0}, {"\x1b", 100 * ms}}, 200 * ms, "\x1b\x1b", -1},
        {"keys before an Esc", {{"ab\x1b", 0}}, 10 * ms, "ab", delay},
        {"UTF-8 in two reads", {{"\xc3", 0}, {"\xa9", 1 * ms}}, 1 * ms, "\x82", -1},
        {"UTF-8 cut short, waiting", {{"\xc3", 0}}, 1 * ms, "", delay},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        KeyDecoder d(delay, true);
        for (const auto &a : t.arrivals)
            d.feed(a.bytes, a.at);
        EXPECT_EQ(d.take(t.now), t.keys);
        EXPECT_EQ(d.deadline(), t.deadline);
    }
}

TEST(Keys, AWaitingEscIsDecidedByTheNextByteOrTheDelay) {
    KeyDecoder d(delay, true);
    d.feed("\x1b", 0);
    EXPECT_EQ(d.take(10 * ms), "");
    d.feed("[", 12 * ms);
    EXPECT_EQ(d.take(12 * ms), "");
    d.feed("B", 14 * ms);
    EXPECT_EQ(d.take(14 * ms), ext(0x50));
    d.feed("\x1b", 100 * ms);
    EXPECT_EQ(d.take(110 * ms), "");
    EXPECT_EQ(d.take(125 * ms), "\x1b");
}

TEST(Keys, WithoutUtf8EachByteIsACharacter) {
    KeyDecoder d(delay, false);
    d.feed("\xe9\xa3", 0);
    EXPECT_EQ(d.take(0), "\x82\x9C");
}

TEST(Keys, TheEscapeDelayComesFromItsSetting) {
    struct Case {
        const char *setting;
        int ms;
    } cases[] = {
        {nullptr, 25}, {"", 25},   {"10", 10},  {"0", 0},     {"1000", 1000},
        {"1001", 25},  {"-5", 25}, {"abc", 25}, {"10ms", 25}, {" 10", 25},
    };
    for (const auto &t : cases)
        EXPECT_EQ(escape_delay_ms(t.setting), t.ms) << (t.setting ? t.setting : "unset");
}

// A delay of 0 still takes the bytes of one read together.
TEST(Keys, NoEscapeDelayStillJoinsOneRead) {
    KeyDecoder d(0, true);
    d.feed("\x1b[A\x1b", 0);
    EXPECT_EQ(d.take(0), ext(0x48) + "\x1b");
}

} // namespace
