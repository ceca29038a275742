// vorn info FILE [--json]: the definition and the state of the index.
#include "vorntool/info.h"

#include "vorntool/command.h"
#include "vorntool/keyed_path.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vorntool {

void write_info_text(std::ostream &out, const vorn::File &f, const vorn::file_stats &s) {
    auto line = [&out](const char *label, const std::string &value) {
        char head[20];
        std::snprintf(head, sizeof head, "%-16s", label);
        out << head << value << '\n';
    };
    char fill[16];
    std::snprintf(fill, sizeof fill, "%.2f%%", f.capacity() ? 100.0 * s.live / f.capacity() : 0.0);
    line("name", f.name());
    line("key length", std::to_string(f.key_length()));
    line("slot size", std::to_string(f.slot_size()));
    line("record size", std::to_string(f.record_size()));
    line("records", std::to_string(f.capacity()));
    line("hash blocks", std::to_string(f.hash_blocks()));
    line("keys per block", std::to_string(f.keys_per_block()));
    line("total bytes", std::to_string(f.file_size()));
    line("live", std::to_string(s.live));
    line("deleted", std::to_string(s.deleted));
    line("never used", std::to_string(s.unused));
    line("overflow", std::to_string(s.overflow));
    line("longest walk", std::to_string(s.longest_walk));
    line("fill", fill);
}

namespace {

void write_json(std::ostream &out, const vorn::File &f, const vorn::file_stats &s) {
    nlohmann::ordered_json j;
    j["name"] = f.name();
    j["key_length"] = f.key_length();
    j["slot_size"] = f.slot_size();
    j["record_size"] = f.record_size();
    j["records"] = f.capacity();
    j["hash_blocks"] = f.hash_blocks();
    j["keys_per_block"] = f.keys_per_block();
    j["total_bytes"] = f.file_size();
    j["live"] = s.live;
    j["deleted"] = s.deleted;
    j["unused"] = s.unused;
    j["overflow"] = s.overflow;
    j["longest_walk"] = s.longest_walk;
    // A descriptive name is the file's bytes; one that is not UTF-8 must not stop the report.
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

} // namespace

void add_info(CLI::App &app) {
    struct options {
        std::string file;
        bool json = false;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("info", "show a keyed file's definition and fill");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_flag("--json", o->json, "one JSON object instead of lines of text");
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        auto stats = f.stats();
        text_output out("-");
        if (o->json)
            write_json(out.stream(), f, stats);
        else
            write_info_text(out.stream(), f, stats);
        out.finish();
    });
}

} // namespace vorntool
