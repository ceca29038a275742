// vorn help [COMMAND]: the same text as --help, for the tool or for one command.
#include "vorntool/command.h"
#include "vorntool/failure.h"

#include <iostream>

namespace vorntool {

void add_help(CLI::App &app) {
    auto *help = app.add_subcommand("help", "show the help of the tool or of one command");
    static std::string name;
    help->add_option("COMMAND", name, "the command to explain");
    help->callback([&app] {
        if (name.empty()) {
            std::cout << app.help();
            return;
        }
        for (const auto *sub : app.get_subcommands({}))
            if (sub->get_name() == name) {
                std::cout << sub->help("vorn");
                return;
            }
        throw failure(status_trouble, "", "no command \"" + name + "\" (try 'vorn --help')");
    });
}

} // namespace vorntool
