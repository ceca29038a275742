// vorn get FILE KEY [--all] [--text | --hex | --layout L] [--raw] [--escape | --no-escape]
#include "vorntool/command.h"
#include "vorntool/current_file.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/layout_option.h"
#include "vorntool/record_text.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

namespace vorntool {

// The file is opened before the layout is loaded, because the layout is given the file's record
// size. Nothing is written until the lookup has succeeded, so a missing key or a refused terminal
// leaves standard output empty.
void add_get(CLI::App &app) {
    struct options {
        std::string file, key, layout;
        bool all = false, raw = false;
        int escape = -1;
        record_form form = record_form::raw;
    };
    // CLI11 fills these options while parsing, after add_get has returned; the callback's copy of
    // the shared pointer keeps them alive until then.
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "get", "write the record with a key: its raw bytes, exactly the record size");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("KEY", o->key, "the key to look up")->required();
    cmd->add_flag("--all", o->all, "every record with the key, in lookup order");
    add_form_flags(cmd, o->form, record_form::raw);
    add_field_view_option(cmd, o->layout, "one name=value a line, a blank line between records",
                          {"--text", "--hex"});
    add_raw_flag(cmd, o->raw)->description(
        "KEY and --text as the file's bytes, not UTF-8 through code page 437; raw bytes also "
        "to a terminal");
    add_escape_flags(cmd, o->escape);
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        auto fields = load_field_view(o->layout, f.record_size());
        const std::string key = file_text(f.path(), "the key", o->key, o->raw);
        text_output out("-");
        // Raw bytes could hold anything a terminal obeys.
        if (!fields && o->form == record_form::raw && !o->raw && out.is_terminal())
            fail_trouble(f.path(), "the record is raw bytes and standard output is a terminal: "
                                   "use --text, --hex or --raw, or redirect the output");
        std::vector<vorn::record> found;
        // Both branches replace what found holds instead of adding to it. Without --all it gets
        // one record at most.
        on_current_file(f, [&] {
            check_key(f, key);
            if (o->all) {
                found = f.find_all(key);
            } else if (auto r = f.find(key)) {
                found.assign(1, std::move(*r));
            }
        });
        if (found.empty()) fail_no(f.path(), "no record with the key \"" + shown_key(key) + "\"");
        const text_style style{o->raw, escape_for(o->escape, out.is_terminal())};
        std::vector<records::value> values;
        for (const auto &r : found) {
            if (fields) {
                // Comparing addresses tells the first record from the rest, so the blank line
                // stands only between records: three records give two blank lines, one record
                // gives none.
                if (&r != &found.front()) out.stream() << '\n';
                decode_or_fail(*fields, f.path(), r.number, r.data, values);
                out.stream() << named_fields(*fields, values, '\n') << '\n';
                continue;
            }
            out.stream() << shown_record(r.data, o->form, style);
            // The text and hex forms end with a newline. Raw output gets none, since an added byte
            // would break the promise of exactly the record size; with --all, raw records follow
            // each other directly.
            if (o->form != record_form::raw) out.stream() << '\n';
        }
        out.finish();
    });
}

} // namespace vorntool
