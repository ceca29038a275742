// The commands of `vorn`. Each one lives in a source file of its own and adds its subcommand to
// the program's CLI11 App: options, help text and a callback that does the work. A callback
// that cannot do its job throws vorntool::failure (or lets a vorn::error through); main turns
// either into the one line on standard error and the exit status.
#pragma once

#include <CLI/CLI.hpp>

namespace vorntool {

void add_create(CLI::App &app);
void add_info(CLI::App &app);
void add_get(CLI::App &app);
void add_put(CLI::App &app);
void add_del(CLI::App &app);
void add_list(CLI::App &app);
void add_dump(CLI::App &app);
void add_load(CLI::App &app);
void add_export(CLI::App &app);
void add_import(CLI::App &app);
void add_check(CLI::App &app);
void add_resize(CLI::App &app);
void add_salvage(CLI::App &app);
void add_map(CLI::App &app);
void add_help(CLI::App &app);

// Every command, in the order `vorn --help` lists them.
void add_commands(CLI::App &app);

} // namespace vorntool
