// vorn put FILE KEY [VALUE] [--hex] [--line] [--raw] [--replace | --keep | --duplicates | --insert]
#include "vorntool/command.h"
#include "vorntool/duplicates.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/readable_records.h"
#include "vorntool/record_text.h"

#include "vorn/file.h"

#include <iostream>
#include <iterator>
#include <unistd.h>

namespace vorntool {

void add_put(CLI::App &app) {
    struct options {
        std::string file, key, value;
        bool hex = false, line = false, raw = false;
        duplicate_rule rule = duplicate_rule::replace;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "put", "store a record: rewrite the first one with the key, or add one");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the record's key")->required();
    auto *value = cmd->add_option(
        "VALUE", o->value,
        "the record's text, padded with zeros to the record size (default: standard input, "
        "stored as read)");
    cmd->add_flag("--hex", o->hex, "VALUE (or standard input) spells the bytes in hex");
    cmd->add_flag("--line", o->line, "one line feed at the end of standard input is left out");
    add_raw_flag(cmd, o->raw);
    add_duplicate_flags(cmd, o->rule, duplicate_rule::replace, "value");
    cmd->add_flag_callback(
           "--insert", [o] { o->rule = duplicate_rule::duplicates; },
           "always add a record, also when the key is there already (as --duplicates)")
        ->excludes("--replace")
        ->excludes("--keep");
    cmd->callback([o, value] {
        auto f = vorn::File::open(keyed_path(o->file));
        refuse_cut_short(f);
        const std::string key = file_text(f.path(), "the key", o->key, o->raw);
        check_key(f, key);
        std::string data;
        if (value->count() > 0) {
            data = o->hex || o->raw ? o->value : file_text(f.path(), "the value", o->value, false);
        } else {
            if (::isatty(STDIN_FILENO))
                fail_trouble(f.path(), "no value for the key \"" + shown_key(key) +
                                           "\": give VALUE, or send it on standard input");
            data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            if (std::cin.bad()) fail_errno("standard input", "read failed");
            if (o->line && !data.empty() && data.back() == '\n') data.pop_back();
        }
        if (o->hex) data = bytes_from_hex(f.path(), data);
        if (data.size() > static_cast<std::size_t>(f.record_size()))
            fail_trouble(f.path(), "a value of " + std::to_string(data.size()) +
                                       " bytes is longer than the record size " +
                                       std::to_string(f.record_size()));
        data.resize(static_cast<std::size_t>(f.record_size()), '\0');
        switch (o->rule) {
        case duplicate_rule::duplicates: f.insert(key, data); break;
        case duplicate_rule::keep:
            if (f.find(key))
                fail_no(f.path(), "the key \"" + shown_key(key) + "\" is there already; its "
                                                                   "record is kept (--keep)");
            f.insert(key, data);
            break;
        case duplicate_rule::refuse:
        case duplicate_rule::replace: f.put(key, data); break;
        }
    });
}

} // namespace vorntool
