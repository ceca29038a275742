// vorn create FILE --key-length L --record-size R --records N [--name TEXT]
#include "vorntool/command.h"
#include "vorntool/file_limits.h"
#include "vorntool/keyed_path.h"
#include "vorntool/work_file.h"

#include "vorn/file.h"

namespace vorntool {

void add_create(CLI::App &app) {
    struct options {
        std::string file, name;
        int key_length = 0, record_size = 0;
        std::int64_t records = 0;
    };
    // Held by shared pointer because CLI11 fills the options and runs the callback while parsing,
    // after add_create has returned. The callback's copy keeps them alive; a local struct would be
    // gone by then.
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("create", "make a new, empty keyed file");
    cmd->add_option("FILE", o->file, "the new keyed file")->required();
    cmd->add_option("--key-length", o->key_length, "longest key, 1 to 40 characters")
        ->required()
        ->check(CLI::Range(1, vorn::max_key_length));
    cmd->add_option("--record-size", o->record_size, "bytes per record, 2 to 512")
        ->required()
        ->check(CLI::Range(vorn::min_recsize, vorn::max_recsize));
    cmd->add_option("--records", o->records,
                    "records wanted; raised to fill whole hash blocks, one block more than needed")
        ->required()
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--name", o->name,
                    "descriptive name, 1 to 15 characters (default: the file's base name in "
                    "capitals)")
        ->check(descriptive_name_rule());
    // The checks for an existing file and for the size come before File::create, so a request they
    // refuse has made no file.
    cmd->callback([o] {
        std::string path = keyed_path(o->file);
        refuse_existing(path);
        check_created_size(path, o->key_length, o->record_size, o->records);
        // Without --name the string is still empty, and that selects the name made from the path.
        std::string name = o->name.empty() ? default_descriptive_name(path) : o->name;
        vorn::File::create(path, {name, o->key_length, o->record_size, o->records});
    });
}

} // namespace vorntool
