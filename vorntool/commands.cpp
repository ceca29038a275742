#include "vorntool/command.h"

namespace vorntool {

void add_commands(CLI::App &app) {
    for (auto add : {add_help})
        add(app);
}

} // namespace vorntool
