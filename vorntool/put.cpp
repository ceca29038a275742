// vorn put FILE KEY [VALUE] [KEY VALUE]... [--hex] [--line] [--raw]
//          [--replace | --keep | --duplicates | --insert]
#include "vorntool/command.h"
#include "vorntool/current_file.h"
#include "vorntool/duplicates.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/readable_records.h"
#include "vorntool/record_text.h"

#include "vorn/file.h"

#include <iostream>
#include <iterator>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorntool {

// The options sit behind a shared pointer that the callbacks copy, because this function returns
// before the command line is parsed and the parser still writes into them. The command's own
// callback then works in three stages: it gathers key and value pairs from the arguments or
// standard input, decodes hex, and checks and stores the pairs.
void add_put(CLI::App &app) {
    struct options {
        std::string file, key;
        std::vector<std::string> values;
        bool hex = false, line = false, raw = false;
        duplicate_rule rule = duplicate_rule::replace;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "put", "store a record: rewrite the first one with the key, or add one");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the record's key")->required();
    cmd->add_option("VALUE", o->values,
                    "the record's text, padded with zeros to the record size (default: standard "
                    "input, stored as read); more KEY VALUE pairs may follow, stored in one turn");
    cmd->add_flag("--hex", o->hex, "VALUE (or standard input) spells the bytes in hex");
    cmd->add_flag("--line", o->line, "one line feed at the end of standard input is left out");
    add_raw_flag(cmd, o->raw);
    add_duplicate_flags(cmd, o->rule, duplicate_rule::replace, "value");
    // This comes after add_duplicate_flags, since excludes() looks the other flags up by name and
    // throws while the command is being set up if they are not registered yet.
    cmd->add_flag_callback(
           "--insert", [o] { o->rule = duplicate_rule::duplicates; },
           "always add a record, also when the key is there already (as --duplicates)")
        ->excludes("--replace")
        ->excludes("--keep");
    cmd->callback([o] {
        // The first key has its own option, so values holds its value and then whole pairs: an odd
        // count is complete. With "put F a 1 b" it holds {1, b}, two entries, and b is the key
        // without a value. An empty list means standard input.
        if (o->values.size() % 2 == 0 && !o->values.empty())
            throw CLI::ValidationError("KEY VALUE",
                                       "the key \"" + o->values.back() + "\" has no value");
        auto f = vorn::File::open(keyed_path(o->file));
        refuse_cut_short(f);
        auto text = [&](const std::string &what, const std::string &arg, bool raw) {
            return file_text(f.path(), what, arg, raw);
        };
        std::vector<std::pair<std::string, std::string>> records;
        records.emplace_back(text("the key", o->key, o->raw), std::string());
        // Hex digits stay as typed here, because they are decoded further down together with those
        // from standard input; only plain text goes through the code page.
        auto value_text = [&](const std::string &v) {
            return o->hex || o->raw ? v : text("the value", v, false);
        };
        if (!o->values.empty()) {
            records[0].second = value_text(o->values[0]);
            // Keys stand at the odd places: {1, b, 2} gives the value 1 to the first key, then at
            // i = 1 the key b with the value 2.
            for (std::size_t i = 1; i < o->values.size(); i += 2)
                records.emplace_back(text("the key", o->values[i], o->raw),
                                     value_text(o->values[i + 1]));
        } else {
            if (::isatty(STDIN_FILENO))
                fail_trouble(f.path(), "no value for the key \"" + shown_key(records[0].first) +
                                           "\": give VALUE, or send it on standard input");
            std::string &data = records[0].second;
            data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            if (std::cin.bad()) fail_errno("standard input", "read failed");
            // Only one line feed goes: "a\n\n" is stored as "a\n".
            if (o->line && !data.empty() && data.back() == '\n') data.pop_back();
        }
        if (o->hex)
            for (auto &r : records)
                r.second = bytes_from_hex(f.path(), r.second);
        on_current_file(f, [&] {
            // Every record is checked before the first is stored, so that a refusal writes
            // nothing.
            for (const auto &[key, data] : records) {
                check_key(f, key);
                // A value exactly as long as the record size is accepted.
                if (data.size() > static_cast<std::size_t>(f.record_size()))
                    fail_trouble(f.path(), "a value of " + std::to_string(data.size()) +
                                               " bytes is longer than the record size " +
                                               std::to_string(f.record_size()));
            }
            // The turn is held to the end of the lambda, so the lookups for --keep and the stores
            // after them see the file without another writer between them.
            const auto turn = f.turn();
            // All keys are looked up before any is stored, so one that is already there refuses
            // the whole command.
            if (o->rule == duplicate_rule::keep)
                for (const auto &r : records)
                    if (f.find(r.first))
                        fail_no(f.path(), "the key \"" + shown_key(r.first) +
                                              "\" is there already; its record is kept (--keep)");
            for (const auto &[key, data] : records) {
                // With --keep a plain insert is enough, as the lookup under this same turn found
                // none of the keys in the file.
                if (o->rule == duplicate_rule::duplicates || o->rule == duplicate_rule::keep)
                    f.insert(key, data);
                else
                    f.put(key, data);
            }
        });
    });
}

} // namespace vorntool
