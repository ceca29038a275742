// The keyed file engine: fixed-length records in one file per table, found by a character key
// through a hashed index of 1024-byte blocks at the front of the same file.
//
// The file format, the slot states and the named results and codes are in vorn/format.h.
// Results: 0 success; -1 failure with the code in `vrerror`; -2 no (further) record with the
// key; -3 the index is full; -4 end of the sequential scan.
//
// The engine keeps its state in the module variables below, shared by all slots, allocates
// nothing and prints nothing. It is built twice: 10 slots for the utility, 16 for the demo.
#pragma once

#include "vorn/format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

extern const int slot_count; // usable slots of this build: 0 to slot_count - 1
extern ft ftbl[];            // slot_count entries
extern fildef fdef;          // the header read by the latest vr_open
extern char hbuf[hblock_size];
extern char key[max_keysize];         // the key found by the last read_key, read_rec or read_seq
extern std::int32_t rec;      // current record number; -1 starts a lookup or scan afresh
extern std::int16_t vrerror;  // code of the last failure; meaningful only after -1
extern const char *vrversion; // release text of this build

std::int16_t vr_open(std::int16_t fn, const char *fname); // fname without ".VRN"
void vr_close(std::int16_t fn);
void vr_close_all();
void filecommit(std::int16_t fnum);

std::int32_t khash(const char *hkey, std::int32_t blocks);
std::int16_t read_hblk(int fh, std::int32_t blkno);  // through hbuf; bytes read or -1
std::int16_t write_hblk(int fh, std::int32_t blkno); // from hbuf; bytes written or -1

std::int16_t write_key(std::int16_t fn, const char *keyarg, const void *buffer);
std::int16_t read_key(std::int16_t fn, const char *keyarg, void *buffer);

std::int16_t read_xrec(std::int16_t fn, void *buffer);
std::int16_t read_rec(std::int16_t fn, void *buffer);
std::int16_t write_rec(std::int16_t fn, const void *buffer);
std::int16_t write_upd(std::int16_t fn, const void *buffer);
std::int16_t rdelete(std::int16_t fn, std::int32_t delrec);
std::int16_t read_seq(std::int16_t fn, void *buffer);

// The writers' turn of slot fn held across many operations, until end_turn(fn) or the slot's
// close: other writers wait, and the slot's stores, rewrites and deletes take no lock of their
// own. Calls nest; each hold_turn that returned 0 is matched by one end_turn. 0, or -1 with
// vrerror 4 (slot not open), 8 (the lock or the signature cannot be had) or 14 (the file was
// replaced).
std::int16_t hold_turn(std::int16_t fn);
void end_turn(std::int16_t fn);

// Every way the keyed file `path` (its whole DOS name, extension included) departs from the
// format: header limits and consistency, file length, live keys that no lookup reaches, keys
// without a terminator in their slot. Empty when the file is sound. Not an engine operation:
// it allocates, and it uses no slot and none of the module state.
std::vector<std::string> check_file(const char *path);

} // namespace vorn
