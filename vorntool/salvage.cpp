// vorn salvage FILE NEWFILE [--records N]: every live record still readable from a damaged
// file into a new, sound one. The damaged file is read here byte by byte through the format,
// since the engine rightly refuses files that are not sound. A header with one geometry field
// damaged is mended from the others and the file's length; only a geometry that cannot be
// told leaves nothing to go on.
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/fresh_store.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/work_file.h"

#include "dosio/dosio.h"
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

class damaged_file {
  public:
    explicit damaged_file(const std::string &path) : path_(path) {
        h_ = dosio::open_readonly(path.c_str());
        if (h_ < 0) fail_errno(path, "cannot open");
        unsigned char head[vorn::fildef_size];
        const vorn::header_state state =
            vorn::decode_header(head, dosio::pread(h_, head, sizeof head, 0), fd_);
        if (state == vorn::header_state::short_header)
            fail_trouble(path, "the header cannot be read; nothing can be salvaged without it");
        if (state == vorn::header_state::unsound && !mend_geometry(fd_, dosio::size(h_)))
            fail_trouble(path, "the header's geometry is damaged; nothing can be salvaged "
                               "without it");
        if (mended_)
            std::fputs(failure_line(path, "the header's geometry is damaged; salvaging it as " +
                                              std::to_string(fd_.hblocks) + " hash blocks of " +
                                              std::to_string(fd_.kpb) + " keys, " +
                                              std::to_string(fd_.records) + " records")
                           .c_str(),
                       stderr);
    }
    ~damaged_file() { dosio::close(h_); }
    damaged_file(const damaged_file &) = delete;
    damaged_file &operator=(const damaged_file &) = delete;

    const vorn::fildef &header() const { return fd_; }
    std::string name() const {
        std::string n(fd_.filename, strnlen(fd_.filename, sizeof fd_.filename));
        return n.empty() || n.size() > vorn::max_descriptive_name ? "SALVAGED" : n;
    }

    // The block's bytes, zeros past the end of the file; false when it cannot be read at all.
    bool block(std::int32_t b, std::vector<char> &out) const {
        out.assign(vorn::hblock_size, 0);
        return dosio::pread(h_, out.data(), out.size(), vorn::block_offset(b)) >= 0;
    }
    // The record's bytes; false when it does not lie wholly inside the file.
    bool record(std::int64_t r, std::string &out) const {
        out.assign(static_cast<std::size_t>(fd_.recsize), '\0');
        return dosio::pread(h_, out.data(), out.size(), vorn::record_offset(fd_, r)) ==
               fd_.recsize;
    }

  private:
    // Slot and record sizes that keep their limits give the keys per block; of the block
    // count, the record count and the data start, the two that agree give the third, and the
    // file's length settles which when no two do.
    bool mend_geometry(vorn::fildef &fd, std::int64_t length) {
        if (fd.keysize < vorn::min_keysize || fd.keysize > vorn::max_keysize ||
            fd.recsize < vorn::min_recsize || fd.recsize > vorn::max_recsize)
            return false;
        const int kpb = vorn::hblock_size / fd.keysize;
        std::vector<std::int64_t> blocks = {fd.hblocks};
        if (fd.records % kpb == 0) blocks.push_back(fd.records / kpb);
        if ((fd.dbeg - vorn::header_area) % vorn::hblock_size == 0)
            blocks.push_back((std::int64_t{fd.dbeg} - vorn::header_area) / vorn::hblock_size);
        // The length of a whole file of n blocks: 128 + n x (1024 + kpb x recsize).
        const std::int64_t per_block = vorn::hblock_size + std::int64_t{kpb} * fd.recsize;
        if (length > vorn::header_area && (length - vorn::header_area) % per_block == 0)
            blocks.push_back((length - vorn::header_area) / per_block);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            std::int64_t n = blocks[i];
            if (n < 1 || std::count(blocks.begin(), blocks.end(), n) < 2) continue;
            vorn::fildef mended = fd;
            mended.kpb = static_cast<std::int16_t>(kpb);
            mended.hblocks = static_cast<std::int32_t>(n);
            mended.records = static_cast<std::int32_t>(n * kpb);
            mended.dbeg = static_cast<std::int32_t>(vorn::block_offset(n));
            if (!vorn::header_sound(mended) ||
                vorn::file_length(mended) > vorn::max_file_size)
                continue;
            fd = mended;
            mended_ = true;
            return true;
        }
        return false;
    }

    std::string path_;
    int h_;
    vorn::fildef fd_{};
    bool mended_ = false;
};

// The key in a live slot, or nothing when the slot holds no terminator. Whether the new file
// takes the key is the engine's rule (fresh_store::add), as for every other store.
std::optional<std::string> slot_key(const char *slot, int keysize) {
    std::size_t n = strnlen(slot, static_cast<std::size_t>(keysize));
    if (n == static_cast<std::size_t>(keysize)) return std::nullopt;
    return std::string(slot, n);
}

// A key that the new file refuses counts as damaged, as one whose bytes cannot be a key.
salvage_counts copy_records(const damaged_file &from, fresh_store &to) {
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
        damaged_file from(from_path);
        const vorn::fildef &fd = from.header();
        dosio::work_file work = make_work_file(to_path);
        const vorn::File made = vorn::File::create(
            work, to_path,
            {from.name(), fd.keysize - 1, fd.recsize,
             o->records >= 0 ? o->records : std::int64_t(fd.records) - 1});
        fresh_store to(work.handle(), to_path);
        const salvage_counts counts = copy_records(from, to);
        to.finish();
        place_new(work, to_path);
        std::fputs(failure_line(to_path, summary(counts, from_path)).c_str(), stderr);
    });
}

} // namespace vorntool
