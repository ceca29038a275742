// The operating system as dosio sees it: one interface, so that the DOS-style services in
// dosio.h run over the real file system (linux_env), over files in memory (MemEnv, for tests)
// or over anything a test puts in between. An Env knows nothing of DOS names or of the fault
// switch; the services in dosio.h add both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dosio {

enum class open_for { read_write, read_only };
enum class create_how {
    truncate,  // create or truncate, never through a link
    exclusive, // must not exist, never through a link, owner-only
    work_file, // as exclusive, and removed by remove_temp_files() unless removed or kept
};
// What create returns for an exclusive create of a name that is taken.
constexpr int name_taken = -2;

struct file_status {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    std::int64_t size = 0;
};

// Handles are small non-negative numbers; each is used by one thread at a time, while several
// threads may open and close at once. Failures are -1 (or false), transfers return the bytes
// moved, as in dosio.h.
class Env {
  public:
    virtual ~Env() = default;

    // Only regular files are opened or created; anything else is a failure at once.
    virtual int open(const std::string &path, open_for how) = 0;
    virtual int create(const std::string &path, create_how how) = 0;
    virtual int close(int h) = 0;
    virtual long read(int h, void *buf, std::size_t n) = 0;
    virtual long write(int h, const void *buf, std::size_t n) = 0;
    virtual long pread(int h, void *buf, std::size_t n, std::int64_t off) = 0;
    virtual long pwrite(int h, const void *buf, std::size_t n, std::int64_t off) = 0;
    virtual std::int64_t seek(int h, std::int64_t off) = 0;
    virtual std::int64_t size(int h) = 0;
    virtual int commit(int h) = 0;
    // The file, `from` bytes long, grows by n zero bytes; 0 or -1. This one writes the zeros
    // through pwrite; an Env with a cheaper way to the same bytes and the same room taken on
    // the device uses that.
    virtual int append_zeros(int h, std::int64_t from, std::int64_t n);
    virtual int lock(int h) = 0;
    // The shared form of lock: held by any number of handles at once, never beside lock's.
    // Where an Env keeps no such thing, it is lock. unlock gives back either.
    virtual int lock_shared(int h) { return lock(h); }
    virtual int unlock(int h) = 0;
    virtual std::string opened_path(int h) = 0;
    virtual std::int64_t link_count(int h) = 0;
    virtual int copy_attributes(int from, int to) = 0;

    virtual int remove(const std::string &path) = 0;
    virtual int rename(const std::string &from, const std::string &to) = 0;
    // Gives `from` the name `to` only while no file has it: 0, name_taken, or -1.
    virtual int rename_noreplace(const std::string &from, const std::string &to) = 0;
    // 1 when `path` itself (a link as a link) is the file open on h, 0 when it is not, -1 when
    // h cannot be asked.
    virtual int same_file(int h, const std::string &path) = 0;
    // Holds the file open on h, without waiting, by a lock apart from the writers' that tells
    // other processes it is in use: 0, name_taken when another holds it, -1. Where the file
    // system keeps no such locks, 0.
    virtual int hold(int h) = 0;
    virtual int unhold(int h) = 0;
    // Holds the directory the same way for as long as the returned number is not given back to
    // release_dir; name_taken, -1.
    virtual int hold_dir(const std::string &dir) = 0;
    virtual void release_dir(int d) = 0;
    // Takes `path` out of the work files removed at exit, leaving the file as it is.
    virtual void keep(const std::string &path) = 0;
    // Gives h's file the mode a plain create gives (0666 less the umask); 0 or -1.
    virtual int default_mode(int h) = 0;
    // Serves h's transfers as an open would (a mapping), now that the file has its length.
    virtual void map(int h) = 0;
    virtual int sync_dir(const std::string &dir) = 0;
    // follow: through a symbolic link (stat) or of the link itself (lstat).
    virtual file_status status(const std::string &path, bool follow) = 0;
    // The names in a directory ("." and ".." left out); false when it cannot be read.
    virtual bool list_dir(const std::string &dir, std::vector<std::string> &names) = 0;
    virtual std::string current_dir() = 0;
    // The path with every symbolic link followed and no "." or ".." left, of a file that
    // exists; empty when it cannot be told.
    virtual std::string canonical(const std::string &path) = 0;
};

// The real file system: positioned transfers through a mapping of the files opened for
// reading and writing (DOSIO_NOMAP=1 at the open: system calls only), writers' locks on open
// file descriptions, work files removed at exit.
Env &linux_env();

// The Env under dosio's services: linux_env() unless a test set another.
Env &env();
// nullptr goes back to linux_env(). Set it while no handle of the other Env is open.
void set_env(Env *e);

// Puts an Env under dosio's services for as long as it lives.
class scoped_env {
  public:
    explicit scoped_env(Env &e) { set_env(&e); }
    ~scoped_env() { set_env(nullptr); }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
};

} // namespace dosio
