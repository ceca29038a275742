// vorn get FILE KEY [--all] [--text | --hex | --layout L]
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/layout_option.h"
#include "vorntool/record_text.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

namespace vorntool {

void add_get(CLI::App &app) {
    struct options {
        std::string file, key, layout;
        bool all = false;
        record_form form = record_form::raw;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "get", "write the record with a key: its raw bytes, exactly the record size");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the key to look up")->required();
    cmd->add_flag("--all", o->all, "every record with the key, in lookup order");
    add_form_flags(cmd, o->form, record_form::raw);
    add_field_view_option(cmd, o->layout, "one name=value a line, a blank line between records",
                          {"--text", "--hex"});
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        auto fields = load_field_view(o->layout, f.record_size());
        check_key(f, o->key);
        std::vector<vorn::record> found;
        if (o->all) {
            found = f.find_all(o->key);
        } else if (auto r = f.find(o->key)) {
            found.push_back(std::move(*r));
        }
        if (found.empty()) fail_no(f.path(), "no record with the key \"" + o->key + "\"");
        text_output out("-");
        std::vector<value> values;
        for (const auto &r : found) {
            if (fields) {
                if (&r != &found.front()) out.stream() << '\n';
                decode_or_fail(*fields, f.path(), r.number, r.data, values);
                out.stream() << named_fields(*fields, values, '\n') << '\n';
                continue;
            }
            out.stream() << shown_record(r.data, o->form);
            if (o->form != record_form::raw) out.stream() << '\n';
        }
        out.finish();
    });
}

} // namespace vorntool
