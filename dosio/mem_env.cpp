/*
 * Keeps a small file system in maps: names lead to shared file objects and handles point at the
 * same objects, so a file that was removed or replaced stays readable through handles already
 * open. Paths are first reduced to one spelling by key, so names can be compared as plain strings.
 * Calls that touch the maps take the one mutex; the private lookup and transfer helpers expect it
 * held. It is not recursive, so methods that forward to a locking one, such as lock or rename,
 * must not take it first.
 */
#include "dosio/mem_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dosio {

namespace {

using lock_guard = std::lock_guard<std::mutex>;

} // namespace

// One spelling per place: "a//b/./c/" and "./a/b/c" are "a/b/c"; the current directory is "".
std::string MemEnv::key(const std::string &path) {
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    // Runs up to and including pos == size, so an empty path or a trailing slash gives one last
    // empty part, which is skipped. A ".." stays an ordinary name and is not resolved.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

// Expects a spelling made by key: "a/b" gives "a", "/a" gives "/", and "a" gives "". Repeated
// calls end at "" or "/", which dir_exists accepts; the loop in make_dir relies on that to stop.
std::string MemEnv::parent(const std::string &k) {
    std::size_t cut = k.rfind('/');
    if (cut == std::string::npos) return "";
    return cut == 0 ? "/" : k.substr(0, cut);
}

bool MemEnv::dir_exists(const std::string &k) const {
    return k.empty() || k == "/" || dirs_.count(k) > 0;
}

MemEnv::handle *MemEnv::find(int h) {
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : &it->second;
}

void MemEnv::make_dir(const std::string &path) {
    lock_guard hold(mutex_);
    for (std::string k = key(path); !dir_exists(k); k = parent(k))
        dirs_.insert(k);
}

bool MemEnv::contents(const std::string &path, std::string &bytes) {
    lock_guard hold(mutex_);
    auto it = files_.find(key(path));
    if (it == files_.end()) return false;
    bytes = it->second->bytes;
    return true;
}

void MemEnv::put(const std::string &path, const std::string &bytes) {
    lock_guard hold(mutex_);
    // An existing file object is written in place, so open handles on it see the new bytes. The
    // directory is not checked.
    auto &f = files_[key(path)];
    if (!f) f = std::make_shared<file>();
    f->bytes = bytes;
}

int MemEnv::open(const std::string &path, open_for how) {
    lock_guard hold(mutex_);
    auto it = files_.find(key(path));
    if (it == files_.end()) {
        errno = ENOENT;
        return -1;
    }
    // Numbers only grow and are shared with hold_dir, so a closed handle's number is not given out
    // again or mistaken for a directory hold.
    int h = next_handle_++;
    handles_[h] = handle{it->second, path, 0, how == open_for::read_write};
    return h;
}

int MemEnv::create(const std::string &path, create_how how) {
    lock_guard hold(mutex_);
    const std::string k = key(path);
    if (dirs_.count(k) || !dir_exists(parent(k))) {
        errno = dirs_.count(k) ? EISDIR : ENOENT;
        return -1;
    }
    // For a new name this makes an empty slot, filled below. An existing file keeps its object,
    // mode and links and is just cleared, which its other handles notice.
    auto &f = files_[k];
    if (f && how != create_how::truncate) {
        errno = EEXIST;
        return name_taken;
    }
    if (!f) {
        f = std::make_shared<file>();
        if (how != create_how::truncate) f->mode = 0600;
    }
    f->bytes.clear();
    int h = next_handle_++;
    handles_[h] = handle{f, path, 0, true};
    return h;
}

int MemEnv::close(int h) {
    lock_guard hold(mutex_);
    // A hold ends with its handle. held_ has one entry per file, so there is at most one to erase.
    // Left behind, it would keep an address that a later file could get, and that file would seem
    // held.
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->second == h) {
            held_.erase(it);
            break;
        }
    return handles_.erase(h) == 1 ? 0 : -1;
}

// At or past the end this returns 0, and a read that crosses the end is cut short: from 10 bytes,
// 5 asked for at offset 8 give 2.
long MemEnv::transfer_in(handle &hd, void *buf, std::size_t n, std::int64_t off) {
    const std::string &b = hd.f->bytes;
    if (off >= static_cast<std::int64_t>(b.size())) return 0;
    std::size_t got = std::min(n, b.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, b.data() + off, got);
    return static_cast<long>(got);
}

// Writing past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make it 8
// long, with bytes 4 and 5 zero. The resize comes first because the copy does not grow the string.
long MemEnv::transfer_out(handle &hd, const void *buf, std::size_t n, std::int64_t off) {
    if (!hd.writable) return -1;
    std::string &b = hd.f->bytes;
    const std::size_t end = static_cast<std::size_t>(off) + n;
    if (b.size() < end) b.resize(end, '\0');
    std::memcpy(b.data() + off, buf, n);
    return static_cast<long>(n);
}

long MemEnv::read(int h, void *buf, std::size_t n) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    long got = transfer_in(*hd, buf, n, hd->pos);
    hd->pos += got;
    return got;
}

long MemEnv::write(int h, const void *buf, std::size_t n) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    long put = transfer_out(*hd, buf, n, hd->pos);
    if (put > 0) hd->pos += put;
    return put;
}

long MemEnv::pread(int h, void *buf, std::size_t n, std::int64_t off) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    return hd ? transfer_in(*hd, buf, n, off) : -1;
}

long MemEnv::pwrite(int h, const void *buf, std::size_t n, std::int64_t off) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    return hd ? transfer_out(*hd, buf, n, off) : -1;
}

std::int64_t MemEnv::seek(int h, std::int64_t off) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    hd->pos = off;
    return off;
}

std::int64_t MemEnv::size(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    return hd ? static_cast<std::int64_t>(hd->f->bytes.size()) : -1;
}

int MemEnv::commit(int h) {
    lock_guard hold(mutex_);
    return find(h) ? 0 : -1;
}

// One process alone with its files: every lock is granted.
int MemEnv::lock(int h) {
    return commit(h);
}

int MemEnv::unlock(int h) {
    return commit(h);
}

std::string MemEnv::opened_path(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    return hd ? hd->path : std::string();
}

std::int64_t MemEnv::link_count(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    return hd ? hd->f->links : -1;
}

int MemEnv::copy_attributes(int from, int to) {
    lock_guard hold(mutex_);
    handle *a = find(from), *b = find(to);
    if (!a || !b) return -1;
    b->f->mode = a->f->mode;
    return 0;
}

// Takes away the name alone; open handles keep the file object, whose link count drops.
int MemEnv::remove(const std::string &path) {
    lock_guard hold(mutex_);
    auto it = files_.find(key(path));
    if (it == files_.end()) return -1;
    --it->second->links;
    files_.erase(it);
    return 0;
}

int MemEnv::move(const std::string &from, const std::string &to, bool replace) {
    lock_guard hold(mutex_);
    const std::string source = key(from), target = key(to);
    auto it = files_.find(source);
    if (it == files_.end() || !dir_exists(parent(target)) || dirs_.count(target)) return -1;
    // Tested before the check for a taken name, so moving a file onto itself succeeds even without
    // replace.
    if (source == target) return 0;
    if (!replace && files_.count(target)) return name_taken;
    std::shared_ptr<file> moved = it->second;
    files_.erase(it);
    auto &slot = files_[target];
    if (slot) --slot->links;
    slot = moved;
    return 0;
}

int MemEnv::rename(const std::string &from, const std::string &to) {
    return move(from, to, true);
}

int MemEnv::rename_noreplace(const std::string &from, const std::string &to) {
    return move(from, to, false);
}

// Compares file objects, not contents: once another file is moved onto the path the answer is 0,
// even with equal bytes. A missing path also gives 0, an unknown handle -1.
int MemEnv::same_file(int h, const std::string &path) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    auto it = files_.find(key(path));
    return it != files_.end() && it->second == hd->f ? 1 : 0;
}

int MemEnv::hold(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    // emplace leaves an existing entry alone, and `at` then shows who has it. Holding again
    // through the same handle succeeds; another handle on the same file gets name_taken.
    auto [at, fresh] = held_.emplace(hd->f.get(), h);
    return fresh || at->second == h ? 0 : name_taken;
}

int MemEnv::unhold(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    if (auto it = held_.find(hd->f.get()); it != held_.end() && it->second == h) held_.erase(it);
    return 0;
}

int MemEnv::hold_dir(const std::string &dir) {
    lock_guard hold(mutex_);
    const std::string k = key(dir);
    if (!dir_exists(k)) return -1;
    for (const auto &d : held_dirs_)
        if (d.second == k) return name_taken;
    const int d = next_handle_++;
    held_dirs_[d] = k;
    return d;
}

void MemEnv::release_dir(int d) {
    lock_guard hold(mutex_);
    held_dirs_.erase(d);
}

int MemEnv::default_mode(int h) {
    lock_guard hold(mutex_);
    handle *hd = find(h);
    if (!hd) return -1;
    hd->f->mode = 0644;
    return 0;
}

int MemEnv::sync_dir(const std::string &dir) {
    lock_guard hold(mutex_);
    return dir_exists(key(dir)) ? 0 : -1;
}

file_status MemEnv::status(const std::string &path, bool) {
    lock_guard hold(mutex_);
    const std::string k = key(path);
    file_status s;
    if (auto it = files_.find(k); it != files_.end()) {
        s.exists = s.regular = true;
        s.size = static_cast<std::int64_t>(it->second->bytes.size());
    } else if (dir_exists(k)) {
        s.exists = s.directory = true;
    }
    return s;
}

bool MemEnv::list_dir(const std::string &dir, std::vector<std::string> &names) {
    lock_guard hold(mutex_);
    const std::string k = key(dir);
    if (!dir_exists(k)) return false;
    auto add_children = [&](const std::string &entry) {
        // Direct children only: for "a", "a/b" adds "b" and "a/b/c" adds nothing. Without a slash,
        // npos + 1 wraps to 0 and the whole name is kept.
        if (entry != k && parent(entry) == k) names.push_back(entry.substr(entry.rfind('/') + 1));
    };
    for (const auto &f : files_)
        add_children(f.first);
    for (const std::string &d : dirs_)
        add_children(d);
    return true;
}

std::string MemEnv::current_dir() {
    return ".";
}

// Files in memory have no links: a file's one spelling.
std::string MemEnv::canonical(const std::string &path) {
    lock_guard hold(mutex_);
    const std::string k = key(path);
    return files_.count(k) ? k : std::string();
}

} // namespace dosio
