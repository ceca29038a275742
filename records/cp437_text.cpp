/*
 * Converts text between code page 437 and UTF-8. Bytes below 0x80, NUL and control codes included,
 * pass unchanged both ways, so only the upper 128 characters need tables. Each table is built on
 * first use from the same console function, one indexed by byte for output and one sorted by code
 * point for searching. Conversion to the code page stops with a reason at malformed UTF-8 or a
 * character it lacks, and never substitutes.
 */
#include "records/cp437_text.h"

#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace records {

namespace {

// The upper half of the code page as UTF-8, made once from the console's table.
const std::array<std::string, 128> &upper_half_utf8() {
    static const std::array<std::string, 128> table = [] {
        std::array<std::string, 128> t;
        for (int c = 0x80; c < 0x100; ++c)
            console::append_utf8(t[c - 0x80],
                                 console::cp437_to_unicode(static_cast<std::uint8_t>(c)));
        return t;
    }();
    return table;
}

// (code point, byte) for the upper half, sorted by code point.
const std::array<std::pair<char32_t, std::uint8_t>, 128> &upper_half_by_code_point() {
    static const auto table = [] {
        std::array<std::pair<char32_t, std::uint8_t>, 128> t;
        for (int c = 0x80; c < 0x100; ++c)
            t[c - 0x80] = {console::cp437_to_unicode(static_cast<std::uint8_t>(c)),
                           static_cast<std::uint8_t>(c)};
        // Pairs compare by code point first, the order that the binary search in utf8_to_cp437
        // depends on.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// Decodes one UTF-8 sequence at s[i], advancing i; -1 for a malformed one (overlong forms,
// surrogates and values past U+10FFFF included).
long decode_utf8(std::string_view s, std::size_t &i) {
    // The caller must ensure that i is inside the string.
    auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra;
    long u;
    long least;
    if ((b & 0xE0) == 0xC0) {
        // `least` is the smallest value that needs this length. C3 A9 gives 3, then 0xE9, and
        // passes; C0 80 gives 0, below 0x80, and is refused as overlong.
        extra = 1, u = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, u = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, u = b & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return -1;
        auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) return -1;
        u = (u << 6) | (c & 0x3F);
        ++i;
    }
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return -1;
    return u;
}

} // namespace

void append_cp437_as_utf8(std::string &out, std::string_view cp437) {
    const auto &upper = upper_half_utf8();
    for (std::size_t i = 0; i < cp437.size();) {
        // Runs of ASCII go in whole.
        std::size_t end = i;
        while (end < cp437.size() && static_cast<unsigned char>(cp437[end]) < 0x80)
            ++end;
        out.append(cp437.data() + i, end - i);
        if (end == cp437.size()) return;
        // The table starts at byte 0x80, so byte 0x82 takes entry 2, an é.
        out += upper[static_cast<unsigned char>(cp437[end]) - 0x80];
        i = end + 1;
    }
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8, std::string &why) {
    const auto &upper = upper_half_by_code_point();
    std::string out;
    // Each UTF-8 sequence becomes one byte, so the result is never longer than the input.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        long u = decode_utf8(utf8, i);
        if (u < 0) {
            why = "not valid UTF-8";
            return std::nullopt;
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
            continue;
        }
        // Byte 0 sorts before every byte in the table, so the search lands on the entry of this
        // code point if there is one, and otherwise on a later entry or the end.
        auto hit = std::lower_bound(upper.begin(), upper.end(),
                                    std::pair<char32_t, std::uint8_t>{static_cast<char32_t>(u), 0});
        if (hit == upper.end() || hit->first != static_cast<char32_t>(u)) {
            char code[24];
            std::snprintf(code, sizeof code, "U+%04lX", u);
            why = std::string(code) + " is not in code page 437";
            return std::nullopt;
        }
        out += static_cast<char>(hit->second);
    }
    return out;
}

} // namespace records
