// Keys and records as the commands take and show them: a record as raw bytes, as text (up to
// its first NUL) or as lower-case hex; a key checked before it reaches the file. Keys and text
// on the command line and in text output are UTF-8, kept in the file as code page 437, as
// import and export keep them; --raw passes the bytes as they are.
#pragma once

#include "vorn/file.h"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace vorntool {

enum class record_form { raw, text, hex };

// --text and --hex, at most one of them; `form` keeps `fallback` when neither is given.
void add_form_flags(CLI::App *cmd, record_form &form, record_form fallback);

// How text from a file is written: as UTF-8 or (raw) the file's bytes, and whether control
// bytes and the backslash are escaped as the dump writes them (\xHH, \\), so that a record
// is one line and cannot move the cursor or clear a terminal.
struct text_style {
    bool raw = false;
    bool escape = true;
};

// Whether a byte is written otherwise than as it stands: escaped, or through the code page.
inline bool needs_care(unsigned char c, text_style style) {
    return (style.escape && (c < 32 || c == 127 || c == '\\')) || (c >= 0x80 && !style.raw);
}
// needs_care of one style for every byte value, for loops that ask it of each byte they copy.
class care_table {
  public:
    explicit care_table(text_style style) {
        for (int c = 0; c < 256; ++c) care_[c] = needs_care(static_cast<unsigned char>(c), style);
    }
    bool operator()(char c) const { return care_[static_cast<unsigned char>(c)]; }

  private:
    bool care_[256];
};

// Appends the file's bytes as `style` says.
void append_shown(std::string &out, std::string_view bytes, text_style style);
// A key in a message or a listing: UTF-8, escaped.
std::string shown_key(std::string_view key);

// The record as a line's worth of text or hex, without the newline (raw: the bytes as they are).
void append_record(std::string &out, std::string_view data, record_form form,
                   text_style style = {});
std::string shown_record(std::string_view data, record_form form, text_style style = {});

// --raw: keys and values as bytes, with no code page between.
CLI::Option *add_raw_flag(CLI::App *cmd, bool &raw);
// --escape / --no-escape for text output; unset, it follows whether the output is a terminal.
void add_escape_flags(CLI::App *cmd, int &escape);
// The escape choice for an output: given (1, 0) or (-1) whether it is a terminal.
bool escape_for(int escape, bool terminal);

// A key or text value from the command line as the file's bytes: UTF-8 through the code page,
// or with `raw` as it is. A character the code page lacks ends the command, naming `what`.
std::string file_text(const std::string &file, const std::string &what, const std::string &arg,
                      bool raw);

// The bytes that hex digits spell (white space between them is allowed), for `file`'s messages.
std::string bytes_from_hex(const std::string &file, std::string_view hex);

// Why a file of this key length and these hash blocks cannot hold a key: too long, a byte the
// format keeps for its own, a key its index cannot hash.
std::string key_refusal(std::string_view key, int key_length, std::int32_t hash_blocks);
// Ends the command with status 2 and key_refusal() for a key that the file cannot hold.
void check_key(const vorn::File &f, std::string_view key);

} // namespace vorntool
