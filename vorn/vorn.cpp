// The engine's DOS interface: numbered slots with the module variables rec, key, hbuf and
// vrerror, each call a thin layer over the engine core. Built twice, with the slot count and the
// release text each build gives.
#include "vorn/vorn.h"

#include "dosio/dosio.h"
#include "vorn/core.h"

#include <cstring>

#ifndef VORN_SLOTS
#error "VORN_SLOTS must give the number of usable slots of this build"
#endif
#ifndef VORN_RELEASE
#error "VORN_RELEASE must give the release text of this build"
#endif

namespace vorn {

const int slot_count = VORN_SLOTS;
ft ftbl[VORN_SLOTS];
fildef fdef;
char hbuf[hblock_size];
char key[max_keysize];
std::int32_t rec = -1;
std::int16_t vrerror = 0;
const char *vrversion = VORN_RELEASE;

namespace {

constexpr int max_name = 76; // with ".VRN" the 80 characters DOS took

// The read-ahead of the block walks; like hbuf, one for the whole program.
char run_buf[core::run_bytes];

// The module variables as the state of every operation.
core::state dos_state{rec, key, hbuf, vrerror, run_buf};

// Held turns of each slot (hold_turn without its end_turn yet).
int turns[VORN_SLOTS];

bool slot_open(std::int16_t fn) {
    return fn >= 0 && fn < slot_count && ftbl[fn].handle >= 0;
}

// The open file of a slot, or nullptr with code 4; the operation runs in the slot's held turn
// when there is one.
const ft *open_slot(std::int16_t fn) {
    if (slot_open(fn)) {
        dos_state.locked = turns[fn] > 0;
        return &ftbl[fn];
    }
    vrerror = code::slot_not_open;
    return nullptr;
}

} // namespace

std::int16_t vr_open(std::int16_t fn, const char *fname) {
    std::size_t len = std::strlen(fname);
    if (len > max_name) {
        vrerror = code::name_too_long;
        return result::failed;
    }
    if (fn < 0 || fn >= slot_count) {
        vrerror = code::slot_out_of_range;
        return result::failed;
    }
    ft &f = ftbl[fn];
    if (f.handle != -1) {
        vrerror = code::slot_in_use;
        return result::failed;
    }
    char full[max_name + 5];
    std::memcpy(full, fname, len);
    std::memcpy(full + len, ".VRN", 5);
    int h = dosio::open_shared(full);
    if (h < 0) {
        vrerror = code::open_failed;
        return result::failed;
    }
    if (!core::read_header(h, fdef, f)) {
        vrerror = code::bad_header;
        dosio::close(h);
        return result::failed;
    }
    return result::ok;
}

void vr_close(std::int16_t fn) {
    if (fn < 0 || fn >= slot_count) return;
    // Closing the handle gives back a held turn's lock.
    if (ftbl[fn].handle >= 0) dosio::close(ftbl[fn].handle);
    ftbl[fn].handle = -1;
    turns[fn] = 0;
}

void vr_close_all() {
    for (int fn = 0; fn < slot_count; ++fn)
        vr_close(static_cast<std::int16_t>(fn));
}

void filecommit(std::int16_t fnum) {
    if (slot_open(fnum)) dosio::commit(ftbl[fnum].handle);
}

std::int16_t hold_turn(std::int16_t fn) {
    const ft *f = open_slot(fn);
    if (!f) return result::failed;
    if (turns[fn] == 0)
        if (const std::int16_t code = core::take_turn(*f, code::block_read_failed)) {
            vrerror = code;
            return result::failed;
        }
    ++turns[fn];
    return result::ok;
}

void end_turn(std::int16_t fn) {
    if (!slot_open(fn) || turns[fn] == 0) return;
    if (--turns[fn] == 0) core::give_turn(ftbl[fn]);
}

std::int32_t khash(const char *hkey, std::int32_t blocks) {
    return vorn::khash(std::string_view(hkey), blocks);
}

// The utility's create writes its records at the position write_hblk leaves, so the public
// pair seeks and then transfers.
std::int16_t read_hblk(int fh, std::int32_t blkno) {
    vrerror = code::block_read_failed;
    if (dosio::seek(fh, block_offset(blkno)) < 0)
        return result::failed;
    const long got = dosio::read(fh, hbuf, hblock_size);
    // The part of a block that lies past the file's end holds never-used slots.
    if (got >= 0) std::memset(hbuf + got, 0, static_cast<std::size_t>(hblock_size - got));
    return static_cast<std::int16_t>(got);
}

std::int16_t write_hblk(int fh, std::int32_t blkno) {
    vrerror = code::block_write_failed;
    if (dosio::seek(fh, block_offset(blkno)) < 0)
        return result::failed;
    // A block stored only in part is lost all the same.
    long put = dosio::write(fh, hbuf, hblock_size);
    return put == hblock_size ? static_cast<std::int16_t>(put) : result::failed;
}

std::int16_t write_key(std::int16_t fn, const char *keyarg, const void *buffer) {
    const ft *f = open_slot(fn);
    return f ? core::write_key(*f, dos_state, keyarg, std::strlen(keyarg), buffer)
             : result::failed;
}

// The caller's buffer is filled only when a record is found: the lookup and the scan read into
// one of their own, which a read tried again may leave torn.
std::int16_t read_key(std::int16_t fn, const char *keyarg, void *buffer) {
    key[0] = '\0';
    const ft *f = open_slot(fn);
    if (!f) return result::failed;
    char data[max_recsize];
    const std::int16_t rc = core::read_key(*f, dos_state, keyarg, std::strlen(keyarg), data);
    if (rc == result::ok) std::memcpy(buffer, data, static_cast<std::size_t>(f->recsize));
    return rc;
}

std::int16_t read_xrec(std::int16_t fn, void *buffer) {
    const ft *f = open_slot(fn);
    return f ? core::read_xrec(*f, dos_state, buffer) : result::failed;
}

std::int16_t read_rec(std::int16_t fn, void *buffer) {
    const ft *f = open_slot(fn);
    return f ? core::read_rec(*f, dos_state, buffer) : result::failed;
}

std::int16_t write_rec(std::int16_t fn, const void *buffer) {
    const ft *f = open_slot(fn);
    return f ? core::write_rec(*f, dos_state, buffer) : result::failed;
}

std::int16_t write_upd(std::int16_t fn, const void *buffer) {
    return write_rec(fn, buffer);
}

std::int16_t rdelete(std::int16_t fn, std::int32_t delrec) {
    const ft *f = open_slot(fn);
    return f ? core::rdelete(*f, dos_state, delrec) : result::failed;
}

std::int16_t read_seq(std::int16_t fn, void *buffer) {
    const ft *f = open_slot(fn);
    if (!f) return result::failed;
    char data[max_recsize];
    const std::int16_t rc = core::read_seq(*f, dos_state, data);
    if (rc == result::ok) std::memcpy(buffer, data, static_cast<std::size_t>(f->recsize));
    return rc;
}

} // namespace vorn
