// Menu function 3: give a keyed file a new key size, record size and record count by rehashing
// every live record into a work file beside it, which then replaces the old file.
#include "console/keys.h"
#include "vornadm/vornadm.h"

#include "dosio/dosio.h"
#include "vorn/vorn.h"
#include "windows/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vorn;
using namespace windows;

namespace {

constexpr int msg_row = 22;
constexpr int new_col = 42;

// The directory part of a DOS name as typed, drive included: everything up to the last
// separator, or the drive alone.
std::string dir_prefix(const char *name) {
    const std::string s(name);
    const auto sep = s.find_last_of("\\/");
    if (sep != std::string::npos) return s.substr(0, sep + 1);
    if (s.size() >= 2 && s[1] == ':') return s.substr(0, 2);
    return {};
}

void put_new(int row, const char *text) {
    w_putp(row, new_col, text);
}

void show_number(int row, long v) {
    char resp[40];
    std::snprintf(resp, sizeof resp, "%12ld", v);
    put_new(row, resp);
}

// Edits a numeric field of `width` characters at (row, new_col) that starts with `resp`.
// False on Esc.
bool enter_number(int row, char *resp, int width) {
    w_pc(row, new_col);
    w_lblank(10);
    return w_enter(resp, static_cast<std::int16_t>(-width), 1) != console::key::esc;
}

void labels() {
    w_putp(1, 2, " DOS Filename:");
    w_putp(3, 16, "   -- CURRENT --               - NEW FILE SIZE -");
    w_putp(4, 2, "VORN Filename:");
    w_putp(5, 2, "     Key Size:");
    w_putp(6, 2, "  Record Size:");
    w_putp(7, 2, " Record Count:");
    w_putp(8, 2, "   Key Blocks:");
    w_putp(9, 2, "   Keys/Block:");
    w_putp(10, 2, "  Total Space:              Bytes                    Bytes");
}

// Asks for the new geometry, starting from the current one. False when the user backs out or
// nothing would change.
bool ask_geometry(fildef &fd) {
    const ft &cur = ftbl[1];
    char resp[40];
    int keylen = cur.keysize - 1;
    int recsize = cur.recsize;
    long count = cur.records;

    std::snprintf(resp, sizeof resp, "%3d", keylen);
    for (;;) {
        if (!enter_number(5, resp, 3)) return false;
        keylen = std::atoi(resp);
        if (keylen + 1 >= min_keysize && keylen + 1 <= max_keysize) break;
        emsg(msg_row, 2, "$$ Key Size Must be Between 1 and 40 Characters $$");
    }
    show_number(5, keylen);

    std::snprintf(resp, sizeof resp, "%3d", recsize);
    for (;;) {
        if (!enter_number(6, resp, 3)) return false;
        recsize = std::atoi(resp);
        if (recsize >= min_recsize && recsize <= max_recsize) break;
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
        const geometry g = resize_layout(keylen, recsize, count);
        fd = make_header(g, ftbl[1].fname);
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
const char *write_work_file(int fh, fildef &fd) {
    unsigned char header[fildef_size];
    encode_fildef(fd, header);
    if (dosio::write(fh, header, sizeof header) != static_cast<long>(sizeof header))
        return "$$ ERROR Writing File Header $$";

    w_putp(15, 2, "# Initializing Hash Index:");
    w_putp(16, 2, "# Inializing Data Record:");
    char resp[40];
    std::memset(hbuf, 0, sizeof hbuf);
    for (std::int32_t i = 0; i < fd.hblocks; ++i) {
        std::snprintf(resp, sizeof resp, "%5ld", static_cast<long>(i) + 1);
        w_putp(15, 27, resp);
        if (write_hblk(fh, i) == -1) return "$$ ERROR Writing Hash Block $$";
    }

    if (!write_zero_records(fh, fd.dbeg, fd.records, fd.recsize, 16, 31))
        return "$$ ERROR Writing Data Record $$";
    return nullptr;
}

// Stores every live record of file 1 into file 2 under its key. The result of the call that
// ended the scan: -4 when every record was carried over.
int rehash() {
    char *buf = iobuf;
    // A record read from the old file fills only its old size: the rest of a wider new record
    // must be zeros, not what an earlier function left in the buffer.
    std::memset(iobuf, 0, sizeof iobuf);
    char resp[40];
    std::int32_t rcount = 0;
    int rc;
    w_putp(17, 2, "# RE-HASHING Record:");
    rec = -1;
    for (;;) {
        rc = read_seq(1, buf);
        if (rc != 0) break;
        const std::int32_t savrec = rec;
        rc = write_key(2, key, buf);
        if (rc != 0) break;
        rec = savrec;
        ++rcount;
        std::snprintf(resp, sizeof resp, "%7ld", static_cast<long>(rcount));
        w_putp(17, 23, resp);
    }
    return rc;
}

// Puts the finished work file in the old file's place in one step, so that the old name holds
// either the complete old or the complete new file at every moment. The work file reaches the
// device first: a rename that lands before its data would leave a hollow file behind.
bool replace_old_file(const std::string &work, const char *oldfn) {
    const int h = dosio::open_shared(work.c_str());
    if (h < 0) return false;
    const bool committed = dosio::commit(h) == 0;
    if (dosio::close(h) != 0 || !committed) return false;
    const std::string target = dosio::resolve(oldfn);
    return dosio::rename(work.c_str(), target.c_str()) == 0;
}

// Closes, on every way out of the resize, what it opened: the work file's own handle and both
// engine files.
struct opened_files {
    int fh = -1;
    opened_files() = default;
    opened_files(const opened_files &) = delete;
    opened_files &operator=(const opened_files &) = delete;
    ~opened_files() {
        if (fh >= 0) dosio::close(fh);
        vr_close_all();
    }
};

// The dialogue and the resize, one step after the other. The message the resize ends with, or
// nullptr when the user backed out (or the dialogue has shown its own message).
const char *resize(opened_files &files) {
    if (!dfopen(1, 17, 1)) return nullptr;
    show_definition(1);
    fildef fd{};
    if (!ask_geometry(fd)) return nullptr;
    w_putp(12, 2, "Ready to Re-Size & Re-Write File(Y/N)?");
    if (getyn() != 'y') return nullptr;

    w_putp(12, 2, "### File Re-Size Running - Please Wait ###");
    w_putp(14, 2, "# Creating & Initializing New File");
    const std::string fnrehash = dir_prefix(dosfn) + "_rehash_";
    const std::string work = fnrehash + ".vrn";
    const std::string oldfn = std::string(dosfn) + ".vrn";
    // Creating the work file over the old one would truncate the file being resized.
    if (dosio::resolve(work.c_str()) == dosio::resolve(oldfn.c_str()))
        return "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$";
    files.fh = dosio::create(work.c_str());
    if (files.fh < 0) return "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$";
    if (const char *failure = write_work_file(files.fh, fd)) return failure;
    dosio::close(files.fh);
    files.fh = -1;

    if (vr_open(2, fnrehash.c_str()) != 0)
        return "$$ ERROR Attempting to Open Vornlink Rehash File $$";
    if (rehash() != -4) {
        char line[40];
        std::snprintf(line, sizeof line, "$$ Errorcode = %d", vrerror);
        w_putp(21, 2, line);
        return "$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$";
    }
    w_putp(19, 2, "## RE-HASH Completed. Deleting Old File, Renaming New File ##");
    vr_close_all();
    if (!replace_old_file(work, oldfn.c_str())) return "$$ ERROR Renaming the Re-Hash File $$";
    return "##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####";
}

} // namespace

void fresize() {
    const int frw = open_function_window(window_shape::listing, "FILE RESIZE");
    labels();
    {
        opened_files files;
        if (const char *message = resize(files)) emsg(msg_row, 2, message);
    }
    w_del(static_cast<std::int16_t>(frw));
}
