// vorn put FILE KEY [VALUE] [--hex] [--insert]
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/readable_records.h"
#include "vorntool/record_text.h"

#include "vorn/file.h"

#include <iostream>
#include <iterator>

namespace vorntool {

void add_put(CLI::App &app) {
    struct options {
        std::string file, key, value;
        bool hex = false, insert = false;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "put", "store a record: rewrite the first one with the key, or add one");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the record's key")->required();
    auto *value = cmd->add_option(
        "VALUE", o->value,
        "the record's bytes, padded with zeros to the record size (default: standard input)");
    cmd->add_flag("--hex", o->hex, "VALUE (or standard input) spells the bytes in hex");
    cmd->add_flag("--insert", o->insert,
                  "always add a record, also when the key is there already");
    cmd->callback([o, value] {
        auto f = vorn::File::open(keyed_path(o->file));
        refuse_cut_short(f);
        check_key(f, o->key);
        std::string data = o->value;
        if (value->count() == 0)
            data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) fail_errno("standard input", "read failed");
        if (o->hex) data = bytes_from_hex(f.path(), data);
        if (data.size() > static_cast<std::size_t>(f.record_size()))
            fail_trouble(f.path(), "a value of " + std::to_string(data.size()) +
                                       " bytes is longer than the record size " +
                                       std::to_string(f.record_size()));
        data.resize(static_cast<std::size_t>(f.record_size()), '\0');
        if (o->insert)
            f.insert(o->key, data);
        else
            f.put(o->key, data);
    });
}

} // namespace vorntool
