// The rehash of a resize: every live record of an open keyed file stored into a work file of a
// new geometry, and the work file put in the old file's place. No screens: the utility's resize
// and the command-line tool show their own progress and messages around it.
#pragma once

#include "dosio/work_file.h"
#include "vorn/vorn.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// How a rehash ended, as the per-record loop of read_seq on the old file and write_key into the
// new one ends: rc is -4 when every live record was carried over, -3 when the new index is full
// (code 8, as the last block read leaves it), -1 on a failure with its code (8 a block of the
// old file, 5 or 6 a record of the old file, 11 a key the new file cannot take, 7 a record
// write, 9 a block write); `stored` counts the records carried over.
struct rehash_result {
    std::int16_t rc = result::end_of_scan;
    std::int16_t code = 0;
    std::int32_t stored = 0;
};


// The index of a new file as a loop of stores builds it into a zeroed file: no slot is ever
// deleted there, so a block's first free slot is its fill count and a store costs no block
// reads. Full blocks are passed over through skip links (each full block points further on,
// past full blocks only, shortened as they are followed), so that a run of full blocks costs
// little however many keys share a home block. The rehash and `vorn load` store through it,
// byte for byte as write_key would.
class fresh_index {
  public:
    explicit fresh_index(const ft &f); // the new file's table entry
    // The first block from the home block on, wrapping, that has a free slot; -1 when every
    // block is full.
    std::int32_t block_for(std::int32_t home);
    // The record number the next key stored into block b gets.
    std::int32_t next_record(std::int32_t b) const;
    // Puts the key (len characters and its NUL) into the next free slot of block b, which
    // block_for gave; the block's 1024 bytes.
    const char *put(std::int32_t b, const char *k, std::size_t len);

  private:
    ft f_;
    std::vector<char> image_;
    std::vector<int> fill_;
    std::vector<std::int32_t> skip_;
    std::int32_t full_ = 0;
};

// Stores every live record of `from` (an open file and its table entry) into `to`, which holds
// the zeroed layout of its own table entry, as create and resize write it. The new file's bytes
// are those of the per-record loop, also when it stops part way: records in the old file's
// record-number order, each at the first free slot of its key's probe walk, its data cut to the
// new record size or extended with zeros. Each record takes one write of its data and one of
// its whole hash block, as write_key makes them. The old file is only read; the caller holds
// its lock. `progress` is told the count carried over now and then, and at the end.
rehash_result rehash(const ft &from, const ft &to,
                     const std::function<void(std::int32_t stored)> &progress);

// The text a replaced file's signature is overwritten with, so that a writer that still has it
// open fails with code 14 instead of storing into a file that no name reaches.
constexpr char replaced_signature[7] = "REPLCD";

// The Linux path a resize replaces for the file open on `handle`: the file the engine opened,
// through any symbolic links, so that a link stays a link and its target gets the new contents.
// Empty when it cannot be told.
std::string replacement_target(int handle);

// True while `target` is still the keyed file open on `handle`: its signature is not
// replaced_signature (no resize has replaced it) and `target` names that very file. A resize
// checks it once it holds the file's lock, before anything is written.
bool file_current(int handle, const std::string &target);

// Puts the finished work file in the place of `target`, whose old contents are open on
// old_handle, locked by the caller until this returns. The work file gets the old file's mode
// and, where the process may, its owner and group, reaches the device and is renamed over target
// only while file_current holds and the work name still names the work file; the directory is
// synced. Then, when the old file has no name left, its signature becomes replaced_signature; a
// hard link elsewhere keeps it whole. False when a step up to the rename failed: the old file is
// then untouched and the work file is its owner's to remove or keep.
bool replace_file(int old_handle, dosio::work_file &work, const std::string &target);

class File;

// The same steps of a resize on vorn::File: `old` open read-write (File::open), the new file
// as File::create(work, ...) made it. The rehash holds old's turn while it reads (a turn the
// caller holds already costs nothing); File::turn's failures throw.
std::string replacement_target(const File &old);
bool file_current(const File &old, const std::string &target);
rehash_result rehash(File &from, File &to,
                     const std::function<void(std::int32_t stored)> &progress);
bool replace_file(const File &old, dosio::work_file &work, const std::string &target);

} // namespace vorn
