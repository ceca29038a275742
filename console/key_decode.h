// Terminal keys turned into the codes a DOS program reads: plain keys as one byte, extended
// keys as 00h followed by the scan code. The decoder is pure: bytes go in with the time they
// arrived, keys come out once the time says what they are, so that a fake clock can test it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace console::detail {

// The wait for the rest of an escape sequence, in milliseconds: the setting (VORN_ESCDELAY)
// when it is a whole number from 0 to 1000, else 25. Terminals send a sequence in one write,
// so a few milliseconds are enough; no person types two keys within 25.
int escape_delay_ms(const char *setting);

// A character from the terminal (ASCII, or Unicode that code page 437 can show); "" if none.
std::string dos_key_for_char(char32_t ch);

class KeyDecoder {
  public:
    // Times are nanoseconds of one monotonic clock. With `utf8` the bytes from 80h up are
    // UTF-8; otherwise each is one character of that code.
    KeyDecoder(std::int64_t escape_delay_ns, bool utf8);

    // Bytes that arrived at `when`, in the order of their arrival.
    void feed(std::string_view bytes, std::int64_t when);

    // The keys of all that `now` decides. Bytes that arrived within the escape delay after an
    // Esc are one key with it: a cursor or function key (xterm's modified forms as the Shift,
    // Ctrl and Alt keys of the PC keyboard; unknown sequences are dropped), a keypad key in
    // application mode as its character, or Alt with a key (no key where the PC keyboard has
    // no code for it). An Esc with nothing within the delay is the Esc key.
    std::string take(std::int64_t now);

    // When take() can decide more without further bytes; -1 when only bytes can.
    std::int64_t deadline() const;

  private:
    struct Byte {
        unsigned char c;
        std::int64_t when;
    };

    std::string take_escape(std::int64_t now, bool &wait);
    std::string take_character(std::int64_t now, bool &wait);

    std::int64_t delay_;
    bool utf8_;
    std::deque<Byte> pending_;
};

} // namespace console::detail
