// vorn del FILE KEY [--all]
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/record_text.h"

#include "vorn/file.h"

namespace vorntool {

void add_del(CLI::App &app) {
    struct options {
        std::string file, key;
        bool all = false;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("del", "delete the first record with a key");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the key of the record to delete")->required();
    cmd->add_flag("--all", o->all, "delete every record with the key");
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file));
        check_key(f, o->key);
        bool deleted = false;
        if (o->all) {
            deleted = f.erase_all(o->key) > 0;
        } else if (auto r = f.find(o->key)) {
            f.erase(r->number);
            deleted = true;
        }
        if (!deleted) fail_no(f.path(), "no record with the key \"" + o->key + "\"");
    });
}

} // namespace vorntool
