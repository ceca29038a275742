// vorn load FILE [IN] [--records N] [--name TEXT]: a new keyed file from a dump.
#include "vorntool/command.h"
#include "vorntool/dump_format.h"
#include "vorntool/failure.h"
#include "vorntool/fresh_store.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/work_file.h"

#include "vorn/file.h"

#include <fstream>
#include <iostream>

namespace vorntool {

namespace {

void store_records(dump_reader &reader, fresh_store &store, progress &shown) {
    dump_record r;
    for (std::int64_t n = 1; reader.next(r); ++n) {
        // The reader has refused what no slot can hold; whether the index can hash the key
        // is the engine's rule.
        if (store.add(r.key, r.data) < 0)
            throw dump_error(reader.record_line(), vorn::error_text(vorn::code::key_too_long));
        shown.step(n);
    }
    store.finish();
}

void load(std::istream &in, const std::string &in_name, const std::string &path,
          std::int64_t records, const std::string &name) {
    try {
        dump_reader reader(in);
        const dump_definition &def = reader.definition();
        // The dump's positions minus one give back the same number of hash blocks, as the
        // create layout always adds a block.
        std::int64_t wanted = records >= 0 ? records : def.positions - 1;
        dosio::work_file work = make_work_file(path);
        const vorn::File made = vorn::File::create(
            work, path, {name.empty() ? def.name : name, def.key_length, def.record_size, wanted});
        fresh_store store(work.handle(), path);
        progress shown("loading " + path, def.live);
        store_records(reader, store, shown);
        place_new(work, path);
    } catch (const dump_error &e) {
        fail_trouble(in_name, e.what());
    }
}

} // namespace

void add_load(CLI::App &app) {
    struct options {
        std::string file, in = "-", name;
        std::int64_t records = -1;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("load", "make a new keyed file from a dump");
    cmd->add_option("FILE", o->file, "the new keyed file")->required();
    cmd->add_option("IN", o->in, "the dump (default and '-': standard input)");
    cmd->add_option("--records", o->records,
                    "records wanted, as for create (default: the dumped file's room)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--name", o->name, "descriptive name (default: the dump's)")
        ->check(descriptive_name_rule());
    cmd->callback([o] {
        std::string path = keyed_path(o->file);
        refuse_existing(path);
        if (o->in == "-") {
            load(std::cin, "standard input", path, o->records, o->name);
            return;
        }
        std::ifstream in(o->in, std::ios::binary);
        if (!in) fail_errno(o->in, "cannot open");
        load(in, o->in, path, o->records, o->name);
    });
}

} // namespace vorntool
