/*
 * Runs each command's add function on the one App; a new command must join this list.
 */
#include "vorntool/command.h"

namespace vorntool {

void add_commands(CLI::App &app) {
    for (auto add : {add_create, add_info, add_get, add_put, add_del, add_list, add_dump, add_load,
                     add_export, add_import, add_check, add_resize, add_salvage, add_map, add_help})
        add(app);
}

} // namespace vorntool
