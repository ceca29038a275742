// The fault switch as an Env: it passes every call to the Env beneath and fails the ones the
// test chose, counting the calls of each operation from the moment a fault is armed. It also
// tells which operation produced a thread's latest failure, injected or real.
#pragma once

#include "dosio/env.h"
#include "dosio/failure.h"
#include "fault/countdown.h"

#include <atomic>

namespace dosio {

class FaultEnv : public Env {
  public:
    // Over `base`, or with nullptr over whatever env() is at each call.
    explicit FaultEnv(Env *base = nullptr) : base_(base) {}

    void fail_nth(op o, int n);
    void fail_from(op o, int n);
    void short_write_nth(int n);
    void clear();
    // Counts one call of `o` for a service made of several calls of the Env (a directory
    // search, an attempt at a work-file name); true when it must fail.
    bool due(op o);
    // Arms what DOSIO_FAULTS asks for.
    void arm_from_environment();
    // True while nothing is armed (since the last clear); one relaxed load.
    bool idle() const { return !armed_.load(std::memory_order_relaxed); }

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
    int lock_shared(int h) override;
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
    static constexpr int op_count = static_cast<int>(op::lock) + 1;
    Env &base() { return base_ ? *base_ : env(); }
    fault::countdown &countdown_of(op o) { return countdowns_[static_cast<int>(o)]; }

    Env *base_;
    fault::countdown countdowns_[op_count];
    fault::countdown short_write_;
    std::atomic<bool> armed_{false};
};

// The process's fault switch, over env(); dosio's services go through it. In a build for tests
// (VORN_FAULT_SWITCH) what DOSIO_FAULTS asks for is armed on its first use; other builds ignore
// the variable.
FaultEnv &faults();

} // namespace dosio
