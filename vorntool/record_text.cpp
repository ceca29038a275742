/*
 * Converts keys and records between the bytes in a file and what a user types or reads. On the way
 * in, file_text() and bytes_from_hex() make bytes of the input, and check_key() tests a key
 * against the file's limits. On the way out, append_shown() does the escaping and the code page,
 * and the key and record functions build on it. Input that cannot be taken ends the command with a
 * message. The flag functions keep references to the caller's variables, which must therefore
 * outlive the parsing.
 */
#include "vorntool/record_text.h"

#include "records/cp437_text.h"
#include "vorntool/failure.h"
#include "vorntool/hex.h"

#include "vorn/format.h"

#include <unistd.h>

namespace vorntool {

void add_form_flags(CLI::App *cmd, record_form &form, record_form fallback) {
    form = fallback;
    auto *text = cmd->add_flag_callback(
        "--text", [&form] { form = record_form::text; }, "the record up to its first NUL");
    auto *hex = cmd->add_flag_callback(
        "--hex", [&form] { form = record_form::hex; }, "the record in lower-case hex");
    text->excludes(hex);
}

// Each round copies a run of plain bytes, then deals with what stopped it: one escaped byte, or a
// whole run of the upper half. With the default style, "a", a tab and "b" come out as a\x09b.
void append_shown(std::string &out, std::string_view bytes, text_style style) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs that need no care go in whole.
        std::size_t end = i;
        while (end < bytes.size() && !needs_care(static_cast<unsigned char>(bytes[end]), style))
            ++end;
        out.append(bytes.data() + i, end - i);
        if (end == bytes.size()) return;
        const auto c = static_cast<unsigned char>(bytes[end]);
        if (c < 0x80 || style.raw) {
            out += '\\';
            // The backslash is doubled so that a backslash in the data cannot be taken for the
            // start of an escape.
            if (c == '\\') {
                out += '\\';
            } else {
                out += 'x';
                out += hex_digits[c >> 4];
                out += hex_digits[c & 15];
            }
            i = end + 1;
        } else {
            // Runs of the upper half go through the code page together.
            i = end + 1;
            while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) ++i;
            // Here end is the first byte of the upper half and i is one past the last, so the two
            // bound the run.
            records::append_cp437_as_utf8(out, bytes.substr(end, i - end));
        }
    }
}

// The default style is used whatever flags the command was given, so a control byte in a key
// cannot break a message into two lines.
std::string shown_key(std::string_view key) {
    std::string out;
    append_shown(out, key, {});
    return out;
}

void append_record(std::string &out, std::string_view data, record_form form, text_style style) {
    switch (form) {
    case record_form::raw: out.append(data); return;
    // Without a NUL, find() gives npos and substr() takes the whole record.
    case record_form::text: append_shown(out, data.substr(0, data.find('\0')), style); return;
    case record_form::hex: break;
    }
    const std::size_t at = out.size();
    out.resize(at + data.size() * 2);
    // The pointer is taken after the resize, which may move the buffer; text already in out stays
    // in front. Three bytes add six digits.
    char *p = out.data() + at;
    for (unsigned char c : data) {
        *p++ = hex_digits[c >> 4];
        *p++ = hex_digits[c & 15];
    }
}

std::string shown_record(std::string_view data, record_form form, text_style style) {
    std::string out;
    append_record(out, data, form, style);
    return out;
}

// The variable high holds the first digit of a pair, or -1 between pairs. "4a 4B" gives two bytes,
// the first 4 * 16 + 10 = 74. White space may part pairs but not split one, so "4 a" is refused.
// Empty input gives no bytes.
std::string bytes_from_hex(const std::string &file, std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (high >= 0) fail_trouble(file, "hex digits come in pairs");
            continue;
        }
        int v = hex_value(c);
        if (v < 0) fail_trouble(file, std::string("\"") + c + "\" is not a hex digit");
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    // A digit still waiting at the end, as in "4a5", has no partner.
    if (high >= 0) fail_trouble(file, "hex digits come in pairs");
    return out;
}

CLI::Option *add_raw_flag(CLI::App *cmd, bool &raw) {
    return cmd->add_flag("--raw", raw,
                         "keys and text as the file's bytes, not as UTF-8 through code page 437");
}

void add_escape_flags(CLI::App *cmd, int &escape) {
    // The value -1 means that neither flag was given; escape_for() then follows the terminal,
    // while 0 or 1 overrides it.
    escape = -1;
    auto *on = cmd->add_flag_callback(
        "--escape", [&escape] { escape = 1; },
        "write control bytes and backslashes in text as \\xHH and \\\\ (the default on a "
        "terminal)");
    auto *off = cmd->add_flag_callback(
        "--no-escape", [&escape] { escape = 0; }, "write the text's bytes as they are");
    on->excludes(off);
}

bool escape_for(int escape, bool terminal) { return escape < 0 ? terminal : escape == 1; }

std::string file_text(const std::string &file, const std::string &what, const std::string &arg,
                      bool raw) {
    if (raw) return arg;
    std::string why;
    if (auto bytes = records::utf8_to_cp437(arg, why)) return *bytes;
    fail_trouble(file, what + ": " + why + " (--raw passes bytes as they are)");
}

// Words the reason for a key already found not storable. The last branch is reached by exclusion,
// without computing the hash, so a good key passed here would be given the hashing message.
std::string key_refusal(std::string_view key, int key_length, std::int32_t hash_blocks) {
    const std::string shown = "the key \"" + shown_key(key) + "\"";
    std::string why;
    // The empty key is ruled out first, because a later test reads key[0].
    if (key.empty())
        why = "an empty key cannot be stored";
    else if (key.size() > static_cast<std::size_t>(key_length))
        why = shown + " has " + std::to_string(key.size()) +
              " characters, more than the file's key length of " + std::to_string(key_length);
    else if (key.find('\0') != std::string_view::npos)
        why = shown + " holds a NUL, which ends a key";
    else if (key[0] == vorn::slot_deleted)
        why = shown + " begins with the byte 1, the mark of a deleted slot";
    else
        why = shown + " hashes outside the index: its characters above 127 outweigh the rest "
                      "for a file of " + std::to_string(hash_blocks) + " hash blocks";
    return why;
}

void check_key(const vorn::File &f, std::string_view key) {
    if (!f.key_storable(key))
        fail_trouble(f.path(), key_refusal(key, f.key_length(), f.hash_blocks()));
}

} // namespace vorntool
