#include "console/key_decode.h"

#include "console/cp437.h"
#include "console/keys.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace console::detail {

namespace {

constexpr int default_escape_delay_ms = 25;
constexpr int max_escape_delay_ms = 1000;

// A key of console/keys.h as getch() delivers it: one byte, or 00h and the second code; "" for
// no key (0).
std::string dos_bytes(int k) {
    if (k == 0) return {};
    if (!key::is_extended(k)) return std::string(1, static_cast<char>(k));
    return std::string{static_cast<char>(key::extended_prefix),
                       static_cast<char>(key::second_code(k))};
}

// The second codes a key gives alone and with Shift, Ctrl and Alt on the PC keyboard. Shift
// leaves the cursor keys and the keys above them as they are.
struct Variants {
    int plain, shift, ctrl, alt;
};
constexpr Variants variants[] = {
    {0x47, 0x47, 0x77, 0x97}, // Home
    {0x48, 0x48, 0x8D, 0x98}, // Up
    {0x49, 0x49, 0x84, 0x99}, // PgUp
    {0x4B, 0x4B, 0x73, 0x9B}, // Left
    {0x4D, 0x4D, 0x74, 0x9D}, // Right
    {0x4F, 0x4F, 0x75, 0x9F}, // End
    {0x50, 0x50, 0x91, 0xA0}, // Down
    {0x51, 0x51, 0x76, 0xA1}, // PgDn
    {0x52, 0x52, 0x92, 0xA2}, // Ins
    {0x53, 0x53, 0x93, 0xA3}, // Del
    {0x85, 0x87, 0x89, 0x8B}, // F11
    {0x86, 0x88, 0x8A, 0x8C}, // F12
};

// The bits of xterm's modifier parameter, less one, beside Shift's (1), which is what is left.
constexpr int alt_bit = 2, ctrl_bit = 4, meta_bit = 8;

// Extended key `k` with xterm's modifier parameter (1 or 0: none); 0 where the PC keyboard has
// no such key. Alt goes before Ctrl and Ctrl before Shift, as on the PC keyboard.
int with_modifiers(int k, int param) {
    if (param <= 1 || !key::is_extended(k)) return k;
    const int bits = param - 1, code = key::second_code(k);
    Variants v{};
    if (code >= 0x3B && code <= 0x44) {
        const int i = code - 0x3B; // F1 to F10
        v = {code, 0x54 + i, 0x5E + i, 0x68 + i};
    } else {
        for (const auto &each : variants)
            if (each.plain == code) v = each;
        if (v.plain == 0) return 0;
    }
    const int second = bits & (alt_bit | meta_bit) ? v.alt : bits & ctrl_bit ? v.ctrl : v.shift;
    return key::extended(second);
}

// The number in "[<n>~" sequences of VT-style terminals.
int tilde_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return key::home;
    case 2:
        return key::ins;
    case 3:
        return key::del;
    case 4:
    case 8:
        return key::end;
    case 5:
        return key::pgup;
    case 6:
        return key::pgdn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return key::f(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return key::f(n - 11);
    case 23:
    case 24:
        return key::f(n - 12);
    default:
        return 0;
    }
}

// The final letter of "[A", "OA", "[1;5A" and the like.
int letter_key(unsigned char c) {
    switch (c) {
    case 'A':
        return key::up;
    case 'B':
        return key::down;
    case 'C':
        return key::right;
    case 'D':
        return key::left;
    case 'H':
        return key::home;
    case 'F':
        return key::end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return key::f(c - 'P' + 1);
    default:
        return 0;
    }
}

// "O" and a letter: the keypad in application mode gives its characters, as the PC keypad
// with Num Lock on does.
int ss3_key(unsigned char c) {
    if (c >= 'p' && c <= 'y') return '0' + (c - 'p');
    switch (c) {
    case 'j':
        return '*';
    case 'k':
        return '+';
    case 'l':
        return ',';
    case 'm':
        return '-';
    case 'n':
        return '.';
    case 'o':
        return '/';
    case 'X':
        return '=';
    case 'M':
        return key::enter;
    default:
        return letter_key(c);
    }
}

struct Sequence {
    enum { none, incomplete, whole } kind = none;
    int key = 0; // 0: a sequence of no key, dropped whole
    std::size_t used = 0;
};

// The sequence at the front of `s` (the bytes after an Esc).
Sequence parse_sequence(std::string_view s) {
    if (s.empty()) return {Sequence::incomplete};
    if (s[0] == 'O') { // with a modifier parameter in some terminals: "O2P" is Shift+F1
        std::size_t i = 1;
        int param = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            if (param < 1000) param = param * 10 + (s[i] - '0');
        if (i == s.size()) return {Sequence::incomplete};
        const auto f = static_cast<unsigned char>(s[i]);
        if (f < 0x40 || f > 0x7E) return {};
        return {Sequence::whole, with_modifiers(ss3_key(f), param), i + 1};
    }
    if (s[0] != '[') return {};
    if (s.size() >= 2 && s[1] == '[') { // F1 to F5 of the Linux console
        if (s.size() < 3) return {Sequence::incomplete};
        return {Sequence::whole, s[2] >= 'A' && s[2] <= 'E' ? key::f(s[2] - 'A' + 1) : 0, 3};
    }
    int params[2] = {0, 0};
    std::size_t n = 0, i = 1;
    bool private_form = false; // a private marker or intermediate bytes: no key of ours
    for (; i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F; ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            if (n < 2 && params[n] < 1000) params[n] = params[n] * 10 + (s[i] - '0');
        } else if (s[i] == ';') {
            ++n;
        } else {
            private_form = true;
        }
    }
    for (; i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F; ++i)
        private_form = true;
    if (i == s.size()) return {Sequence::incomplete};
    const auto f = static_cast<unsigned char>(s[i]);
    if (f < 0x40 || f > 0x7E) return {};
    if (private_form) return {Sequence::whole, 0, i + 1};
    const int k = f == '~' ? tilde_key(params[0]) : f == 'Z' ? key::backtab : letter_key(f);
    return {Sequence::whole, k ? with_modifiers(k, params[1]) : 0, i + 1};
}

// Alt with a key: an extended key's Alt form, Alt with a letter, digit, '-' or '=', Alt+Space
// as a space; "" where the PC keyboard has no code.
std::string alt_of(const std::string &keys) {
    if (keys.size() == 2 && keys[0] == key::extended_prefix) {
        const int k = key::extended(static_cast<unsigned char>(keys[1]));
        const int alt = with_modifiers(k, 1 + alt_bit);
        return alt != k ? dos_bytes(alt) : std::string{};
    }
    if (keys.size() != 1) return {};
    if (keys[0] == ' ') return " ";
    return dos_bytes(key::alt(keys[0]));
}

// The keys of an Esc followed by `burst`, the bytes that came within the escape delay; `used`
// of them belong to it. `wait` when more bytes may still complete it.
std::string escape_keys(std::string_view burst, bool more_may_come, std::size_t &used, bool &wait) {
    used = 0;
    if (burst.empty()) {
        wait = more_may_come;
        return dos_bytes(key::esc);
    }
    const Sequence seq = parse_sequence(burst);
    if (seq.kind == Sequence::incomplete && more_may_come) {
        wait = true;
        return {};
    }
    if (seq.kind == Sequence::whole) {
        used = seq.used;
        return dos_bytes(seq.key);
    }
    // An Esc that begins a key of its own: Alt with that key. Any other Esc after an Esc is the
    // key pressed twice, as key scripts and a fast key repeat send it.
    if (burst[0] == key::esc) {
        const Sequence inner = parse_sequence(burst.substr(1));
        if (inner.kind == Sequence::incomplete && more_may_come) {
            wait = true;
            return {};
        }
        if (inner.kind != Sequence::whole) return dos_bytes(key::esc);
        used = 1 + inner.used;
        return alt_of(dos_bytes(inner.key));
    }
    used = 1;
    return alt_of(dos_key_for_char(static_cast<unsigned char>(burst[0])));
}

} // namespace

int escape_delay_ms(const char *setting) {
    if (setting == nullptr || *setting == '\0') return default_escape_delay_ms;
    int ms = -1;
    const char *end = setting + std::strlen(setting);
    const auto [stop, failure] = std::from_chars(setting, end, ms);
    if (failure != std::errc{} || stop != end || ms < 0 || ms > max_escape_delay_ms)
        return default_escape_delay_ms;
    return ms;
}

std::string dos_key_for_char(char32_t ch) {
    switch (ch) {
    case 0:
        return dos_bytes(key::ctrl_at); // Ctrl-@, as the PC keyboard reports it
    case U'\n':
    case U'\r':
        return dos_bytes(key::enter);
    case 0x7F:
    case 0x08:
        return dos_bytes(key::backspace);
    default:
        break;
    }
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    int c = unicode_to_cp437(ch);
    if (c < 0) return {};
    return std::string(1, static_cast<char>(c));
}

KeyDecoder::KeyDecoder(std::int64_t escape_delay_ns, bool utf8)
    : delay_(escape_delay_ns), utf8_(utf8) {}

void KeyDecoder::feed(std::string_view bytes, std::int64_t when) {
    for (char c : bytes)
        pending_.push_back({static_cast<unsigned char>(c), when});
}

std::int64_t KeyDecoder::deadline() const {
    return pending_.empty() ? -1 : pending_.front().when + delay_;
}

std::string KeyDecoder::take(std::int64_t now) {
    std::string out;
    bool wait = false;
    while (!pending_.empty() && !wait)
        out += pending_.front().c == key::esc ? take_escape(now, wait) : take_character(now, wait);
    return out;
}

std::string KeyDecoder::take_escape(std::int64_t now, bool &wait) {
    const std::int64_t start = pending_.front().when;
    std::string burst;
    for (std::size_t i = 1; i < pending_.size() && pending_[i].when - start <= delay_; ++i)
        burst += static_cast<char>(pending_[i].c);
    std::size_t used = 0;
    std::string keys = escape_keys(burst, now - start < delay_, used, wait);
    if (wait) return {};
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(1 + used));
    return keys;
}

std::string KeyDecoder::take_character(std::int64_t now, bool &wait) {
    const Byte lead = pending_.front();
    const unsigned char c = lead.c;
    if (!utf8_ || c < 0x80) {
        pending_.pop_front();
        return dos_key_for_char(c);
    }
    const std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                            : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4
                                                     : 0;
    if (len == 0) {
        pending_.pop_front();
        return {};
    }
    char32_t ch = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if (i == pending_.size() && now - lead.when < delay_) {
            wait = true;
            return {};
        }
        // Cut short or not UTF-8: the lead byte goes, the rest is read anew.
        if (i == pending_.size() || (pending_[i].c & 0xC0) != 0x80) {
            pending_.pop_front();
            return {};
        }
        ch = ch << 6 | (pending_[i].c & 0x3F);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len));
    return dos_key_for_char(ch);
}

} // namespace console::detail
