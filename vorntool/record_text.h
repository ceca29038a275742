// Keys and records as the commands take and show them: a record as raw bytes, as text (up to
// its first NUL) or as lower-case hex; a key checked before it reaches the file.
#pragma once

#include "vorn/file.h"

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace vorntool {

enum class record_form { raw, text, hex };

// --text and --hex, at most one of them; `form` keeps `fallback` when neither is given.
void add_form_flags(CLI::App *cmd, record_form &form, record_form fallback);

// The record as a line's worth of text or hex, without the newline (raw: the bytes as they are).
std::string shown_record(std::string_view data, record_form form);

// The bytes that hex digits spell (white space between them is allowed), for `file`'s messages.
std::string bytes_from_hex(const std::string &file, std::string_view hex);

// Refuses, with the engine's words, a key that the file cannot hold.
void check_key(const vorn::File &f, std::string_view key);

} // namespace vorntool
