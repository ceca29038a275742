// vorn dump FILE [OUT]: the definition and every live record, in record-number order.
#include "vorntool/command.h"
#include "vorntool/dump_format.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/readable_records.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

namespace vorntool {

void add_dump(CLI::App &app) {
    struct options {
        std::string file, out = "-";
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("dump", "write a keyed file as a portable text dump");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("OUT", o->out, "where the dump goes (default and '-': standard output)");
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        readable_records scan(f);
        // A file cut short is dumped with the records it still holds, so the dump loads.
        dump_definition def{f.name(), f.key_length(), f.record_size(), f.capacity(),
                            scan.cut_short() ? scan.count_inside() : f.live_count()};
        text_output out(o->out, f.path());
        dump_writer w(out.stream(), def);
        std::int64_t written = 0;
        scan.scan([&](const vorn::record_ref &r) {
            if (++written <= def.live) w.add(r.number, r.key, r.data);
        });
        if (written != def.live) {
            scan.finish();
            fail_trouble(f.path(), "the file changed while it was being dumped");
        }
        w.finish();
        out.finish();
        scan.finish();
    });
}

} // namespace vorntool
