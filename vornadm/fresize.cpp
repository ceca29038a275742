// Menu function 3: give a keyed file a new key size, record size and record count by rehashing
// every live record into a work file beside it, which then replaces the old file.
#include "console/keys.h"
#include "vornadm/vornadm.h"

#include "dosio/dosio.h"
#include "dosio/work_file.h"
#include "vorn/rehash.h"
#include "vorn/vorn.h"
#include "windows/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int msg_row = 22;
constexpr int new_col = 42;

void put_new(int row, const char *text) {
    windows::w_putp(row, new_col, text);
}

void show_number(int row, long v) {
    char resp[40];
    std::snprintf(resp, sizeof resp, "%12ld", v);
    put_new(row, resp);
}

// Edits a numeric field of `width` characters at (row, new_col) that starts with `resp`.
// False on Esc.
bool enter_number(int row, char *resp, int width) {
    windows::w_pc(row, new_col);
    windows::w_lblank(10);
    return windows::w_enter(resp, static_cast<std::int16_t>(-width), 1) != console::key::esc;
}

void labels() {
    windows::w_putp(1, 2, " DOS Filename:");
    windows::w_putp(3, 16, "   -- CURRENT --               - NEW FILE SIZE -");
    windows::w_putp(4, 2, "VORN Filename:");
    windows::w_putp(5, 2, "     Key Size:");
    windows::w_putp(6, 2, "  Record Size:");
    windows::w_putp(7, 2, " Record Count:");
    windows::w_putp(8, 2, "   Key Blocks:");
    windows::w_putp(9, 2, "   Keys/Block:");
    windows::w_putp(10, 2, "  Total Space:              Bytes                    Bytes");
}

// Asks for the new geometry, starting from the current one. False when the user backs out or
// nothing would change.
bool ask_geometry(vorn::fildef &fd) {
    const vorn::ft &cur = vorn::ftbl[1];
    char resp[40];
    int keylen = cur.keysize - 1;
    int recsize = cur.recsize;
    long count = cur.records;

    std::snprintf(resp, sizeof resp, "%3d", keylen);
    for (;;) {
        if (!enter_number(5, resp, 3)) return false;
        keylen = std::atoi(resp);
        if (keylen + 1 >= vorn::min_keysize && keylen + 1 <= vorn::max_keysize) break;
        emsg(msg_row, 2, "$$ Key Size Must be Between 1 and 40 Characters $$");
    }
    show_number(5, keylen);

    std::snprintf(resp, sizeof resp, "%3d", recsize);
    for (;;) {
        if (!enter_number(6, resp, 3)) return false;
        recsize = std::atoi(resp);
        if (recsize >= vorn::min_recsize && recsize <= vorn::max_recsize) break;
        emsg(msg_row, 2, "$$ Record Size Must be Between 2 and 512 Bytes $$");
    }
    show_number(6, recsize);

    std::snprintf(resp, sizeof resp, "%7ld", count);
    for (;;) {
        if (!enter_number(7, resp, 7)) return false;
        count = std::atol(resp);
        if (count < 1) {
            // Such a count would give a file without a hash block, in which nothing can be
            // stored.
            emsg(msg_row, 2, "$$ Record Count Must be at Least 1 $$");
            continue;
        }
        show_number(7, count);
        // The work file's header: its descriptive name is the old file's.
        const vorn::geometry g = vorn::resize_layout(keylen, recsize, count);
        fd = vorn::make_header(g, vorn::ftbl[1].fname);
        show_number(9, fd.kpb);
        show_number(8, fd.hblocks);
        show_number(5, fd.keysize - 1);
        show_number(6, fd.recsize);
        show_number(7, fd.records);
        fmtval(static_cast<double>(g.total), resp, 12);
        put_new(10, resp);
        if (g.fits()) break;
        emsg(msg_row, 2, "$$ Records Exceed Maximum Allowable File Size $$");
        std::snprintf(resp, sizeof resp, "%7ld", static_cast<long>(fd.records));
    }

    if (fd.recsize == cur.recsize && fd.keysize == cur.keysize && fd.records == cur.records) {
        emsg(msg_row, 2, "$$ File Size Not Changed - Resize Not Needed $$");
        return false;
    }
    return true;
}

// Writes header, zeroed hash blocks and zeroed records through fh. The message of the failed
// write, or nullptr.
const char *write_work_file(int fh, const vorn::fildef &fd) {
    const auto failed = vorn::write_new_layout(fd, [fh](const vorn::layout_piece &p) {
        if (p.part == vorn::layout_part::block && p.count == 1) {
            windows::w_putp(15, 2, "# Initializing Hash Index:");
            windows::w_putp(16, 2, "# Inializing Data Record:");
        }
        if (p.part != vorn::layout_part::header) show_layout_count(p, 15);
        return dosio::pwrite(fh, p.bytes, p.size, p.offset) == static_cast<long>(p.size);
    });
    if (failed == vorn::layout_part::header) return "$$ ERROR Writing File Header $$";
    if (failed == vorn::layout_part::block) return "$$ ERROR Writing Hash Block $$";
    if (failed == vorn::layout_part::records) return "$$ ERROR Writing Data Record $$";
    return nullptr;
}

void show_rehashed(std::int32_t count) {
    char resp[40];
    std::snprintf(resp, sizeof resp, "%7ld", static_cast<long>(count));
    windows::w_putp(17, 23, resp);
}

// Closes, on every way out of the resize, both engine files; closing the old file also gives up
// its lock. The work file goes with its own object.
struct opened_files {
    opened_files() = default;
    opened_files(const opened_files &) = delete;
    opened_files &operator=(const opened_files &) = delete;
    ~opened_files() { vorn::vr_close_all(); }
};

const char *rehash_failed(std::int16_t code) {
    char line[40];
    std::snprintf(line, sizeof line, "$$ Errorcode = %d", code);
    windows::w_putp(21, 2, line);
    return "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$";
}

// The dialogue and the resize, one step after the other. The message the resize ends with, or
// nullptr when the user backed out (or the dialogue has shown its own message).
const char *resize() {
    const opened_files files;
    if (!dfopen(1, 17, 1)) return nullptr;
    show_definition(1);
    vorn::fildef fd{};
    if (!ask_geometry(fd)) return nullptr;
    windows::w_putp(12, 2, "Ready to Re-Size & Re-Write File(Y/N)?");
    if (getyn() != 'y') return nullptr;

    windows::w_putp(12, 2, "### File Re-Size Running - Please Wait ###");
    windows::w_putp(14, 2, "# Creating & Initializing New File");
    // The file the engine opened is the one replaced; its work file lies beside it, so that the
    // rename stays within one file system.
    const int old_handle = vorn::ftbl[1].handle;
    const std::string target = vorn::replacement_target(old_handle);
    const std::string work_path =
        (std::filesystem::path(target).parent_path() / "_rehash_.vrn").string();
    // Creating the work file over the old one would destroy the file being resized.
    if (target.empty() || dosio::resolve(work_path.c_str()) == target)
        return "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$";
    // Made afresh, owner-only, and held for the whole resize: a leftover of an ended resize is
    // replaced, the work file of one that runs is never touched.
    dosio::work_file work = dosio::work_file::fixed(work_path);
    if (!work.ok()) return "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$";
    // From here a failure leaves the work file as far as it was written; only an interrupted
    // resize takes it away.
    if (const char *failure = write_work_file(work.handle(), fd)) {
        work.keep();
        return failure;
    }

    // Writers wait from here until the new file has the old one's name; what they stored before
    // is in the new file, and a write after it fails on the replaced signature.
    if (dosio::lock(old_handle) != 0) {
        work.keep();
        return "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$";
    }
    // A resize that ran while the dialogue waited has replaced the file opened at its start:
    // rehashing that one would put back records the other resize's file has since changed.
    // Nothing was rehashed, so the work file goes.
    if (!vorn::file_current(old_handle, target)) return rehash_failed(vorn::code::file_replaced);
    windows::w_putp(17, 2, "# RE-HASHING Record:");
    const vorn::rehash_result res =
        rehash(vorn::ftbl[1], table_entry(work.handle(), fd), show_rehashed);
    if (res.rc != vorn::result::end_of_scan) {
        work.keep();
        return rehash_failed(res.code);
    }
    windows::w_putp(19, 2, "## RE-HASH Completed. Deleting Old File, Renaming New File ##");
    if (!vorn::replace_file(old_handle, work, target)) {
        work.keep();
        return "$$ ERROR Renaming the Re-Hash File $$";
    }
    return "##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####";
}

} // namespace

void fresize() {
    const int frw = open_function_window(window_shape::listing, "FILE RESIZE");
    labels();
    // Everything is closed, the old file's lock and the work file's hold given up, before the
    // message waits.
    const char *message = resize();
    if (message) emsg(msg_row, 2, message);
    windows::w_del(static_cast<std::int16_t>(frw));
}
