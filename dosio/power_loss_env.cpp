/*
 * Forwards calls to the MemEnv while keeping two pictures of it: the present one and the one a
 * restart would find. Names are tracked as two tables of file numbers, names_ and durable_, and
 * each file has its committed bytes plus a list of later writes. commit brings a file's data up to
 * date, sync_dir a directory's names, and power_loss rebuilds the base from the durable side.
 * Calls that change something first ask change(), which counts them and makes the cut. The private
 * helpers expect the mutex to be held.
 */
#include "dosio/power_loss_env.h"

#include <random>

namespace dosio {

namespace {

using lock_guard = std::lock_guard<std::mutex>;

// One spelling per name, as the MemEnv keeps them: "./a//b" is "a/b".
std::string normal(const std::string &path) {
    // Must give the same spelling as MemEnv::key; if the two differed, one file of the base could
    // be adopted under two numbers.
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

void apply(std::string &bytes, std::int64_t off, const std::string &data) {
    // An earlier write may have been lost, so the offset can lie past the end: "xy" at 5 onto
    // "abc" gives "abc", two zero bytes, "xy".
    const std::size_t end = static_cast<std::size_t>(off) + data.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(static_cast<std::size_t>(off), data.size(), data);
}

} // namespace

void PowerLossEnv::cut_at(int n) {
    lock_guard hold(mutex_);
    // Relative to the calls already counted: after 4 changes, cut_at(1) sets 5, the next one.
    cut_at_ = changes_ + n;
}

bool PowerLossEnv::cut() const {
    lock_guard hold(mutex_);
    return cut_;
}

int PowerLossEnv::changes() const {
    lock_guard hold(mutex_);
    return changes_;
}

bool PowerLossEnv::change() {
    if (cut_) return false;
    // The call that reaches the cut is counted but refused, so it does not get to base_; later
    // ones are refused uncounted. A call that then fails in base_ has still been counted.
    if (++changes_ == cut_at_) cut_ = true;
    return !cut_;
}

std::string PowerLossEnv::dir_of(const std::string &path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return "";
    return cut == 0 ? "/" : path.substr(0, cut);
}

int PowerLossEnv::known(const std::string &path) {
    const std::string k = normal(path);
    if (auto it = names_.find(k); it != names_.end()) return it->second;
    std::string bytes;
    if (!base_.contents(k, bytes)) return -1;
    const int id = next_file_++;
    files_[id].durable = bytes;
    // A file the tables do not know is taken as already on the device, name and bytes. Callers do
    // this before they change it, or the changed state would pass for the durable one.
    names_[k] = durable_[k] = id;
    return id;
}

std::string PowerLossEnv::current(int h) {
    const std::int64_t n = base_.size(h);
    std::string bytes(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) base_.pread(h, bytes.data(), bytes.size(), 0);
    return bytes;
}

void PowerLossEnv::record(int h, std::int64_t off, const void *buf, long n) {
    auto it = handles_.find(h);
    if (it == handles_.end() || n <= 0) return;
    // The bytes are copied because the buffer is the caller's. n is what the base really wrote, so
    // a failed write leaves nothing to replay.
    files_[it->second.file].unsynced.push_back(
        {off, std::string(static_cast<const char *>(buf), static_cast<std::size_t>(n)), false});
}

int PowerLossEnv::open(const std::string &path, open_for how) {
    lock_guard hold(mutex_);
    if (!on()) return -1;
    const int id = known(path);
    const int h = base_.open(path, how);
    if (h >= 0) handles_[h] = {id};
    return h;
}

int PowerLossEnv::create(const std::string &path, create_how how) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    // Has to come before the base's create, which clears an existing file and with it the bytes to
    // adopt.
    const int before = known(path);
    const int h = base_.create(path, how);
    if (h < 0) return h;
    int id = before;
    if (id >= 0) {
        files_[id].unsynced.push_back({0, {}, true});
    } else {
        // A new file starts with empty durable data and a name in names_ alone, so the name is
        // lost in a power loss unless its directory is synced first.
        id = next_file_++;
        files_[id];
        names_[normal(path)] = id;
    }
    handles_[h] = {id};
    return h;
}

int PowerLossEnv::close(int h) {
    lock_guard hold(mutex_);
    handles_.erase(h);
    return on() ? base_.close(h) : -1;
}

long PowerLossEnv::read(int h, void *buf, std::size_t n) {
    lock_guard hold(mutex_);
    if (!on()) return -1;
    const long got = base_.read(h, buf, n);
    // Follows the base's own position, which write needs as the offset to record.
    if (got > 0) handles_[h].pos += got;
    return got;
}

long PowerLossEnv::write(int h, const void *buf, std::size_t n) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    const std::int64_t at = handles_[h].pos;
    const long put = base_.write(h, buf, n);
    record(h, at, buf, put);
    if (put > 0) handles_[h].pos += put;
    return put;
}

long PowerLossEnv::pread(int h, void *buf, std::size_t n, std::int64_t off) {
    lock_guard hold(mutex_);
    return on() ? base_.pread(h, buf, n, off) : -1;
}

long PowerLossEnv::pwrite(int h, const void *buf, std::size_t n, std::int64_t off) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    const long put = base_.pwrite(h, buf, n, off);
    record(h, off, buf, put);
    return put;
}

std::int64_t PowerLossEnv::seek(int h, std::int64_t off) {
    lock_guard hold(mutex_);
    if (!on()) return -1;
    const std::int64_t at = base_.seek(h, off);
    if (at >= 0) handles_[h].pos = at;
    return at;
}

std::int64_t PowerLossEnv::size(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.size(h) : -1;
}

int PowerLossEnv::commit(int h) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    const int rc = base_.commit(h);
    if (auto it = handles_.find(h); rc == 0 && it != handles_.end()) {
        file &f = files_[it->second.file];
        // Reads back the whole file, so writes made through other handles on it are committed too.
        f.durable = current(h);
        f.unsynced.clear();
    }
    return rc;
}

int PowerLossEnv::lock(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.lock(h) : -1;
}

int PowerLossEnv::unlock(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.unlock(h) : -1;
}

std::string PowerLossEnv::opened_path(int h) {
    lock_guard hold(mutex_);
    return base_.opened_path(h);
}

std::int64_t PowerLossEnv::link_count(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.link_count(h) : -1;
}

int PowerLossEnv::copy_attributes(int from, int to) {
    lock_guard hold(mutex_);
    return change() ? base_.copy_attributes(from, to) : -1;
}

int PowerLossEnv::remove(const std::string &path) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    // Adopts the name while its bytes can still be read. The removal then clears names_ alone, so
    // the file comes back after a power loss unless the directory was synced.
    known(path);
    const int rc = base_.remove(path);
    if (rc == 0) names_.erase(normal(path));
    return rc;
}

int PowerLossEnv::move(const std::string &from, const std::string &to, bool replace) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    const int id = known(from);
    // The file about to be replaced is adopted too, since its old name and data may be what the
    // restart finds.
    known(to);
    const int rc = replace ? base_.rename(from, to) : base_.rename_noreplace(from, to);
    if (rc == 0 && normal(from) != normal(to)) {
        names_.erase(normal(from));
        names_[normal(to)] = id;
    }
    return rc;
}

int PowerLossEnv::rename(const std::string &from, const std::string &to) {
    return move(from, to, true);
}

int PowerLossEnv::rename_noreplace(const std::string &from, const std::string &to) {
    return move(from, to, false);
}

// Holds and the mapping change nothing on the device.
int PowerLossEnv::same_file(int h, const std::string &path) {
    lock_guard hold(mutex_);
    return on() ? base_.same_file(h, path) : -1;
}

int PowerLossEnv::hold(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.hold(h) : -1;
}

int PowerLossEnv::unhold(int h) {
    lock_guard hold(mutex_);
    return on() ? base_.unhold(h) : -1;
}

int PowerLossEnv::hold_dir(const std::string &dir) {
    lock_guard hold(mutex_);
    return on() ? base_.hold_dir(dir) : -1;
}

void PowerLossEnv::release_dir(int d) {
    lock_guard hold(mutex_);
    // Passed on even after the cut: power_loss closes handles but not directory holds, so a
    // refused release would leave the directory taken after the restart.
    base_.release_dir(d);
}

void PowerLossEnv::keep(const std::string &path) {
    lock_guard hold(mutex_);
    base_.keep(path);
}

int PowerLossEnv::default_mode(int h) {
    lock_guard hold(mutex_);
    return change() ? base_.default_mode(h) : -1;
}

void PowerLossEnv::map(int h) {
    lock_guard hold(mutex_);
    base_.map(h);
}

int PowerLossEnv::sync_dir(const std::string &dir) {
    lock_guard hold(mutex_);
    if (!change()) return -1;
    const int rc = base_.sync_dir(dir);
    if (rc != 0) return rc;
    const std::string d = normal(dir);
    // Drops the directory's durable names, then copies the present ones, direct children only.
    // After a move from a/x to b/x, syncing just b leaves the file durable under both names;
    // syncing just a leaves it under neither.
    for (auto it = durable_.begin(); it != durable_.end();)
        it = dir_of(it->first) == d ? durable_.erase(it) : std::next(it);
    for (const auto &[name, id] : names_)
        if (dir_of(name) == d) durable_[name] = id;
    return 0;
}

file_status PowerLossEnv::status(const std::string &path, bool follow) {
    lock_guard hold(mutex_);
    return on() ? base_.status(path, follow) : file_status{};
}

bool PowerLossEnv::list_dir(const std::string &dir, std::vector<std::string> &names) {
    lock_guard hold(mutex_);
    return on() && base_.list_dir(dir, names);
}

std::string PowerLossEnv::current_dir() {
    lock_guard hold(mutex_);
    return base_.current_dir();
}

std::string PowerLossEnv::canonical(const std::string &path) {
    lock_guard hold(mutex_);
    return on() ? base_.canonical(path) : std::string();
}

void PowerLossEnv::power_loss(std::uint32_t seed) {
    lock_guard hold(mutex_);
    for (const auto &h : handles_)
        base_.close(h.first);
    handles_.clear();
    for (const auto &[name, id] : names_)
        base_.remove(name);
    // What each file holds after the restart, once for all its names.
    std::mt19937 random(seed);
    // files_ is ordered and the generator's sequence is fixed by the seed, so the same calls and
    // seed give the same result.
    for (auto &[id, f] : files_) {
        if (seed != 0)
            for (const pending &p : f.unsynced) {
                // Each change is kept or lost on its own. With "old!" committed, then a truncation
                // and "new" written at 0, losing just the truncation gives "new!", and losing just
                // the write gives an empty file.
                if (random() % 2 == 0) continue;
                if (p.truncates)
                    f.durable.clear();
                else
                    apply(f.durable, p.off, p.bytes);
            }
        f.unsynced.clear();
    }
    for (const auto &[name, id] : durable_)
        base_.put(name, files_[id].durable);
    names_ = durable_;
    cut_ = false;
    cut_at_ = 0;
}

} // namespace dosio
