// The engine's operations on one open file. All they touch is the file (`ft`: its handle and
// geometry) and the caller's state: the DOS interface hands in its module variables, vorn::File
// locals of each call, so any number of files can be worked on at once, in any threads.
#pragma once

#include "vorn/format.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::core {

// Blocks visited one after another within one call are read in runs of up to this many, into
// a buffer of run_bytes (the slot compare reads up to 16 bytes past a slot's start).
constexpr std::int32_t run_blocks = 32;
constexpr std::size_t run_bytes = run_blocks * hblock_size + 16;

// The change counter: 8 bytes of the reserved header area (41 to 127, which the format's
// operations never read or write) in the machine's byte order. A writer makes it odd, in its
// turn, before its first byte goes in and moves it on to the next even value after its last;
// a reader that finds the same even value before and after its copy copied a whole state.
constexpr std::int64_t change_counter_at = 64;

// What one operation reads and leaves behind, as the DOS interface's `rec`, `key`, `hbuf` and
// `vrerror` describe it.
struct state {
    std::int32_t &rec;
    char *key;         // max_keysize bytes
    char *hbuf;        // hblock_size bytes
    std::int16_t &err; // the code of the step tried last
    char *run;         // run_bytes of read-ahead, nothing kept between calls
    bool locked = false; // a write_turn or a held turn holds the file's writer lock
    // hbuf is to hold the block visited last, as read_hblk would have left it (the DOS
    // interface); vorn::File does without.
    bool fill_hbuf = true;
    // The code of the step under way where the mapping is read in place: a vanished page
    // (a file cut short) fails that step.
    volatile std::int16_t stage = 0;
};

// Takes the writers' lock of f and checks under it that the file is still a keyed file and not
// one a resize has replaced: 0, or the code (`failure` when the lock or the signature cannot be
// had, 14 when the file was replaced) with the lock given back.
std::int16_t take_turn(const ft &f, std::int16_t failure);
// Gives the lock back. One that cannot be given back goes with the handle when it is closed.
void give_turn(const ft &f);

// One writer's turn at the file: the lock held from the first read of a changing operation to
// its last write (other writers wait), and under it the check that the file is still a keyed
// file and not one a resize has replaced. Operations met while a turn is held by an outer one
// (File::put, a held turn) run inside it and take no lock of their own.
class write_turn {
  public:
    // `failure` is the code when the lock or the signature cannot be had (the code of the
    // operation's first read, or of its write when it reads nothing); 14 when the file has
    // been replaced.
    write_turn(const ft &f, state &s, std::int16_t failure);
    ~write_turn();
    write_turn(const write_turn &) = delete;
    write_turn &operator=(const write_turn &) = delete;
    bool ok() const { return ok_; }

  private:
    const ft &f_;
    state &s_;
    bool held_ = false, ok_ = false;
};

// Reads the header of the file open as `h` into fd and, when it has the signature and is
// sound, copies the geometry into f (whose handle becomes h). A short read leaves the rest of
// fd as it was.
bool read_header(int h, fildef &fd, ft &f);

// Block blkno into hbuf in one positioned read: the bytes read, or -1; code 8 either way.
std::int16_t read_block(const ft &f, state &s, std::int32_t blkno);

// The operations of the DOS interface without its slot test: f is open. Keys come with their
// length (len characters, not terminated). Reads give whole records only: on the mapped path
// they read the mapping in place and retry while a writer is at work, elsewhere they wait for
// the writers' turn; a file whose signature is gone fails them with code 14. A read may fill
// its buffer and then be tried again: a result other than 0 leaves the buffer's bytes
// undefined when a writer was at work meanwhile.
std::int16_t write_key(const ft &f, state &s, const char *keyarg, std::size_t len,
                       const void *buffer);
std::int16_t read_key(const ft &f, state &s, const char *keyarg, std::size_t len, void *buffer);
std::int16_t read_xrec(const ft &f, state &s, void *buffer);
std::int16_t read_rec(const ft &f, state &s, void *buffer);
std::int16_t write_rec(const ft &f, state &s, const void *buffer);
std::int16_t rdelete(const ft &f, state &s, std::int32_t delrec);
std::int16_t read_seq(const ft &f, state &s, void *buffer);

// The slot search of every lookup in block (hblock_size bytes and 16 readable after them) for
// a key (1 or more characters), from slot n: the first slot that holds the key (hit true) or is
// never used (hit false), or kpb. `width` 32 asks for the 32-byte compares (taken only where the
// processor has them), any other for the 16-byte ones, so that tests can hold the two to the
// same answers.
int find_slot_by(int width, const ft &f, const char *block, int n, std::string_view key,
                 bool &hit);

// One block of a scan in one whole read: block b's hblock_size bytes into index, and into data
// the records of its slots from slot 0 to its last live one before its first never-used slot
// (recsize bytes each; kpb records of room). The number of slots whose records were copied (0
// when none is live), or -1 with the code in s.err (8 a block, 5 or 6 a record, 14 a replaced
// file).
int copy_block(const ft &f, state &s, std::int32_t b, char *index, char *data);

} // namespace vorn::core
