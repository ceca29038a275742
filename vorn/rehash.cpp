#include "vorn/rehash.h"

#include "dosio/dosio.h"
#include "vorn/core.h"
#include "vorn/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vorn {

namespace {

// Reads one file's bytes in rising order through a window refilled by large positioned reads,
// so that the old file's index and records cost a few transfers instead of one each.
class forward_reader {
  public:
    forward_reader(int handle, std::int64_t end) : handle_(handle), end_(end) {}

    // The bytes from off on, as many as the file holds of the n asked (0 past its end), at
    // `at`; -1 when the read failed. Every request lies before `end`.
    long fetch(std::int64_t off, std::size_t n, const char *&at) {
        if (off < first_ || off + static_cast<std::int64_t>(n) > first_ + asked_) {
            asked_ = std::min(end_ - off, window_bytes);
            window_.resize(static_cast<std::size_t>(window_bytes));
            got_ = dosio::pread(handle_, window_.data(), static_cast<std::size_t>(asked_), off);
            first_ = off;
            if (got_ < 0) {
                asked_ = 0;
                return -1;
            }
        }
        const std::int64_t inside = off - first_;
        at = window_.data() + inside;
        return static_cast<long>(std::clamp<std::int64_t>(got_ - inside, 0, n));
    }

  private:
    static constexpr std::int64_t window_bytes = 256 * 1024;
    int handle_;
    std::int64_t end_;
    std::vector<char> window_;
    std::int64_t first_ = 0, asked_ = 0;
    long got_ = 0;
};

// The old file's live records in record-number order, as read_seq gives them: a deleted slot is
// passed over, a never-used one ends its block. Blocks beyond the file's end read as never used;
// a record that is not wholly inside the file is a failed read.
class old_records {
  public:
    explicit old_records(const ft &f)
        : f_(f), index_(f.handle, f.dbeg), data_(f.handle, file_length(f)),
          slot_(f.kpb) {}

    // The next live record's key into k and its data into the front of buf: 0, -4 at the end,
    // or -1 with the code in `code`.
    int next(char *k, char *buf, std::int16_t &code) {
        for (;;) {
            if (slot_ == f_.kpb) {
                if (block_no_ + 1 >= f_.hblocks) return result::end_of_scan;
                if (!load_block(code)) return result::failed;
                slot_ = 0;
            }
            const char *s = block_ + slot_ * f_.keysize;
            const std::int32_t r = block_no_ * f_.kpb + slot_;
            ++slot_;
            if (s[0] == slot_deleted) continue;
            if (s[0] == slot_never_used) {
                slot_ = f_.kpb;
                continue;
            }
            std::size_t len = 0;
            while (len + 1 < static_cast<std::size_t>(f_.keysize) && s[len] != '\0') {
                k[len] = s[len];
                ++len;
            }
            k[len] = '\0';
            const char *at = nullptr;
            const long got =
                data_.fetch(record_offset(f_, r), static_cast<std::size_t>(f_.recsize), at);
            if (got != f_.recsize) {
                code = got < 0 && dosio::last_failure() == dosio::op::seek
                           ? code::record_seek_failed
                           : code::record_read_failed;
                return result::failed;
            }
            std::memcpy(buf, at, static_cast<std::size_t>(f_.recsize));
            return result::ok;
        }
    }

  private:
    bool load_block(std::int16_t &code) {
        ++block_no_;
        const char *at = nullptr;
        const long got = index_.fetch(block_offset(block_no_), hblock_size, at);
        if (got < 0) {
            code = code::block_read_failed;
            return false;
        }
        if (got == hblock_size) {
            block_ = at;
        } else {
            std::memset(partial_, 0, sizeof partial_);
            std::memcpy(partial_, at, static_cast<std::size_t>(got));
            block_ = partial_;
        }
        return true;
    }

    const ft &f_;
    forward_reader index_, data_;
    std::int32_t block_no_ = -1;
    int slot_;
    const char *block_ = nullptr;
    char partial_[hblock_size];
};

} // namespace

fresh_index::fresh_index(const ft &f)
    : f_(f), image_(static_cast<std::size_t>(f.hblocks) * hblock_size),
      fill_(static_cast<std::size_t>(f.hblocks), 0), skip_(static_cast<std::size_t>(f.hblocks)) {
    for (std::int32_t b = 0; b < f.hblocks; ++b)
        skip_[static_cast<std::size_t>(b)] = b;
}

std::int32_t fresh_index::block_for(std::int32_t home) {
    if (full_ == f_.hblocks) return -1;
    std::int32_t b = home;
    while (skip_[static_cast<std::size_t>(b)] != b) {
        auto &link = skip_[static_cast<std::size_t>(b)];
        link = skip_[static_cast<std::size_t>(link)];
        b = link;
    }
    return b;
}

std::int32_t fresh_index::next_record(std::int32_t b) const {
    return b * f_.kpb + fill_[static_cast<std::size_t>(b)];
}

const char *fresh_index::put(std::int32_t b, const char *k, std::size_t len) {
    char *block = image_.data() + static_cast<std::size_t>(b) * hblock_size;
    int &n = fill_[static_cast<std::size_t>(b)];
    std::memcpy(block + n * f_.keysize, k, len + 1);
    if (++n == f_.kpb) {
        ++full_;
        skip_[static_cast<std::size_t>(b)] = b + 1 == f_.hblocks ? 0 : b + 1;
    }
    return block;
}


rehash_result rehash(const ft &from, const ft &to,
                     const std::function<void(std::int32_t stored)> &progress) {
    constexpr std::int32_t progress_every = 256;
    rehash_result res;
    old_records source(from);
    fresh_index index(to);
    // A record read fills only the old size at the front: the rest of a wider new record stays
    // zero from here on.
    char buf[max_recsize] = {};
    char k[max_keysize];

    for (;;) {
        res.rc = static_cast<std::int16_t>(source.next(k, buf, res.code));
        if (res.rc != result::ok) break;
        const std::size_t len = std::strlen(k);
        const std::int32_t home = khash({k, len}, to.hblocks);
        if (!key_storable_home(to, {k, len}, home)) {
            res.rc = result::failed;
            res.code = code::key_too_long;
            break;
        }
        const std::int32_t b = index.block_for(home);
        if (b < 0) {
            res.rc = result::index_full;
            res.code = code::block_read_failed;
            break;
        }
        const std::int32_t r = index.next_record(b);
        const long put = dosio::pwrite(to.handle, buf, static_cast<std::size_t>(to.recsize),
                                       record_offset(to, r));
        if (put != to.recsize) {
            res.rc = result::failed;
            res.code = put < 0 && dosio::last_failure() == dosio::op::seek
                           ? code::record_seek_failed
                           : code::record_write_failed;
            break;
        }
        const char *block = index.put(b, k, len);
        if (dosio::pwrite(to.handle, block, hblock_size, block_offset(b)) != hblock_size) {
            res.rc = result::failed;
            res.code = code::block_write_failed;
            break;
        }
        if (++res.stored % progress_every == 0) progress(res.stored);
    }
    if (res.rc == result::end_of_scan) res.code = 0;
    if (res.stored % progress_every != 0) progress(res.stored);
    return res;
}

std::string replacement_target(int handle) {
    const std::string opened = dosio::opened_path(handle);
    if (opened.empty()) return {};
    return dosio::env().canonical(opened);
}

// A look at the file, not one of the engine's transfers: it goes past the fault switch.
bool file_current(int handle, const std::string &target) {
    char sig[sizeof file_signature];
    dosio::Env &e = dosio::env();
    return e.pread(handle, sig, sizeof sig, 0) == static_cast<long>(sizeof sig) &&
           std::memcmp(sig, replaced_signature, sizeof sig) != 0 &&
           e.same_file(handle, target) == 1;
}

bool replace_file(int old_handle, dosio::work_file &work, const std::string &target) {
    if (dosio::copy_attributes(old_handle, work.handle()) != 0) return false;
    if (!file_current(old_handle, target)) {
        errno = ESTALE;
        return false;
    }
    if (work.replace(target, old_handle) != 0) {
        errno = dosio::last_errno();
        return false;
    }
    if (dosio::link_count(old_handle) == 0)
        dosio::pwrite(old_handle, replaced_signature, sizeof replaced_signature - 1, 0);
    return true;
}

std::string replacement_target(const File &old) {
    return replacement_target(core::entry(old).handle);
}

bool file_current(const File &old, const std::string &target) {
    return file_current(core::entry(old).handle, target);
}

rehash_result rehash(File &from, File &to,
                     const std::function<void(std::int32_t stored)> &progress) {
    const held_turn turn = from.turn();
    return rehash(core::entry(from), core::entry(to), progress);
}

bool replace_file(const File &old, dosio::work_file &work, const std::string &target) {
    return replace_file(core::entry(old).handle, work, target);
}

} // namespace vorn
