/*
 * Makes a work file in the target's own directory, so that the finished file can take the target's
 * name by a rename within one directory. The caller writes through the handle and then calls
 * place, place_over or replace, which commit the data before renaming; if none succeeds and keep
 * was not called, drop removes the file. Unique names carry the process number, by which later
 * runs find leftovers, while a fixed name relies on a hold of the directory.
 */
#include "dosio/work_file.h"

#include "dosio/dosio.h"
#include "dosio/fault_env.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace dosio {

namespace {

std::atomic<void (*)(const std::string &, long)> leftover_report{nullptr};

const std::string work_suffix = ".new";

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_dir(const std::string &dir, const std::string &name) {
    return dir == "." ? name : dir + (dir.back() == '/' ? "" : "/") + name;
}

bool all_digits(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The process that made a work file of this name (".NAME.PID-N.new"), or 0 for another name.
long owner_of(const std::string &name) {
    if (name.size() <= work_suffix.size() + 1 || name[0] != '.' ||
        name.compare(name.size() - work_suffix.size(), work_suffix.size(), work_suffix) != 0)
        return 0;
    const std::string stem = name.substr(0, name.size() - work_suffix.size());
    // For ".data.txt.4321-0.new" the stem is ".data.txt.4321-0", its last dot starts the tag
    // "4321-0", and strtol stops at the dash with 4321. At most nine digits are accepted before
    // the dash, so the number cannot overflow.
    const std::size_t dot = stem.rfind('.');
    if (dot == 0 || dot == std::string::npos) return 0;
    const std::string tag = stem.substr(dot + 1);
    const std::size_t dash = tag.find('-');
    if (dash == std::string::npos || !all_digits(tag.substr(0, dash)) ||
        !all_digits(tag.substr(dash + 1)) || dash > 9)
        return 0;
    return std::strtol(tag.c_str(), nullptr, 10);
}

bool process_lives(long pid) {
    // Signal 0 sends nothing and just tests for the process; EPERM means that it exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A work file is left over when the process that made it has ended and nothing holds it (the
// hold also covers a process of the same number in another PID namespace, or a number reused).
void remove_leftovers(const std::string &dir) {
    Env &e = env();
    std::vector<std::string> names;
    if (!e.list_dir(dir, names)) return;
    for (const std::string &name : names) {
        const long pid = owner_of(name);
        if (pid <= 0 || pid == ::getpid() || process_lives(pid)) continue;
        const std::string path = in_dir(dir, name);
        const int h = e.open(path, open_for::read_only);
        if (h < 0) continue;
        const bool free = e.hold(h) == 0;
        const bool removed = free && e.remove(path) == 0;
        e.close(h);
        if (auto report = leftover_report.load(); removed && report) report(path, pid);
    }
}

} // namespace

void on_leftover_removed(void (*report)(const std::string &path, long pid)) {
    leftover_report.store(report);
}

work_file::work_file(const std::string &target) {
    static std::atomic<unsigned> serial{0};
    const std::string dir = directory_of(target);
    remove_leftovers(dir);
    const std::string stem = "." + name_of(target) + "." + std::to_string(::getpid()) + "-";
    // The serial is shared by the whole process, so each attempt tries a fresh name, such as
    // ".data.txt.4321-0.new" and then ".data.txt.4321-1.new". Errors other than a taken name end
    // the search.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = in_dir(dir, stem + std::to_string(serial++) + work_suffix);
        const int h = faults().create(path, create_how::work_file);
        if (h == name_taken) continue;
        if (h < 0) return;
        handle_ = h;
        path_ = path;
        if (faults().hold(h) != 0) drop();
        return;
    }
}

work_file work_file::fixed(const std::string &path) {
    work_file w;
    // The directory hold must come before the removal, or the file deleted could be one that
    // another holder is still writing.
    const int d = faults().hold_dir(directory_of(path));
    if (d < 0) return w;
    w.dir_hold_ = d;
    // No other holder of the directory is at work, so a file of that name is one's leftover.
    faults().remove(path);
    const int h = faults().create(path, create_how::work_file);
    if (h < 0) return w;
    w.handle_ = h;
    w.path_ = path;
    return w;
}

work_file::~work_file() {
    drop();
}

work_file::work_file(work_file &&other) noexcept
    : handle_(other.handle_), own_handle_(other.own_handle_), done_(other.done_),
      dir_hold_(other.dir_hold_), path_(std::move(other.path_)) {
    // The source is left with nothing to close, remove or release, so its destructor does no harm
    // to the file now owned here.
    other.handle_ = -1;
    other.dir_hold_ = -1;
    other.path_.clear();
}

work_file &work_file::operator=(work_file &&other) noexcept {
    if (this != &other) {
        drop();
        handle_ = other.handle_;
        own_handle_ = other.own_handle_;
        done_ = other.done_;
        dir_hold_ = other.dir_hold_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
        other.dir_hold_ = -1;
        other.path_.clear();
    }
    return *this;
}

void work_file::drop() noexcept {
    if (handle_ >= 0 && own_handle_) faults().close(handle_);
    handle_ = -1;
    // The directory hold is released after this removal; the other way round, a new holder could
    // create the same fixed name and lose it here.
    if (!done_ && !path_.empty()) faults().remove(path_);
    path_.clear();
    if (dir_hold_ >= 0) faults().release_dir(dir_hold_);
    dir_hold_ = -1;
}

int work_file::finish_placing(const std::string &target, int renamed) {
    if (renamed != 0) return renamed;
    done_ = true;
    faults().unhold(handle_);
    // The new name stands either way; the sync only makes it durable now.
    faults().sync_dir(directory_of(target));
    return 0;
}

int work_file::place(const std::string &target) {
    // Committed before the rename, so that after a crash the target's name does not lead to data
    // that never reached the device.
    if (!ok() || faults().commit(handle_) != 0 || faults().default_mode(handle_) != 0) return -1;
    return finish_placing(target, faults().rename_noreplace(path_, target));
}

int work_file::place_over(const std::string &target) {
    if (!ok() || faults().commit(handle_) != 0 || faults().default_mode(handle_) != 0) return -1;
    return finish_placing(target, faults().rename(path_, target));
}

int work_file::replace(const std::string &target, int old_handle) {
    // The mode is left as it is here, unlike in place and place_over.
    if (!ok() || faults().commit(handle_) != 0) return -1;
    // Another program may have replaced the old file, or put something else under the work
    // name: neither is renamed over anything.
    if (faults().same_file(old_handle, target) != 1 || faults().same_file(handle_, path_) != 1) {
        errno = ESTALE;
        return failed(op::rename);
    }
    return finish_placing(target, faults().rename(path_, target));
}

void work_file::keep() {
    if (done_ || path_.empty()) return;
    faults().keep(path_);
    faults().unhold(handle_);
    done_ = true;
}

int work_file::release() {
    // The caller must now close the handle. handle_ stays set, because placing still commits
    // through it, so the handle has to stay open until then.
    own_handle_ = false;
    if (handle_ >= 0) faults().map(handle_);
    return handle_;
}

} // namespace dosio
