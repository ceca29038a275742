// vorn import FILE --layout L [--format csv|jsonl] [IN] [--records N] [--key-length L]
//                  [--append] [--replace | --keep | --duplicates]
#include "records/codec.h"
#include "records/row_import.h"
#include "vorntool/command.h"
#include "vorntool/duplicates.h"
#include "vorntool/failure.h"
#include "vorntool/file_limits.h"
#include "vorntool/keyed_path.h"
#include "vorntool/layout_option.h"
#include "vorntool/progress.h"
#include "vorntool/record_text.h"
#include "vorntool/work_file.h"

#include "vorn/bulk_store.h"
#include "vorn/file.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vorntool {

namespace {

// The defaults of records (-1) and key_length (0) lie outside what the option checks accept, so
// they mean "not given"; --records 0 is a real request.
struct import_options {
    std::string file, layout, format = "csv", in = "-";
    std::int64_t records = -1;
    int key_length = 0;
    bool append = false;
    duplicate_rule duplicates = duplicate_rule::refuse;
};

std::string input_name(const import_options &o) {
    return o.in == "-" ? "standard input" : o.in;
}

// Takes the whole input into memory before any row is parsed. A named file is opened in binary, so
// its line ends reach the parser unchanged. Empty input gives an empty string: inserting nothing
// sets only the fail bit of text, which is not looked at.
std::string read_input(const std::string &in) {
    std::ostringstream text;
    if (in == "-") {
        text << std::cin.rdbuf();
        if (std::cin.bad()) fail_errno("standard input", "cannot read");
        return text.str();
    }
    std::ifstream file(in, std::ios::binary);
    if (!file) fail_errno(in, "cannot open");
    text << file.rdbuf();
    if (file.bad()) fail_errno(in, "cannot read");
    return text.str();
}

// Parses all rows at once, so a malformed line ends the command before a keyed file is made or
// changed.
std::vector<records::imported_row> rows_of(const std::string &text, const import_options &o,
                                           const records::layout &l) {
    try {
        return records::read_rows(
            text, o.format == "csv" ? records::row_format::csv : records::row_format::jsonl, l);
    } catch (const records::row_error &e) {
        fail_trouble(input_name(o), e.what());
    }
}

[[noreturn]] void refuse_key(const records::imported_row &r, int key_length,
                             std::int32_t hash_blocks, const import_options &o) {
    fail_trouble(input_name(o), "line " + std::to_string(r.line) + ": " +
                                    key_refusal(r.key, key_length, hash_blocks));
}

// What an import writes, decided before anything is: the rows to add and the records of the
// file to rewrite, by the rule for a key that is in the file or in an earlier row already.
struct import_plan {
    // Rows for keys that get a new record, in input order. A later row may still replace the data
    // of one of them while the plan is being made.
    std::vector<records::imported_row> inserts;
    std::vector<std::pair<std::int32_t, std::string>> rewrites; // record number, data
    std::int64_t skipped = 0;
};

[[noreturn]] void refuse_row(const records::imported_row &r, const std::string &where,
                             const import_options &o) {
    fail_trouble(input_name(o), "line " + std::to_string(r.line) + ": " +
                                    duplicate_refusal(shown_key(r.key), where));
}

// Runs each row through two tests: first against earlier rows, by the registry, then against the
// file, when there is one. Nothing is written here, so a refusal at the last row leaves the file
// as it was. A null into means a new file, where only the first test applies.
import_plan plan_rows(std::vector<records::imported_row> rows, const vorn::File *into,
                      const import_options &o) {
    import_plan plan;
    key_registry keys(o.duplicates, rows.size());
    // A key's first row is remembered as 2 x its place among the inserts, or 2 x its place
    // among the rewrites + 1.
    for (auto &r : rows) {
        key_registry::first met;
        switch (keys.meet(r.key, r.line, met)) {
        case key_registry::action::skip: continue;
        case key_registry::action::refuse: refuse_row(r, "on line " + std::to_string(met.line), o);
        case key_registry::action::rewrite:
            // The low bit tells which list holds the key's first row, and halving gives the place
            // in it. A value of 4 is inserts[2]; a value of 3 is rewrites[1]. Only the data is
            // replaced, so the key keeps its place in the order and, in the file, its record
            // number.
            if (met.where % 2 == 0)
                plan.inserts[static_cast<std::size_t>(met.where / 2)].data = std::move(r.data);
            else
                plan.rewrites[static_cast<std::size_t>(met.where / 2)].second = std::move(r.data);
            continue;
        case key_registry::action::store: break;
        }
        // Under the rule that allows duplicates, a key already in the file is no obstacle, so the
        // lookup is left out and the row becomes an insert.
        if (into && o.duplicates != duplicate_rule::duplicates) {
            if (auto there = into->find(r.key)) {
                switch (o.duplicates) {
                case duplicate_rule::refuse: refuse_row(r, "in the file", o);
                // This continue moves on to the next row of the outer loop; the row is counted
                // here because the file, not an earlier row, made it superfluous.
                case duplicate_rule::keep: ++plan.skipped; continue;
                default: break;
                }
                // The place must be noted before the row is appended, while the list's size is
                // still the index the new entry will get: with one rewrite present, 2 x 1 + 1 = 3
                // is stored and the entry becomes rewrites[1]. The inserts below follow the same
                // order.
                keys.stored(2 * static_cast<std::int64_t>(plan.rewrites.size()) + 1);
                plan.rewrites.emplace_back(there->number, std::move(r.data));
                continue;
            }
        }
        keys.stored(2 * static_cast<std::int64_t>(plan.inserts.size()));
        plan.inserts.push_back(std::move(r));
    }
    plan.skipped += keys.skipped();
    return plan;
}

// A new file is made through the in-memory index, byte for byte as one insert per row would
// make it.
void import_new(const std::string &path, std::vector<records::imported_row> all,
                const records::layout &l, const import_options &o) {
    const import_plan plan = plan_rows(std::move(all), nullptr, o);
    const std::vector<records::imported_row> &rows = plan.inserts;
    // Starting at 1 keeps the key length valid when there are no rows.
    std::size_t longest = 1;
    for (const auto &r : rows)
        longest = std::max(longest, r.key.size());
    // Without --key-length the longest key sets the length, up to 40, the same limit the option
    // has. Keys of 2, 3 and 4 characters give 4; a key of 45 gives 40, and the storable check
    // below then decides on that row.
    int key_length =
        o.key_length > 0 ? o.key_length : static_cast<int>(std::min<std::size_t>(longest, 40));
    // The default counts the rows left after duplicates are folded, not the lines of input: five
    // rows with one replaced by a later one ask for four records.
    std::int64_t wanted = o.records >= 0 ? o.records : static_cast<std::int64_t>(rows.size());
    check_created_size(path, key_length, l.record_size(), wanted);
    dosio::work_file work = make_work_file(path);
    vorn::File made = vorn::File::create(
        work, path, {default_descriptive_name(path), key_length, l.record_size(), wanted});
    vorn::ordered_store store(made);
    // A separate pass before the first add, so that a bad key is reported by its line before time
    // is spent on storing.
    for (const auto &r : rows)
        if (!store.storable(r.key)) refuse_key(r, made.key_length(), made.hash_blocks(), o);
    // The room is taken from the file as made, since its capacity, not the number asked for,
    // decides whether the rows fit.
    const std::int64_t room = made.capacity();
    if (static_cast<std::int64_t>(rows.size()) > room)
        fail_trouble(path, "--records " + std::to_string(wanted) + " gives room for " +
                               std::to_string(room) + " records, the input has " +
                               std::to_string(rows.size()));
    progress shown("importing " + path, static_cast<std::int64_t>(rows.size()));
    std::int64_t n = 0;
    for (const auto &r : rows) {
        store.add(r.key, r.data);
        shown.step(++n);
    }
    store.finish();
    // Only now, with the store finished, does the work file take the wanted path; an import that
    // fails earlier does not get this far.
    place_new(work, path);
    if (plan.skipped > 0) report_skipped(path, plan.skipped, "row");
}

// Every key is checked before the first row is written into the existing file. One held turn
// covers the lookups of keys already there, the count of the room and every write: no other
// writer comes between, and the writes take no lock of their own.
void import_append(vorn::File &f, std::vector<records::imported_row> all, const import_options &o) {
    const vorn::held_turn turn = f.turn();
    for (const auto &r : all)
        if (!f.key_storable(r.key)) refuse_key(r, f.key_length(), f.hash_blocks(), o);
    const import_plan plan = plan_rows(std::move(all), &f, o);
    const std::vector<records::imported_row> &rows = plan.inserts;
    // Only inserts use up room, because rewrites go to records that already exist. With a capacity
    // of 100 and 97 live records, five rows of which two are rewrites leave three inserts, which
    // just fit. The test stands before the first write, so a lack of room changes nothing.
    const std::int64_t room = f.capacity() - f.live_count();
    if (static_cast<std::int64_t>(rows.size()) > room)
        fail_no(f.path(), "room for " + std::to_string(room) + " more records, the input has " +
                              std::to_string(rows.size()));
    // The record numbers were found under the turn still held here, so they still belong to the
    // same keys.
    for (const auto &[number, data] : plan.rewrites)
        f.write(number, data);
    progress shown("importing " + f.path(), static_cast<std::int64_t>(rows.size()));
    std::int64_t n = 0;
    for (const auto &r : rows) {
        f.insert(r.key, r.data);
        shown.step(++n);
    }
    f.commit();
    if (plan.skipped > 0) report_skipped(f.path(), plan.skipped, "row");
}

} // namespace

void add_import(CLI::App &app) {
    auto o = std::make_shared<import_options>();
    auto *cmd = app.add_subcommand(
        "import", "make a keyed file from CSV or JSON Lines rows by a record layout");
    cmd->add_option("FILE", o->file, "the keyed file to make (or, with --append, to add to)")
        ->required();
    add_layout_option(cmd, o->layout)->required();
    cmd->add_option("IN", o->in, "the rows (default and '-': standard input)");
    cmd->add_option("--format", o->format, "csv (default) or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    auto *records = cmd->add_option("--records", o->records,
                                    "records wanted, as for create (default: the rows' count)")
                        ->check(CLI::NonNegativeNumber);
    auto *key_length =
        cmd->add_option("--key-length", o->key_length, "longest key (default: the rows' longest)")
            ->check(CLI::Range(1, 40));
    // An existing file has its key length and capacity fixed already, so the two options that set
    // them cannot go with --append.
    cmd->add_flag("--append", o->append, "add the rows to an existing keyed file")
        ->excludes(records)
        ->excludes(key_length);
    add_duplicate_flags(cmd, o->duplicates, duplicate_rule::refuse, "row");
    cmd->callback([o] {
        std::string path = keyed_path(o->file);
        if (o->append) {
            auto f = vorn::File::open(path);
            // With --append the layout is loaded against the existing file's record size; for a
            // new file 0 is passed and the layout's own size becomes the record size.
            records::layout l = load_layout(o->layout, f.record_size());
            import_append(f, rows_of(read_input(o->in), *o, l), *o);
            return;
        }
        // Tested before the input is read, so an existing file is reported without waiting for
        // standard input to end.
        refuse_existing(path);
        records::layout l = load_layout(o->layout, 0);
        import_new(path, rows_of(read_input(o->in), *o, l), l, *o);
    });
}

} // namespace vorntool
