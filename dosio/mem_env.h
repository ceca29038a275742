// Files in memory, for tests of the engine and the sort that need no disk: put it under dosio's
// services with scoped_env and every open, transfer, rename and directory search works on it
// (the fault switch included). Paths are kept as given, relative ones against an empty current
// directory; the current directory ("." or "") and "/" always exist.
#pragma once

#include "dosio/env.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace dosio {

class MemEnv : public Env {
  public:
    void make_dir(const std::string &path);
    // The whole file, or nothing when there is none under that name.
    bool contents(const std::string &path, std::string &bytes);
    void put(const std::string &path, const std::string &bytes);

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
    void keep(const std::string &) override {}
    int default_mode(int h) override;
    void map(int) override {}
    int sync_dir(const std::string &dir) override;
    file_status status(const std::string &path, bool follow) override;
    bool list_dir(const std::string &dir, std::vector<std::string> &names) override;
    std::string current_dir() override;
    std::string canonical(const std::string &path) override;

  private:
    struct file {
        std::string bytes;
        unsigned mode = 0644;
        int links = 1;
    };
    struct handle {
        std::shared_ptr<file> f;
        std::string path;
        std::int64_t pos = 0;
        bool writable = true;
    };
    // Holds of files and directories, by whatever holds them (a handle or a directory's number).
    std::map<const void *, int> held_;
    std::map<int, std::string> held_dirs_;
    static std::string key(const std::string &path);
    static std::string parent(const std::string &key);
    bool dir_exists(const std::string &key) const;
    handle *find(int h);
    long transfer_in(handle &hd, void *buf, std::size_t n, std::int64_t off);
    int move(const std::string &from, const std::string &to, bool replace);
    long transfer_out(handle &hd, const void *buf, std::size_t n, std::int64_t off);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<file>> files_;
    std::set<std::string> dirs_;
    std::map<int, handle> handles_;
    int next_handle_ = 3;
};

} // namespace dosio
