/*
 * Converts between the bytes of a record and typed values or text, one field at a time, by the
 * types and offsets of a layout. decode_record fills a vector in column order, and
 * append_text_form and column_real then shape its values for output. In the other direction
 * encode_field picks an encoder by field type, which checks a cell, writes its bytes and returns a
 * reason instead of throwing when the cell does not fit. Numbers are little-endian whatever the
 * machine's own order. The record's length is not checked here, so callers must pass at least the
 * layout's bytes.
 */
#include "records/codec.h"

#include "records/cp437_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace records {

namespace {

// Goes from the last byte to the first, as the last is the most significant: 34 12 gives 0x12,
// then 0x1234. The cast keeps a byte above 0x7F from being widened as a negative number.
std::uint64_t get_le(const char *p, int size) {
    std::uint64_t u = 0;
    for (int i = size - 1; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>(p[i]);
    return u;
}

// Keeps the low `size` bytes, which for a negative number are its two's complement form: -2 in two
// bytes is FE FF.
void put_le(char *p, int size, std::uint64_t u) {
    for (int i = 0; i < size; ++i, u >>= 8)
        p[i] = static_cast<char>(u & 0xFF);
}

// Moves the field's top bit up to bit 63 and shifts back, which copies that bit downwards. For
// 0xFFFE in two bytes the shift is 48 and the result -2. `size` must be 1 to 8, as a shift by 64
// is undefined.
std::int64_t sign_extend(std::uint64_t u, int size) {
    const int shift = 64 - 8 * size;
    return static_cast<std::int64_t>(u << shift) >> shift;
}

bool is_signed(field_type t) {
    return t == field_type::int8 || t == field_type::int16 || t == field_type::int32 ||
           t == field_type::char16;
}

// Called for integer and real fields only, to name the type in a range message.
const char *type_name(field_type t) {
    switch (t) {
    case field_type::int8:
        return "int8";
    case field_type::uint8:
        return "uint8";
    case field_type::int16:
        return "int16";
    case field_type::uint16:
        return "uint16";
    case field_type::int32:
        return "int32";
    case field_type::uint32:
        return "uint32";
    case field_type::float32:
        return "float32";
    default:
        return "float64";
    }
}

// The value as an empty string, reusing the one it holds: a record's values are decoded into
// the same vector record after record.
std::string &emptied_text(value &v) {
    if (!std::holds_alternative<std::string>(v)) v = std::string();
    auto &s = std::get<std::string>(v);
    s.clear();
    return s;
}

void set_text(value &v, std::string_view cp437) {
    append_cp437_as_utf8(emptied_text(v), cp437);
}

// The shortest decimal form of a real; float32 values are formatted as floats.
std::string_view shortest(const field &f, double v, char (&buf)[64]) {
    // The overload decides the digits: the float nearest 0.1 prints as "0.1", but widened to
    // double it would print as 0.10000000149011612. The result is a view into `buf`, which the
    // caller must keep.
    auto r = f.type == field_type::float32
                 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                 : std::to_chars(buf, buf + sizeof buf, v);
    return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

void append_real(std::string &out, const field &f, double v) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    std::string_view s = shortest(f, v, buf);
    out += s;
    // to_chars writes 3.0 as "3", which becomes "3.0" here; "1e+20" already shows that it is a
    // real and stays as it is.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_hex(std::string &out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Cuts a long value after 40 bytes to keep error messages short.
std::string quoted(std::string_view s) {
    constexpr std::size_t shown = 40;
    if (s.size() > shown) return "'" + std::string(s.substr(0, shown)) + "...'";
    return "'" + std::string(s) + "'";
}

// Writes only the bytes of the text and leaves the rest of the field alone, so the caller must
// hand in a zeroed record for the text to be ended or an empty chars field to be blank.
std::optional<std::string> encode_text(const field &f, const cell &c, char *p) {
    if (c.k == cell::kind::number) return std::string("expected text, not a number");
    std::string why;
    auto bytes = utf8_to_cp437(c.text, why);
    if (!bytes) return why;
    // Sizes are compared after conversion, when each character is one byte: an é counts as one
    // here though it takes two bytes in UTF-8.
    const std::size_t n = bytes->size(), size = static_cast<std::size_t>(f.size);
    if (f.type == field_type::text) {
        // decode_record stops at the first NUL, so whatever followed it would be lost on reading.
        if (bytes->find('\0') != std::string::npos)
            return std::string("a NUL character would end the text early");
        // The record's text fields end with a NUL inside their bytes.
        if (n >= size)
            return "text longer than " + std::to_string(size - 1) + " characters (a text " +
                   std::to_string(size) + " field ends with a NUL)";
    } else if (n != size && n != 0) {
        // A partly filled chars field is what decode_record calls irregular, so four bytes take
        // "ABCD" or nothing, but not "AB".
        return "a chars " + std::to_string(size) + " field holds exactly " +
               std::to_string(size) + " characters (or none), not " + std::to_string(n);
    }
    std::memcpy(p, bytes->data(), n);
    return std::nullopt;
}

std::optional<std::string> encode_bytes(const field &f, const cell &c, char *p) {
    if (c.k == cell::kind::number) return std::string("expected hex text, not a number");
    if (c.text.size() != 2 * static_cast<std::size_t>(f.size))
        return "expected " + std::to_string(2 * f.size) + " hex digits, not " +
               std::to_string(c.text.size()) + " characters";
    for (int i = 0; i < f.size; ++i) {
        int hi = hex_digit(c.text[2 * i]);
        int lo = hex_digit(c.text[2 * i + 1]);
        // The digits before a bad one have already been written, so a record must not be used
        // after a failure.
        if (hi < 0 || lo < 0) return quoted(c.text) + " is not hex";
        p[i] = static_cast<char>(hi << 4 | lo);
    }
    return std::nullopt;
}

std::optional<std::string> encode_integer(const field &f, const cell &c, char *p) {
    if (c.k == cell::kind::string) return std::string("expected a number, not a string");
    const char *b = c.text.data();
    const char *e = b + c.text.size();
    std::int64_t v = 0;
    // from_chars takes neither leading spaces nor a plus sign, and it stops at the point of "5.0";
    // the comparison of `end` with `e` turns such leftovers into an error.
    auto [end, ec] = std::from_chars(b, e, v);
    // An int16 gets -32768 to 32767 and a uint16 gets 0 to 65535. The shifts hold for fields of up
    // to four bytes; at eight bytes they would overflow.
    std::int64_t lo = is_signed(f.type) ? -(std::int64_t{1} << (8 * f.size - 1)) : 0;
    std::int64_t hi = is_signed(f.type) ? (std::int64_t{1} << (8 * f.size - 1)) - 1
                                        : (std::int64_t{1} << (8 * f.size)) - 1;
    const std::string range = " is out of range for " + std::string(type_name(f.type)) + " (" +
                              std::to_string(lo) + " to " + std::to_string(hi) + ")";
    // Comes before the general test so that a run of digits too long even for 64 bits is reported
    // as out of range, not as something other than an integer.
    if (ec == std::errc::result_out_of_range && end == e) return quoted(c.text) + range;
    if (ec != std::errc() || end != e) return quoted(c.text) + " is not an integer";
    if (v < lo || v > hi) return quoted(c.text) + range;
    put_le(p, f.size, static_cast<std::uint64_t>(v));
    return std::nullopt;
}

std::optional<std::string> encode_real(const field &f, const cell &c, char *p) {
    double v;
    // The three words are accepted bare or as a string, since JSON has no number for them. Any
    // other string is refused below, even one such as "1.5".
    if (c.k != cell::kind::number && (c.text == "nan" || c.text == "inf" || c.text == "-inf")) {
        v = c.text == "nan"   ? std::numeric_limits<double>::quiet_NaN()
            : c.text == "inf" ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity();
        if (f.type == field_type::float32)
            put_le(p, 4, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
        else
            put_le(p, 8, std::bit_cast<std::uint64_t>(v));
        return std::nullopt;
    }
    if (c.k == cell::kind::string) return quoted(c.text) + " is not a number";
    // Only decimal forms; from_chars alone would also take words such as "infinity".
    const char *b = c.text.data();
    const char *e = b + c.text.size();
    bool decimal =
        !c.text.empty() && c.text.find_first_not_of("0123456789+-.eE") == std::string::npos;
    std::from_chars_result r{};
    // Parsed directly as a float. Going through double would round twice and could end one bit
    // away from the nearest float.
    if (f.type == field_type::float32) {
        float x = 0;
        if (decimal) r = std::from_chars(b, e, x);
        if (decimal && r.ec == std::errc() && r.ptr == e) {
            put_le(p, 4, std::bit_cast<std::uint32_t>(x));
            return std::nullopt;
        }
    } else {
        double x = 0;
        if (decimal) r = std::from_chars(b, e, x);
        if (decimal && r.ec == std::errc() && r.ptr == e) {
            put_le(p, 8, std::bit_cast<std::uint64_t>(x));
            return std::nullopt;
        }
    }
    // Reached by well-formed numbers the type cannot hold, such as 1e39 in a float32 field.
    if (decimal && r.ec == std::errc::result_out_of_range && r.ptr == e)
        return quoted(c.text) + " is out of range for " + type_name(f.type);
    return quoted(c.text) + " is not a number";
}

std::optional<std::string> encode_char16(const cell &c, char *p) {
    if (c.k == cell::kind::number) return std::string("expected a character, not a number");
    std::string why;
    auto bytes = utf8_to_cp437(c.text, why);
    if (!bytes) return why;
    if (bytes->size() > 1) return quoted(c.text) + " is more than one character";
    // An empty cell is stored as 0, which decode_record gives back as empty text. The cast makes
    // the upper byte 0, so byte 0x82 is stored as 82 00.
    put_le(p, 2, bytes->empty() ? 0 : static_cast<unsigned char>((*bytes)[0]));
    return std::nullopt;
}

} // namespace

row_error::row_error(std::int64_t line, const std::string &what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

// Decodes an irregular field like the others and only records the fact in the result. A
// record_error leaves `values` partly filled, with the columns after the bad one holding earlier
// contents or defaults.
bool decode_record(const layout &l, std::string_view record, std::vector<value> &values) {
    const auto &columns = l.columns();
    bool regular = true;
    values.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const field &f = columns[i];
        const char *p = record.data() + f.offset;
        switch (f.type) {
        case field_type::text: {
            // The search is bounded by the field, so text without a NUL yields all its bytes and
            // does not run on into the next field.
            std::size_t n = strnlen(p, static_cast<std::size_t>(f.size));
            regular = regular && n < static_cast<std::size_t>(f.size);
            set_text(values[i], {p, n});
            break;
        }
        case field_type::chars: {
            std::string_view s(p, static_cast<std::size_t>(f.size));
            // Drops trailing NULs. When the field is all NULs the search returns npos, and adding
            // 1 wraps to 0, which gives empty text. "AB" and two NULs show two of four bytes, so
            // that field is irregular.
            std::string_view shown = s.substr(0, s.find_last_not_of('\0') + 1);
            regular = regular && (shown.empty() || shown.size() == s.size());
            set_text(values[i], shown);
            break;
        }
        case field_type::bytes:
            emptied_text(values[i]).assign(p, static_cast<std::size_t>(f.size));
            break;
        case field_type::float32:
            values[i] =
                static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(get_le(p, 4))));
            break;
        case field_type::float64:
            values[i] = std::bit_cast<double>(get_le(p, 8));
            break;
        case field_type::char16: {
            // 82 FF reads as -126 and 82 00 as 130; both have the low byte 0x82 and decode to the
            // same character. Code 0 becomes empty text.
            std::int64_t code = sign_extend(get_le(p, 2), 2);
            // A signed char of the writing program gives -128 to -1 for the upper half.
            if (code < -128 || code > 255)
                throw record_error(f.name + ": " + std::to_string(code) +
                                   " is not a character code");
            char c = static_cast<char>(code & 0xFF);
            set_text(values[i], {&c, c == 0 ? 0u : 1u});
            break;
        }
        default: {
            std::uint64_t u = get_le(p, f.size);
            values[i] = is_signed(f.type) ? sign_extend(u, f.size) : static_cast<std::int64_t>(u);
            break;
        }
        }
    }
    return regular;
}

// Repeats the tests of decode_record in other terms, so a change to what counts as regular has to
// be made in both places. The call to back() needs fields of at least one byte.
std::vector<std::string> irregular_fields(const layout &l, std::string_view record) {
    std::vector<std::string> out;
    for (const field &f : l.columns()) {
        std::string_view s(record.data() + f.offset, static_cast<std::size_t>(f.size));
        std::string size = std::to_string(f.size);
        if (f.type == field_type::text && s.find('\0') == std::string_view::npos)
            out.push_back(f.name + " fills its " + size + " bytes with no NUL to end it");
        if (f.type == field_type::chars && s.back() == '\0' &&
            s.find_first_not_of('\0') != std::string_view::npos)
            out.push_back(f.name + " holds fewer than " + size + " characters");
    }
    return out;
}

void append_text_form(std::string &out, const field &f, const value &v) {
    switch (kind_of(f.type)) {
    case column_kind::integer: {
        // Enough for the longest 64-bit value, 19 digits and a sign.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
        out.append(buf, r.ptr);
        break;
    }
    case column_kind::real:
        append_real(out, f, std::get<double>(v));
        break;
    case column_kind::text:
        out += std::get<std::string>(v);
        break;
    case column_kind::blob:
        append_hex(out, std::get<std::string>(v));
        break;
    }
}

// Formats a float32 to its shortest digits and reads them back as a double, so the float nearest
// 0.1 becomes the double 0.1. Doubles, infinities and NaN pass through unchanged.
double column_real(const field &f, double v) {
    if (f.type != field_type::float32 || !std::isfinite(v)) return v;
    char buf[64];
    std::string_view s = shortest(f, v, buf);
    double d = v;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

// Touches only bytes of this field, but does not clear it first, and a failed hex field may be
// half written.
std::optional<std::string> encode_field(const field &f, const cell &c, char *record) {
    char *p = record + f.offset;
    switch (f.type) {
    case field_type::text:
    case field_type::chars:
        return encode_text(f, c, p);
    case field_type::bytes:
        return encode_bytes(f, c, p);
    case field_type::float32:
    case field_type::float64:
        return encode_real(f, c, p);
    case field_type::char16:
        return encode_char16(c, p);
    default:
        return encode_integer(f, c, p);
    }
}

} // namespace records
