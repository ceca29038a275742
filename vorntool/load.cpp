// vorn load FILE [IN] [--records N] [--name TEXT] [--replace | --keep | --duplicates]: a new
// keyed file from a dump.
#include "vorntool/command.h"
#include "vorntool/dump_format.h"
#include "vorntool/duplicates.h"
#include "vorntool/failure.h"
#include "vorntool/file_limits.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/record_text.h"
#include "vorntool/work_file.h"

#include "vorn/bulk_store.h"
#include "vorn/file.h"

#include <algorithm>
#include <fstream>
#include <iostream>

namespace vorntool {

namespace {

// Whether a record of the dump is stored, by the rule for keys that are there already: a
// dump_error for a refused one, false for one left out; a rewrite of the earlier record is
// done here.
class duplicate_check {
  public:
    duplicate_check(duplicate_rule rule, std::int64_t records, vorn::bulk_store &store)
        : keys_(rule, static_cast<std::size_t>(records)), store_(store) {}

    bool wanted(const dump_record &r, long line) {
        key_registry::first met;
        switch (keys_.meet(r.key, line, met)) {
        case key_registry::action::store: return true;
        case key_registry::action::skip: return false;
        case key_registry::action::refuse:
            throw dump_error(line, duplicate_refusal(shown_key(r.key),
                                                     "on line " + std::to_string(met.line)));
        case key_registry::action::rewrite:
            store_.write_data(static_cast<std::int32_t>(met.where), r.data);
            return false;
        }
        return true;
    }
    void stored(std::int32_t number) { keys_.stored(number); }
    std::int64_t skipped() const { return keys_.skipped(); }

  private:
    key_registry keys_;
    vorn::bulk_store &store_;
};

// The reader has refused what no slot can hold; whether the index can hash the key is the
// engine's rule.
void check_storable(const dump_reader &reader, const dump_record &r,
                    const vorn::bulk_store &store) {
    if (!store.storable(r.key))
        throw dump_error(reader.record_line(), vorn::error_text(vorn::code::key_too_long));
}

// What the records go into: the new file, the progress shown and the rule for a key met twice
// with the most keys remembered.
struct load_target {
    vorn::File &made;
    progress &shown;
    duplicate_rule rule;
    std::int64_t remembered;
};

// Records placed as one insert each would place them; how many were left out as duplicates.
std::int64_t store_records(dump_reader &reader, const load_target &to) {
    vorn::ordered_store store(to.made);
    duplicate_check dups(to.rule, to.remembered, store);
    dump_record r;
    for (std::int64_t n = 1; reader.next(r); ++n) {
        check_storable(reader, r, store);
        if (!dups.wanted(r, reader.record_line())) continue;
        dups.stored(store.add(r.key, r.data));
        to.shown.step(n);
    }
    store.finish();
    return dups.skipped();
}

// Every record of a dump that gives the record numbers at its number, in a file of the dumped
// file's geometry; how many were left out as duplicates.
std::int64_t place_records(dump_reader &reader, const load_target &to) {
    vorn::placed_store store(to.made);
    duplicate_check dups(to.rule, to.remembered, store);
    dump_record r;
    for (std::int64_t n = 1; reader.next(r); ++n) {
        check_storable(reader, r, store);
        if (!dups.wanted(r, reader.record_line())) continue;
        store.put(r.number, r.key, r.data);
        dups.stored(r.number);
        to.shown.step(n);
    }
    store.finish();
    return dups.skipped();
}

void load(std::istream &in, const std::string &in_name, const std::string &path,
          std::int64_t records, const std::string &name, duplicate_rule rule) {
    try {
        dump_reader reader(in);
        const dump_definition &def = reader.definition();
        // The dump's positions minus one give back the same number of hash blocks, as the
        // create layout always adds a block.
        std::int64_t wanted = records >= 0 ? records : def.positions - 1;
        check_created_size(path, def.key_length, def.record_size, wanted);
        dosio::work_file work = make_work_file(path);
        vorn::File made = vorn::File::create(
            work, path, {name.empty() ? def.name : name, def.key_length, def.record_size, wanted});
        progress shown("loading " + path, def.live);
        // No more keys than the new file has positions are ever remembered.
        const load_target to{made, shown, rule, std::min<std::int64_t>(def.live, made.capacity())};
        // Records keep their numbers when the new file has the dumped one's positions.
        const std::int64_t skipped = def.version >= 2 && made.capacity() == def.positions
                                         ? place_records(reader, to)
                                         : store_records(reader, to);
        place_new(work, path);
        if (skipped > 0) report_skipped(path, skipped, "record");
    } catch (const dump_error &e) {
        fail_trouble(in_name, e.what());
    }
}

} // namespace

void add_load(CLI::App &app) {
    struct options {
        std::string file, in = "-", name;
        std::int64_t records = -1;
        duplicate_rule duplicates = duplicate_rule::refuse;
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
    add_duplicate_flags(cmd, o->duplicates, duplicate_rule::refuse, "record");
    cmd->callback([o] {
        std::string path = keyed_path(o->file);
        refuse_existing(path);
        if (o->in == "-") {
            load(std::cin, "standard input", path, o->records, o->name, o->duplicates);
            return;
        }
        std::ifstream in(o->in, std::ios::binary);
        if (!in) fail_errno(o->in, "cannot open");
        load(in, o->in, path, o->records, o->name, o->duplicates);
    });
}

} // namespace vorntool
