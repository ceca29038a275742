// vorn list FILE [--keys] [--sorted] [--text | --hex | --layout L] [--numbers] [--raw]
//                [--escape | --no-escape]
#include "vorntool/command.h"
#include "vorntool/keyed_path.h"
#include "vorntool/layout_option.h"
#include "vorntool/readable_records.h"
#include "vorntool/record_text.h"
#include "vorntool/sorted_records.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

#include <charconv>

namespace vorntool {

void add_list(CLI::App &app) {
    struct options {
        std::string file, layout;
        bool keys = false, sorted = false, numbers = false, raw = false;
        int escape = -1;
        record_form form = record_form::text;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "list", "every live record, one line each: key, a tab, the record as text");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_flag("--keys", o->keys, "the keys only");
    cmd->add_flag("--sorted", o->sorted,
                  "in key order (a to z as capitals; equal keys in record-number order) "
                  "instead of record-number order");
    cmd->add_flag("--numbers", o->numbers, "the record number first, then a tab");
    add_form_flags(cmd, o->form, record_form::text);
    add_field_view_option(cmd, o->layout, "as name=value with tabs between",
                          {"--keys", "--text", "--hex"});
    add_raw_flag(cmd, o->raw)->description(
        "keys and text as the file's bytes, not UTF-8 through code page 437");
    add_escape_flags(cmd, o->escape);
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        auto fields = load_field_view(o->layout, f.record_size());
        std::vector<records::value> values;
        text_output out("-");
        // Keys are always escaped, so that each record is one line with its key first.
        const text_style key_style{o->raw, true};
        const text_style data_style{o->raw, escape_for(o->escape, out.is_terminal())};
        // A line of a key and text that need no escape and no code page (most lines) is
        // copied byte by byte straight into the output's buffer, and given up at the first
        // byte that needs care; any other is made in one string that keeps its room, and goes
        // out whole.
        const bool plain_form = !o->numbers && !fields && (o->keys || o->form == record_form::text);
        const care_table key_care(key_style), data_care(data_style);
        auto plain_line = [&](const vorn::record_ref &r) {
            char *start = out.room(r.key.size() + r.data.size() + 2), *p = start;
            for (char c : r.key) {
                if (key_care(c)) return false;
                *p++ = c;
            }
            if (!o->keys) {
                *p++ = '\t';
                for (char c : r.data) {
                    if (c == '\0') break;
                    if (data_care(c)) return false;
                    *p++ = c;
                }
            }
            *p++ = '\n';
            out.wrote(static_cast<std::size_t>(p - start));
            return true;
        };
        std::string text;
        auto line = [&](const vorn::record_ref &r) {
            if (plain_form && plain_line(r)) return;
            text.clear();
            if (o->numbers) {
                char number[16];
                text.append(number, std::to_chars(number, number + sizeof number, r.number).ptr);
                text += '\t';
            }
            append_shown(text, r.key, key_style);
            if (fields) {
                decode_or_fail(*fields, f.path(), r.number, r.data, values);
                text += '\t';
                text += named_fields(*fields, values, '\t');
            } else if (!o->keys) {
                text += '\t';
                append_record(text, r.data, o->form, data_style);
            }
            text += '\n';
            out.write(text);
        };
        readable_records scan(f);
        if (o->sorted)
            for_each_sorted(f, scan, line);
        else
            scan.scan(line);
        out.finish();
        scan.finish();
    });
}

} // namespace vorntool
