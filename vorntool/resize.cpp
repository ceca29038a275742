// vorn resize FILE [--records N] [--record-size R] [--key-length L] [--truncate]: the utility's
// resize without its screens. The same rehash (vorn/rehash.h) stores every live record into a
// work file of the new geometry beside the file, and the same replacement puts it in the place
// of the file that was opened, which is locked against writers meanwhile.
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/file_limits.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/record_text.h"
#include "vorntool/work_file.h"

#include "vorn/file.h"
#include "vorn/format.h"
#include "vorn/rehash.h"

#include <string>

namespace vorntool {

namespace {

// Refuses, before the old file is replaced, a resize that would lose what a record holds: more
// live records than the new file has room for, a key the new file cannot hold, data past a
// smaller record size (unless `truncate`). The caller holds the old file's turn meanwhile.
void check_records_fit(const std::string &path, const vorn::File &old, const vorn::geometry &g,
                       bool truncate) {
    // The words for a record are made only for the one refused.
    const auto refuse = [&path](const vorn::record_ref &r, const std::string &why) {
        fail_trouble(path, "the key \"" + shown_key(r.key) + "\" (record " +
                               std::to_string(r.number) + ") " + why);
    };
    std::int64_t live = 0, cut = 0;
    std::int32_t first_cut = 0;
    std::string first_cut_key;
    for (const vorn::record_ref &r : old.record_views()) {
        ++live;
        if (r.key.size() >= static_cast<std::size_t>(g.keysize))
            refuse(r, "has " + std::to_string(r.key.size()) +
                          " characters, more than the new key length of " +
                          std::to_string(g.keysize - 1));
        if (vorn::khash(r.key, static_cast<std::int32_t>(g.hblocks)) < 0)
            refuse(r, "hashes outside an index of " + std::to_string(g.hblocks) + " hash blocks");
        if (r.data.find_first_not_of('\0', static_cast<std::size_t>(g.recsize)) !=
                std::string_view::npos &&
            cut++ == 0) {
            first_cut = r.number;
            first_cut_key = r.key;
        }
    }
    if (live > g.records)
        fail_no(path, "the file has " + std::to_string(live) + " live records, the new one room "
                      "for " + std::to_string(g.records) + ": give --records " +
                      std::to_string(live) + " or more");
    if (cut > 0 && !truncate)
        fail_trouble(path, std::to_string(cut) + (cut == 1 ? " record holds" : " records hold") +
                               " data past the new record size of " + std::to_string(g.recsize) +
                               " bytes (the first: record " + std::to_string(first_cut) +
                               ", key \"" + shown_key(first_cut_key) + "\"); --truncate cuts it");
}

} // namespace

void add_resize(CLI::App &app) {
    struct options {
        std::string file;
        std::int64_t records = 0;
        int record_size = 0, key_length = 0;
        bool truncate = false;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "resize", "give a keyed file a new record count, record size or key length");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("--records", o->records,
                    "records wanted; raised to fill whole hash blocks (default: as now)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--record-size", o->record_size, "new bytes per record, 2 to 512")
        ->check(CLI::Range(vorn::min_recsize, vorn::max_recsize));
    cmd->add_option("--key-length", o->key_length, "new longest key, 1 to 40")
        ->check(CLI::Range(1, vorn::max_key_length));
    cmd->add_flag("--truncate", o->truncate,
                  "cut the data of records that go past a smaller --record-size");
    cmd->callback([o] {
        const std::string path = keyed_path(o->file);
        if (o->records == 0 && o->record_size == 0 && o->key_length == 0)
            fail_trouble(path, "nothing to resize: give --records, --record-size or --key-length");
        vorn::File old = vorn::File::open(path);
        const int key_length = o->key_length ? o->key_length : old.key_length();
        const int record_size = o->record_size ? o->record_size : old.record_size();
        const std::int64_t records = o->records ? o->records : old.capacity();
        check_resized_size(path, key_length, record_size, records);
        const vorn::geometry g = vorn::resize_layout(key_length, record_size, records);
        if (g.keysize == old.slot_size() && g.recsize == old.record_size() &&
            g.records == old.capacity())
            fail_no(path, "the file has that geometry already; nothing to resize");

        const std::string target = vorn::replacement_target(old);
        if (target.empty()) fail_trouble(path, "cannot tell which file to replace");
        dosio::work_file work = make_work_file(target);
        // The create layout of one record fewer than the whole blocks wanted is exactly the
        // resize layout; the work file starts zeroed as the utility writes it.
        const std::string name = old.name();
        vorn::File made = vorn::File::create(
            work, target, {name.empty() ? "RESIZED" : name, key_length, record_size, g.records - 1});
        const vorn::held_turn turn = old.turn();
        // Another resize that ran while this one waited for the turn has replaced the file:
        // rehashing the old one would bring back what was changed since.
        if (!vorn::file_current(old, target)) fail_engine(path, vorn::code::file_replaced);
        check_records_fit(path, old, g, o->truncate);
        progress shown("resizing " + path, 0);
        vorn::rehash_result r =
            vorn::rehash(old, made, [&shown](std::int32_t n) { shown.step(n); });
        if (r.rc == vorn::result::index_full) fail_engine(path, vorn::result::index_full);
        if (r.rc != vorn::result::end_of_scan) fail_engine(path, r.code);
        if (!vorn::replace_file(old, work, target))
            fail_errno(target, "cannot put the resized file in place");
    });
}

} // namespace vorntool
