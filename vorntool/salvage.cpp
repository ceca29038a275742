// vorn salvage FILE NEWFILE [--records N]: every live record still readable from a damaged
// file into a new, sound one. The engine rightly refuses files that are not sound, so the
// damaged file is read through vorn::damaged_file, which mends a header with one geometry
// field damaged from the others and the file's length; only a geometry that cannot be told
// leaves nothing to go on.
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/work_file.h"

#include "vorn/damaged.h"
#include "vorn/bulk_store.h"
#include "vorn/file.h"
#include "vorn/format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorntool {

namespace {

struct salvage_counts {
    std::int64_t copied = 0, bad_key = 0, past_end = 0, bad_blocks = 0;
};

// The damaged file with its header read, or mended when one geometry field is damaged; the
// command ends when it cannot be read.
void read_damaged(vorn::damaged_file &from, const std::string &path) {
    if (!from.ok()) fail_errno(path, "cannot open");
    switch (from.read_header()) {
    case vorn::header_state::short_header:
        fail_trouble(path, "the header cannot be read; nothing can be salvaged without it");
    case vorn::header_state::unsound:
        fail_trouble(path, "the header's geometry is damaged; nothing can be salvaged without it");
    case vorn::header_state::no_signature:
    case vorn::header_state::whole: break;
    }
    const vorn::fildef &fd = from.header();
    if (from.mended())
        std::fputs(failure_line(path, "the header's geometry is damaged; salvaging it as " +
                                          std::to_string(fd.hblocks) + " hash blocks of " +
                                          std::to_string(fd.kpb) + " keys, " +
                                          std::to_string(fd.records) + " records")
                       .c_str(),
                   stderr);
}

// The new file's descriptive name: the old one while it is one.
std::string salvaged_name(const vorn::fildef &fd) {
    std::string n(fd.filename, strnlen(fd.filename, sizeof fd.filename));
    return n.empty() || n.size() > vorn::max_descriptive_name ? "SALVAGED" : n;
}

// The key in a live slot, or nothing when the slot holds no terminator. Whether the new file
// takes the key is the engine's rule (ordered_store::add), as for every other store.
std::optional<std::string> slot_key(const char *slot, int keysize) {
    std::size_t n = strnlen(slot, static_cast<std::size_t>(keysize));
    if (n == static_cast<std::size_t>(keysize)) return std::nullopt;
    return std::string(slot, n);
}

// A key that the new file refuses counts as damaged, as one whose bytes cannot be a key.
salvage_counts copy_records(const vorn::damaged_file &from, vorn::ordered_store &to) {
    const vorn::fildef &fd = from.header();
    salvage_counts c;
    progress shown("salvaging", fd.hblocks);
    std::vector<char> block;
    std::string data;
    for (std::int32_t b = 0; b < fd.hblocks; ++b) {
        shown.step(b);
        if (!from.block(b, block)) {
            ++c.bad_blocks;
            continue;
        }
        for (int s = 0; s < fd.kpb; ++s) {
            const char *slot = block.data() + s * fd.keysize;
            if (slot[0] == vorn::slot_never_used) break; // no live key lies past it
            if (!vorn::slot_live(slot[0])) continue;
            auto key = slot_key(slot, fd.keysize);
            if (!key) {
                ++c.bad_key;
            } else if (!from.record(std::int64_t(b) * fd.kpb + s, data)) {
                ++c.past_end;
            } else if (to.add(*key, data) >= 0) {
                ++c.copied;
            } else {
                ++c.bad_key;
            }
        }
    }
    return c;
}

std::string summary(const salvage_counts &c, const std::string &from) {
    std::string out = "copied " + std::to_string(c.copied) + " records from " + from;
    std::int64_t skipped = c.bad_key + c.past_end;
    out += ", skipped " + std::to_string(skipped);
    std::vector<std::string> why;
    if (c.bad_key) why.push_back(std::to_string(c.bad_key) + " with a damaged key");
    if (c.past_end)
        why.push_back(std::to_string(c.past_end) + " whose data lies past the end of the file");
    if (c.bad_blocks)
        why.push_back(std::to_string(c.bad_blocks) + " hash blocks could not be read");
    for (std::size_t i = 0; i < why.size(); ++i)
        out += (i == 0 ? " (" : ", ") + why[i];
    return out + (why.empty() ? "" : ")");
}

} // namespace

void add_salvage(CLI::App &app) {
    struct options {
        std::string file, newfile;
        std::int64_t records = -1;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "salvage", "copy every live record still readable from a damaged file into a new one");
    cmd->add_option("FILE", o->file, "the damaged keyed file (it is only read)")->required();
    cmd->add_option("NEWFILE", o->newfile, "the new keyed file")->required();
    cmd->add_option("--records", o->records,
                    "records wanted in the new file, as for create (default: the old file's room)")
        ->check(CLI::NonNegativeNumber);
    cmd->callback([o] {
        std::string from_path = keyed_path(o->file);
        std::string to_path = keyed_path(o->newfile);
        refuse_existing(to_path);
        vorn::damaged_file from(from_path);
        read_damaged(from, from_path);
        const vorn::fildef &fd = from.header();
        dosio::work_file work = make_work_file(to_path);
        vorn::File made = vorn::File::create(
            work, to_path,
            {salvaged_name(fd), fd.keysize - 1, fd.recsize,
             o->records >= 0 ? o->records : std::int64_t(fd.records) - 1});
        vorn::ordered_store to(made);
        const salvage_counts counts = copy_records(from, to);
        to.finish();
        place_new(work, to_path);
        std::fputs(failure_line(to_path, summary(counts, from_path)).c_str(), stderr);
    });
}

} // namespace vorntool
