// vorn del FILE KEY [--all] [--raw]
#include "vorntool/command.h"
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
        check_key(f, key);
        bool deleted = false;
        if (o->all) {
            deleted = f.erase_all(key) > 0;
        } else if (auto r = f.find(key)) {
            f.erase(r->number);
            deleted = true;
        }
        if (!deleted) fail_no(f.path(), "no record with the key \"" + shown_key(key) + "\"");
    });
}

} // namespace vorntool
