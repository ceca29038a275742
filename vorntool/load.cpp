// vorn load FILE [IN] [--records N] [--name TEXT]: a new keyed file from a dump.
#include "vorntool/command.h"
#include "vorntool/dump_format.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_handle.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/work_file.h"

#include "dosio/dosio.h"
#include "vorn/file.h"
#include "vorn/rehash.h"

#include <fstream>
#include <iostream>
#include <vector>

namespace vorntool {

namespace {

// Stores the dump's records into the new, empty work file the way a loop of inserts would,
// through the index the rehash builds in memory: each record's data written at its slot's
// position as it comes, the finished index at the end.
void store_records(dump_reader &reader, const vorn::ft &f, progress &shown,
                   const std::string &path) {
    vorn::fresh_index index(f);
    std::vector<const char *> blocks(static_cast<std::size_t>(f.hblocks), nullptr);
    dump_record r;
    for (std::int64_t n = 1; reader.next(r); ++n) {
        // The reader has refused what no slot can hold; whether the index can hash the key
        // is the engine's rule.
        const std::int32_t home = vorn::khash(r.key.c_str(), f.hblocks);
        if (home < 0)
            throw dump_error(reader.record_line(), vorn::error_text(vorn::code::key_too_long));
        const std::int32_t b = index.block_for(home);
        if (b < 0) fail_engine(path, vorn::result::index_full);
        const std::int64_t at = f.dbeg + std::int64_t{index.next_record(b)} * f.recsize;
        if (dosio::pwrite(f.handle, r.data.data(), r.data.size(), at) !=
            static_cast<long>(r.data.size()))
            fail_engine(path, vorn::code::record_write_failed);
        blocks[static_cast<std::size_t>(b)] = index.put(b, r.key.c_str(), r.key.size());
        shown.step(n);
    }
    for (std::int32_t b = 0; b < f.hblocks; ++b)
        if (const char *block = blocks[static_cast<std::size_t>(b)];
            block && dosio::pwrite(f.handle, block, vorn::hblock_size,
                                   vorn::header_area + std::int64_t{vorn::hblock_size} * b) !=
                         vorn::hblock_size)
            fail_engine(path, vorn::code::block_write_failed);
    if (dosio::commit(f.handle) != 0) fail_engine(path, vorn::code::commit_failed);
}

void load(std::istream &in, const std::string &in_name, const std::string &path,
          std::int64_t records, const std::string &name) {
    try {
        dump_reader reader(in);
        const dump_definition &def = reader.definition();
        // The dump's positions minus one give back the same number of hash blocks, as the
        // create layout always adds a block.
        std::int64_t wanted = records >= 0 ? records : def.positions - 1;
        work_file work(path);
        try {
            vorn::File::create(work.path(), {name.empty() ? def.name : name, def.key_length,
                                             def.record_size, wanted});
            keyed_handle file(work.path());
            progress shown("loading " + path, def.live);
            store_records(reader, file.entry(), shown, path);
        } catch (const vorn::error &e) {
            throw vorn::error(e.code(), path); // the work file's name would mean nothing
        }
        work.put_in_place(false);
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
