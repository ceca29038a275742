// vorn del FILE KEY [--all] [--raw]
#include "vorntool/command.h"
#include "vorntool/current_file.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/record_text.h"

#include "vorn/file.h"

namespace vorntool {

void add_del(CLI::App &app) {
    struct options {
        std::string file, key;
        bool all = false, raw = false;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("del", "delete the first record with a key");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the key of the record to delete")->required();
    cmd->add_flag("--all", o->all, "delete every record with the key");
    add_raw_flag(cmd, o->raw);
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file));
        const std::string key = file_text(f.path(), "the key", o->key, o->raw);
        const bool deleted = on_current_file(f, [&] {
            check_key(f, key);
            // The lookup and the erase in one turn: no other writer can put another record in
            // the slot between them.
            const auto turn = f.turn();
            if (o->all) return f.erase_all(key) > 0;
            auto r = f.find(key);
            if (r) f.erase(r->number);
            return r.has_value();
        });
        if (!deleted) fail_no(f.path(), "no record with the key \"" + shown_key(key) + "\"");
    });
}

} // namespace vorntool
