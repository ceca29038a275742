// FILE arguments: ".vrn" is added when the last part of the name has no extension, and an
// existing file is found without regard to case, as the DOS programs find theirs.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace vorntool {

// The path of the keyed file the user means: the existing file if there is one (in any case
// of letters), else the name as typed with its extension, for a file to be made.
std::string keyed_path(const std::string &arg);

// The name `vorn create` gives a new file: its base name without the extension, in capitals,
// at most 15 characters.
std::string default_descriptive_name(const std::string &path);

// The check of a --name option: 1 to 15 characters.
CLI::Validator descriptive_name_rule();

} // namespace vorntool
