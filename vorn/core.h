// The engine's operations on one open file. All they touch is the file (`ft`: its handle and
// geometry) and the caller's state: the DOS interface hands in its module variables, vorn::File
// locals of each call, so any number of files can be worked on at once, in any threads.
#pragma once

#include "vorn/format.h"

#include <cstdint>

namespace vorn::core {

// Blocks visited one after another within one call are read in runs of up to this many.
constexpr std::int32_t run_blocks = 32;

// What one operation reads and leaves behind, as the DOS interface's `rec`, `key`, `hbuf` and
// `vrerror` describe it.
struct state {
    std::int32_t &rec;
    char *key;         // max_keysize bytes
    char *hbuf;        // hblock_size bytes
    std::int16_t &err; // the code of the step tried last
    char *run;         // run_blocks x hblock_size bytes of read-ahead, nothing kept between calls
    bool locked = false; // a write_turn holds the file's writer lock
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

std::int32_t khash(const char *hkey, std::int32_t blocks);

// Block blkno into hbuf in one positioned read: the bytes read, or -1; code 8 either way.
std::int16_t read_block(const ft &f, state &s, std::int32_t blkno);

// The operations of the DOS interface without its slot test: f is open.
std::int16_t write_key(const ft &f, state &s, const char *keyarg, const void *buffer);
std::int16_t read_key(const ft &f, state &s, const char *keyarg, void *buffer);
std::int16_t read_xrec(const ft &f, state &s, void *buffer);
std::int16_t read_rec(const ft &f, state &s, void *buffer);
std::int16_t write_rec(const ft &f, state &s, const void *buffer);
std::int16_t rdelete(const ft &f, state &s, std::int32_t delrec);
std::int16_t read_seq(const ft &f, state &s, void *buffer);

// Keys the format can hold in f: 1 to keysize - 1 characters (len of them, no NUL among
// them), not read back as a never-used or deleted slot, not hashed to a negative block.
bool key_storable(const ft &f, const char *k, std::size_t len);

} // namespace vorn::core
