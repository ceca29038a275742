// --layout for the commands that read records by their fields (export, import, list, get).
#pragma once

#include "records/codec.h"
#include "records/layout.h"

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace vorntool {

// --layout as export and import take it.
CLI::Option *add_layout_option(CLI::App *cmd, std::string &spec);
// --layout for list and get: `shown` says how the fields appear; it excludes each of `others`.
void add_field_view_option(CLI::App *cmd, std::string &spec, const std::string &shown,
                           std::initializer_list<const char *> others);

// The layout `spec` names ("course" or a file), fitted to record_size (0: any); a layout that
// is refused ends the command with status 2 and its line.
records::layout load_layout(const std::string &spec, int record_size);
// The same when `spec` is given, else nothing.
std::optional<records::layout> load_field_view(const std::string &spec, int record_size);

// The values of a record by the layout; a record without an exported form ends the command
// with status 2, naming the record. A field that import would not take back as it stands (a
// text field without its NUL) is named on standard error, and its value is given in full.
void decode_or_fail(const records::layout &l, const std::string &file, std::int32_t recno,
                    std::string_view data, std::vector<records::value> &values);

// "name=value" for each field, `separator` between them, for list and get.
std::string named_fields(const records::layout &l, const std::vector<records::value> &values,
                         char separator);

} // namespace vorntool
