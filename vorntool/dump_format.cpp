/*
 * Writes and reads the text dump of a keyed file: a definition, then the records, then an end line
 * with their count. dump_writer collects record lines in text_ and passes them to the stream in
 * large pieces; finish must be called last, as it writes what remains and the end line.
 * dump_reader checks the definition in its constructor, after which next hands out one record per
 * call until the end line. It reads through next_line, which holds one line of lookahead, because
 * a record ends only where a line that is not its data begins. Both sides must agree on quoting,
 * on field order and on trailing NULs, which are left out of the text and put back on reading.
 */
#include "vorntool/dump_format.h"

#include "vorntool/hex.h"

#include "vorn/format.h"

#include <charconv>

namespace vorntool {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view magic = "format vorn-dump ";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// Quoted text per data line, so that no line of a dump is longer than 78 characters.
constexpr std::size_t piece_width = 74;

// `next` is the byte that follows (-1 at the end): a NUL before a digit is written \x00, so
// that nobody reads "\01" as an octal escape.
void quote_byte(std::string &out, unsigned char c, int next) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c >= 32 && c <= 126) {
        out += static_cast<char>(c);
    } else if (c == 0 && !(next >= '0' && next <= '9')) {
        out += "\\0";
    } else {
        out += "\\x";
        out += hex_digits[c >> 4];
        out += hex_digits[c & 15];
    }
}

// A byte that stands for itself in quoted text.
bool plain(char c) { return c >= 32 && c <= 126 && c != '"' && c != '\\'; }

// The plain bytes from `at` on, at most `room` of them.
std::size_t plain_run(std::string_view bytes, std::size_t at, std::size_t room) {
    // Returns the end position of the run, not its length; `at` itself comes back when the first
    // byte needs quoting or there is no room.
    std::size_t end = at;
    while (end < bytes.size() && end - at < room && plain(bytes[end])) ++end;
    return end;
}

int byte_after(std::string_view bytes, std::size_t i) {
    // The cast keeps bytes from 128 up positive, so none of them can be taken for the -1 that
    // marks the end.
    return i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : -1;
}

// Quoted text of bytes without the quotes; runs of plain bytes go in whole.
void append_quoted(std::string &out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t end = plain_run(bytes, i, bytes.size());
        out.append(bytes.data() + i, end - i);
        if (end == bytes.size()) return;
        quote_byte(out, static_cast<unsigned char>(bytes[end]), byte_after(bytes, end));
        i = end + 1;
    }
}

} // namespace

std::string dump_quote(std::string_view bytes) {
    std::string out = "\"";
    append_quoted(out, bytes);
    return out + "\"";
}

dump_writer::dump_writer(std::ostream &out, const dump_definition &def)
    : out_(out), version_(def.version), live_(def.live) {
    // The reader demands these fields in this order. The live count goes out ahead of the records,
    // so the caller has to know it beforehand.
    out_ << magic << version_ << "\nname " << dump_quote(def.name) << "\nkey-length "
         << def.key_length << "\nrecord-size " << def.record_size << "\npositions "
         << def.positions << "\nlive " << def.live << '\n';
}

namespace {

// The lines of a record whose key and data need no quoting and whose data fits one line (most
// records), copied into `out` byte by byte; 0, with nothing of use in out, for any other.
std::size_t plain_record(char *out, int version, std::int32_t number, std::string_view key,
                         std::string_view data) {
    // A longer key could overrun the caller's fixed buffer; the slower path in add has no such
    // limit.
    if (key.size() > vorn::max_key_length) return 0;
    char *p = out;
    for (char c : "record "sv) *p++ = c;
    if (version >= 2) {
        // 11 characters hold any 32-bit number, the longest being -2147483648.
        p = std::to_chars(p, p + 11, number).ptr;
        *p++ = ' ';
    }
    *p++ = '"';
    for (char c : key) {
        if (!plain(c)) return 0;
        *p++ = c;
    }
    *p++ = '"';
    *p++ = '\n';
    // Trailing NULs are not written, since the reader fills the data up to the record size again:
    // a 118-byte record whose last nonzero byte is its 40th gives one line of 40 characters.
    std::size_t used = data.size();
    while (used > 0 && data[used - 1] == '\0') --used;
    if (used > piece_width) return 0;
    if (used > 0) {
        *p++ = ' ';
        *p++ = '"';
        for (char c : data.substr(0, used)) {
            if (!plain(c)) return 0;
            *p++ = c;
        }
        *p++ = '"';
        *p++ = '\n';
    }
    return static_cast<std::size_t>(p - out);
}

} // namespace

void dump_writer::add(std::int32_t number, std::string_view key, std::string_view data) {
    ++written_;
    // Room for "record " (7), the number (11) and its space (1), the key with two quotes and a
    // line end (3), and one full data line with its space, two quotes and line end (4). A change
    // to the line layout in plain_record must be matched here.
    char plain_lines[7 + 11 + 1 + vorn::max_keysize + 3 + piece_width + 4];
    // On 0 nothing has reached text_ yet, so the code below can write the whole record from its
    // start.
    if (const std::size_t n = plain_record(plain_lines, version_, number, key, data)) {
        text_.append(plain_lines, n);
        // Text goes to the stream once 65,536 bytes or more have gathered, which spares a write
        // per record.
        if (text_.size() >= 1 << 16) flush();
        return;
    }
    text_ += "record "sv;
    if (version_ >= 2) {
        char digits[16];
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
        text_ += ' ';
    }
    text_ += '"';
    append_quoted(text_, key);
    text_ += "\"\n"sv;
    auto used = data.find_last_not_of('\0');
    // Data of NULs alone becomes empty and gets no data line; the record is then just its "record"
    // line.
    data = used == std::string_view::npos ? std::string_view() : data.substr(0, used + 1);
    // Data lines of at most piece_width quoted characters: a byte whose quoting would pass
    // that begins the next line.
    for (std::size_t i = 0; i < data.size();) {
        text_ += " \""sv;
        const std::size_t start = text_.size();
        while (i < data.size()) {
            // The room left shrinks with what the line already holds: after 70 characters a plain
            // run may add 4 at most.
            const std::size_t end = plain_run(data, i, piece_width - (text_.size() - start));
            text_.append(data.data() + i, end - i);
            i = end;
            if (i == data.size() || text_.size() - start == piece_width) break;
            const std::size_t before = text_.size();
            // The following byte is looked at even when it will fall on the next line; the choice
            // between the two NUL forms changes the text but not the byte read back.
            quote_byte(text_, static_cast<unsigned char>(data[i]), byte_after(data, i));
            if (text_.size() - start > piece_width) {
                // Takes the quoted form back without advancing i, so the byte is quoted again on a
                // new line. With 72 characters written, \x1F would make 76, over 74. A new line
                // has room for any quoted form, so the loop always moves on.
                text_.resize(before);
                break;
            }
            ++i;
        }
        text_ += "\"\n"sv;
    }
    if (text_.size() >= 1 << 16) flush();
}

void dump_writer::flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

void dump_writer::finish() {
    // The end line goes straight to the stream, so the collected records must go out before it.
    flush();
    // A count that differs from the definition would give a dump that check_end refuses, so it is
    // an error here, before the end line is written.
    if (written_ != live_)
        throw std::logic_error("dump of " + std::to_string(live_) + " records got " +
                               std::to_string(written_));
    out_ << "end " << written_ << '\n';
}

dump_reader::dump_reader(std::istream &in) : in_(in) {
    if (!next_line() || line_.rfind(magic, 0) != 0)
        fault("not a vorn dump (no \"format vorn-dump 2\" line)");
    // The rest of the line is compared whole, so "12" or "2 " is refused as an unknown format.
    const std::string_view version = std::string_view(line_).substr(magic.size());
    if (version == "1" || version == "2")
        def_.version = version[0] - '0';
    else
        fault("a dump of format " + std::string(version) + "; this vorn reads formats 1 and 2");
    pending_ = false;
    // The view returned points into line_ and is good only until the next line is read, so each
    // value is converted before the next call.
    auto next_field = [this](std::string_view word) {
        if (!next_line()) fault("the dump ends inside its definition");
        pending_ = false;
        return field(word);
    };
    def_.name = quoted(next_field("name"));
    if (def_.name.empty() || def_.name.size() > 15)
        fault("the name must have 1 to 15 characters");
    if (def_.name.find('\0') != std::string::npos) fault("the name holds a NUL");
    def_.key_length = static_cast<int>(number(next_field("key-length"), 1, 40));
    def_.record_size = static_cast<int>(number(next_field("record-size"), 2, 512));
    // Keys per hash block, each key taking one byte more than its length: length 9 gives 1024 / 10
    // = 102, so 204 positions pass and 200 do not. It is also the lowest count allowed, one block.
    std::int64_t kpb = 1024 / (def_.key_length + 1);
    def_.positions = number(next_field("positions"), kpb, INT32_MAX);
    if (def_.positions % kpb != 0)
        fault("positions " + std::to_string(def_.positions) +
              " is not a whole number of hash blocks of " + std::to_string(kpb) + " keys");
    // A file loaded from the dump gets the same hash blocks: the create layout of one record
    // fewer than the positions, since it always adds a block.
    if (!vorn::create_layout(def_.key_length, def_.record_size, def_.positions - 1).fits())
        fault("a file of " + std::to_string(def_.positions) +
              " positions would be larger than 32,000,000 bytes");
    def_.live = number(next_field("live"), 0, def_.positions);
}

bool dump_reader::next_line() {
    // pending_ means that line_ has been read but not used. Callers clear it when they take the
    // line; until then each call gives the same line again.
    if (pending_) return true;
    while (std::getline(in_, line_)) {
        ++line_number_;
        // Dropped before the test for an empty line, so that a blank line with a CR LF end is
        // skipped too.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        // A byte order mark, as some editors save UTF-8, before the first line.
        if (line_number_ == 1 && line_.rfind(byte_order_mark, 0) == 0)
            line_.erase(0, byte_order_mark.size());
        // Blank lines and # lines are skipped after being counted, so faults name the line an
        // editor shows. Data lines begin with a space, so a # in the data is not mistaken for a
        // comment.
        if (line_.empty() || line_[0] == '#') continue;
        pending_ = true;
        return true;
    }
    // A read error also ends getline; without this test it would pass for the end of the dump.
    if (in_.bad()) throw std::ios_base::failure("read failed");
    // A fault at the end of the input names the line after the last one.
    if (!at_end_) ++line_number_;
    at_end_ = true;
    return false;
}

void dump_reader::fault(const std::string &what) const { throw dump_error(line_number_, what); }

std::string_view dump_reader::field(std::string_view word) {
    std::string_view text = line_;
    // The space after the word is required, so "lively 3" does not pass for "live".
    if (text.size() <= word.size() || text.substr(0, word.size()) != word ||
        text[word.size()] != ' ')
        fault("expected \"" + std::string(word) + " ...\"");
    return text.substr(word.size() + 1);
}

std::int64_t dump_reader::number(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Empty text already fails in from_chars, so text[0] is not read then. The end test refuses
    // digits with something after them, such as "12x".
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '+')
        fault("\"" + std::string(text) + "\" is not a number");
    if (v < low || v > high)
        fault(std::to_string(v) + " is outside " + std::to_string(low) + " to " +
              std::to_string(high));
    return v;
}

std::string dump_reader::quoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        fault("expected text in double quotes");
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '"') fault("a double quote inside quoted text must be written \\\"");
        // Where char is signed, bytes from 128 up are negative and are caught by the first half of
        // the test, otherwise by the second.
        if (c < 32 || c > 126) fault("a byte outside ASCII 32 to 126 must be written \\xHH");
        if (c != '\\') {
            out += c;
            continue;
        }
        // Here the only character left is the closing quote, so the backslash would have escaped
        // it and left the text open.
        if (i + 2 >= text.size()) fault("a backslash ends the quoted text");
        char e = text[++i];
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == '0') {
            // One NUL, whatever follows: \01 is a NUL and then the digit 1, not an octal escape.
            out += '\0';
        } else if (e == 'x' && i + 3 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // \x1F gives 1 * 16 + 15 = 31. The test above has made sure that both digits stand
            // before the closing quote.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            fault("bad escape \"\\" + std::string(1, e) + "\" (only \\\" \\\\ \\0 \\xHH)");
        }
    }
    return out;
}

void dump_reader::check_end(std::string_view rest) {
    std::int64_t count = number(rest, 0, INT32_MAX);
    // Three counts must agree: the end line's, the records read and the definition's. A dump that
    // lost records is refused here.
    if (count != read_ || count != def_.live)
        fault("end " + std::to_string(count) + " after " + std::to_string(read_) +
              " records, and live says " + std::to_string(def_.live));
    ended_ = true;
    // Blank and comment lines may still follow, as next_line passes over them.
    if (next_line()) fault("text after the end line");
}

// Fills r with the next record, or returns false after a valid end line and on each call after
// that. Input that stops without an end line is a fault, so a dump cut short cannot pass as
// complete.
bool dump_reader::next(dump_record &r) {
    if (ended_) return false;
    if (!next_line()) fault("the dump ends before its end line");
    pending_ = false;
    if (line_.rfind("end ", 0) == 0) {
        check_end(std::string_view(line_).substr(4));
        return false;
    }
    std::string_view rest = field("record");
    record_line_ = line_number_;
    // Format 1 has no record numbers; -1 tells the caller so.
    r.number = -1;
    if (def_.version >= 2) {
        // The first space ends the number; later ones may belong to the quoted key.
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) fault("expected \"record NUMBER \"KEY\"\"");
        r.number = static_cast<std::int32_t>(number(rest.substr(0, space), 0, def_.positions - 1));
        // Rising numbers also rule out two records for one position.
        if (r.number <= last_number_)
            fault("record " + std::to_string(r.number) + " after record " +
                  std::to_string(last_number_) + " (numbers must rise)");
        last_number_ = r.number;
        rest.remove_prefix(space + 1);
    }
    r.key = quoted(rest);
    if (++read_ > def_.live)
        fault("more records than the " + std::to_string(def_.live) + " that live says");
    if (r.key.empty()) fault("empty key");
    if (r.key.size() > static_cast<std::size_t>(def_.key_length))
        fault("key of " + std::to_string(r.key.size()) + " characters, longer than " +
              std::to_string(def_.key_length));
    if (r.key.find('\0') != std::string::npos) fault("a key holds no NUL");
    if (r.key[0] == '\x01') fault("a key cannot begin with the byte 1, the mark of a deleted slot");
    r.data.clear();
    // Reads ahead to find where the record ends. The line that stops the loop stays pending, and
    // the next call starts with it.
    while (next_line() && line_[0] == ' ') {
        pending_ = false;
        r.data += quoted(std::string_view(line_).substr(1));
        // Tested after each line, so bad input cannot make the data grow without bound.
        if (r.data.size() > static_cast<std::size_t>(def_.record_size))
            fault("record longer than " + std::to_string(def_.record_size) + " bytes");
    }
    // Puts back the trailing NULs that the dump leaves out, so the data has the full record size.
    r.data.resize(static_cast<std::size_t>(def_.record_size), '\0');
    return true;
}

} // namespace vorntool
