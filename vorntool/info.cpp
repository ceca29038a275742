// vorn info FILE [--json]: the definition and the state of the index.
#include "vorntool/info.h"

#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace vorntool {

namespace {

// Keys cluster when this share of the live records lies outside its home block, or a lookup
// walks this many blocks past it.
constexpr double clustered_share = 0.10;
constexpr std::int32_t clustered_walk = 2;

// The share of live records that lie outside their home block, from 0 to 1: 3 of 40 give 0.075. An
// empty file gives 0 instead of dividing by zero.
double outside_home(const vorn::file_stats &s) {
    return s.live ? static_cast<double>(s.overflow) / s.live : 0.0;
}

// Takes a share, not a percentage: 0.075 becomes "7.50%".
std::string percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", 100.0 * share);
    return text;
}

} // namespace

void write_info_text(std::ostream &out, const vorn::File &f, const vorn::file_stats &s) {
    // Pads the label to 16 columns so that the values line up. A label of more than 19 characters
    // would be cut by the buffer.
    auto line = [&out](const char *label, const std::string &value) {
        char head[20];
        std::snprintf(head, sizeof head, "%-16s", label);
        out << head << value << '\n';
    };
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
    line("unused", std::to_string(s.unused));
    line("overflow", std::to_string(s.overflow));
    line("outside home", percent(outside_home(s)));
    line("longest walk", std::to_string(s.longest_walk));
    // Fill is live records over capacity, so deleted slots do not count as filled; a capacity of
    // zero shows as 0.00%.
    line("fill", percent(f.capacity() ? static_cast<double>(s.live) / f.capacity() : 0.0));
    // Either sign is enough. With 50 live records, 5 outside home reach the 10% share even if no
    // walk passes one block; a single walk of two blocks brings the advice even when the share is
    // tiny. The suggested --records is twice the present capacity, widened to 64 bits first so
    // that doubling cannot overflow.
    if (outside_home(s) >= clustered_share || s.longest_walk >= clustered_walk)
        out << "\nKeys cluster: " << percent(outside_home(s))
            << " of the live records lie outside their home block, and a lookup walks up to "
            << s.longest_walk << (s.longest_walk == 1 ? " block" : " blocks")
            << " past it. A larger index ('vorn resize " << f.path() << " --records "
            << 2 * std::int64_t{f.capacity()}
            << "') or keys that differ more in their characters would spread them.\n";
}

namespace {

// Gives the same figures as the text form with two differences: outside_home stays a plain share,
// 0.075 and not "7.50%", and the number of problems is included, while fill and the advice on
// clustering are left out. The ordered JSON type keeps the members in the order they are set here.
void write_json(std::ostream &out, const vorn::File &f, const vorn::file_stats &s,
                std::size_t problems) {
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
    j["outside_home"] = outside_home(s);
    j["longest_walk"] = s.longest_walk;
    j["problems"] = problems;
    // A descriptive name is the file's bytes; one that is not UTF-8 must not stop the report.
    out << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// The checker's list ends with "... and N more problems" when it is long.
std::size_t problem_count(const std::vector<std::string> &problems) {
    std::size_t more = 0;
    if (!problems.empty() && std::sscanf(problems.back().c_str(), "... and %zu more", &more) == 1)
        return problems.size() - 1 + more;
    return problems.size();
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
        // Damage makes the figures count slots as they stand, whatever they hold.
        std::vector<std::string> problems = f.check();
        text_output out("-");
        if (o->json)
            write_json(out.stream(), f, stats, problem_count(problems));
        else
            write_info_text(out.stream(), f, stats);
        // The report is finished before damage is announced, so a damaged file still gets its
        // figures, and the command then ends through fail_no.
        out.finish();
        if (!problems.empty())
            fail_no(f.path(), "the file is damaged, so these figures count its slots as they "
                              "stand: " +
                                  problems.front() + " ('vorn check " + f.path() +
                                  "' lists every problem; 'vorn salvage' makes a sound copy)");
    });
}

} // namespace vorntool
