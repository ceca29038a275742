// Power loss as an Env, for crash tests: over a MemEnv it passes every call through and keeps
// apart what has not reached the device yet (data written since the file's last commit, names
// made, renamed or removed since their directory's last sync). At a chosen call the power goes:
// that call and every later one fails, as if the machine had stopped there. power_loss() then
// leaves in the MemEnv only what a real disk would hold after the restart: every name as its
// directory was last synced, every file's data as it was last committed, and of what was
// written after that nothing, or a random part of the writes (each kept or lost on its own, in
// order).
#pragma once

#include "dosio/mem_env.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dosio {

class PowerLossEnv : public Env {
  public:
    // Files already in `base` count as on the device.
    explicit PowerLossEnv(MemEnv &base) : base_(base) {}

    // The power goes at the n-th call that changes something (1 = the next): a create, a
    // write, a commit, a rename, a removal, a directory sync or a change of attributes.
    void cut_at(int n);
    // Whether the power went (a run that ended before the chosen call did not reach it).
    bool cut() const;
    // The changing calls made so far.
    int changes() const;
    // The restart: every handle is gone and the MemEnv holds what the device held. With
    // seed 0 every write after the last commit is lost; otherwise each is lost or kept at
    // random, from the seed.
    void power_loss(std::uint32_t seed = 0);

    int open(const std::string &path, open_for how) override;
    int create(const std::string &path, create_how how) override;
    int close(int h) override;
    long read(int h, void *buf, std::size_t n) override;
    long write(int h, const void *buf, std::size_t n) override;
    long pread(int h, void *buf, std::size_t n, std::int64_t off) override;
    long pwrite(int h, const void *buf, std::size_t n, std::int64_t off) override;
    std::int64_t seek(int h, std::int64_t off) override;
    std::int64_t size(int h) override;
    int commit(int h) override;
    int lock(int h) override;
    int unlock(int h) override;
    std::string opened_path(int h) override;
    std::int64_t link_count(int h) override;
    int copy_attributes(int from, int to) override;
    int remove(const std::string &path) override;
    int rename(const std::string &from, const std::string &to) override;
    int rename_noreplace(const std::string &from, const std::string &to) override;
    int same_file(int h, const std::string &path) override;
    int hold(int h) override;
    int unhold(int h) override;
    int hold_dir(const std::string &dir) override;
    void release_dir(int d) override;
    void keep(const std::string &path) override;
    int default_mode(int h) override;
    void map(int h) override;
    int sync_dir(const std::string &dir) override;
    file_status status(const std::string &path, bool follow) override;
    bool list_dir(const std::string &dir, std::vector<std::string> &names) override;
    std::string current_dir() override;
    std::string canonical(const std::string &path) override;

  private:
    // A write not yet committed: bytes at an offset, or a cut to zero length (a truncating
    // create of an existing file).
    struct pending {
        std::int64_t off;
        std::string bytes;
        bool truncates;
    };
    // One file, whatever names it has had.
    struct file {
        std::string durable; // its data as last committed
        std::vector<pending> unsynced;
    };
    struct handle {
        int file;
        std::int64_t pos = 0;
    };

    // True when the call may go on: the power has not gone, and this change did not make it go.
    bool change();
    bool on() const { return !cut_; }
    int known(const std::string &path); // the file under the name, adopting one already there
    static std::string dir_of(const std::string &path);
    std::string current(int h);
    void record(int h, std::int64_t off, const void *buf, long n);
    int move(const std::string &from, const std::string &to, bool replace);

    MemEnv &base_;
    mutable std::mutex mutex_;
    std::map<std::string, int> names_;   // as the directories hold them now
    std::map<std::string, int> durable_; // as the device holds them
    std::map<int, file> files_;
    std::map<int, handle> handles_;
    int next_file_ = 0;
    int changes_ = 0;
    int cut_at_ = 0; // 0: never
    bool cut_ = false;
};

} // namespace dosio
