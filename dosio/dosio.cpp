#include "dosio/dosio.h"

#include "dosio/mapping.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace dosio {

namespace {

// ---- fault switch -------------------------------------------------------------------------

// Several threads may work through dosio at once, each on its own handles: the countdowns are
// shared under one mutex, and an atomic flag keeps the unarmed case (every call a user makes)
// free of it.
constexpr int op_count = static_cast<int>(op::lock) + 1;
std::mutex fault_mutex;
std::atomic<bool> faults_armed{false};
std::once_flag env_once;
int fail_countdown[op_count];
bool fail_onward[op_count]; // once due, the fault stays until cleared
int short_countdown;
thread_local op last_failed_op = op::open;

const char *const op_names[op_count] = {"open",   "create", "read",   "write", "seek",  "close",
                                        "commit", "remove", "rename", "alloc", "find", "lock"};

// Called with fault_mutex held, after any change of the countdowns.
void note_armed() {
    bool any = short_countdown > 0;
    for (int o = 0; o < op_count; ++o)
        any = any || fail_countdown[o] > 0;
    faults_armed.store(any, std::memory_order_release);
}

void read_env_faults() {
    const char *armed = std::getenv("DOSIO_FAULTS");
    if (!armed) return;
    std::lock_guard<std::mutex> hold(fault_mutex);
    std::string all(armed);
    std::size_t pos = 0;
    while (pos <= all.size()) {
        std::size_t end = all.find(',', pos);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(pos, end - pos);
        pos = end + 1;
        std::size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        std::string name = item.substr(0, colon);
        std::string rest = item.substr(colon + 1);
        bool shorten = false;
        bool onward = !rest.empty() && rest.back() == '+';
        if (onward) rest.pop_back();
        std::size_t colon2 = rest.find(':');
        if (colon2 != std::string::npos) {
            shorten = rest.substr(colon2 + 1) == "short";
            if (!shorten) continue;
            rest = rest.substr(0, colon2);
        }
        char *stop = nullptr;
        long n = std::strtol(rest.c_str(), &stop, 10);
        if (rest.empty() || *stop != '\0' || n < 1 || n > INT_MAX) continue;
        for (int o = 0; o < op_count; ++o) {
            if (name != op_names[o]) continue;
            if (shorten) {
                if (static_cast<op>(o) == op::write) short_countdown = static_cast<int>(n);
            } else {
                fail_countdown[o] = static_cast<int>(n);
                fail_onward[o] = onward;
            }
        }
    }
    note_armed();
}

void ensure_env_read() {
    std::call_once(env_once, read_env_faults);
}

// Counts one call of `o`; true when this call must fail.
bool faulted(op o) {
    ensure_env_read();
    if (!faults_armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(fault_mutex);
    int &left = fail_countdown[static_cast<int>(o)];
    if (left > 0 && --left == 0) {
        if (fail_onward[static_cast<int>(o)]) left = 1;
        note_armed();
        last_failed_op = o;
        return true;
    }
    return false;
}

bool short_write_due() {
    ensure_env_read();
    if (!faults_armed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(fault_mutex);
    bool due = short_countdown > 0 && --short_countdown == 0;
    note_armed();
    return due;
}

long failure(op o) {
    last_failed_op = o;
    return -1;
}

// ---- handle table -------------------------------------------------------------------------

// What dosio knows of each handle it opened. Each handle is used by one thread at a time, but
// handles are opened and closed in several threads at once.
struct handle_info {
    std::string path; // as opened, after DOS-name resolution
};
std::shared_mutex handles_mutex;
std::unordered_map<int, handle_info> handles;

int remember(int h, std::string path) {
    std::unique_lock<std::shared_mutex> hold(handles_mutex);
    handles[h] = handle_info{std::move(path)};
    return h;
}

void forget(int h) {
    std::unique_lock<std::shared_mutex> hold(handles_mutex);
    handles.erase(h);
}

// ---- DOS names ----------------------------------------------------------------------------

bool path_exists(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` that matches `name` without regard to case: the first in sorted order.
bool match_in_dir(const std::string &dir, const std::string &name, std::string &found) {
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (dirent *e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    ::closedir(d);
    return any;
}

// ---- temporary files ----------------------------------------------------------------------

// Fixed storage so that a signal handler can unlink without allocating or locking; threads
// that make and remove work files take temp_mutex among themselves.
constexpr int temp_slots = 16;
char temp_names[temp_slots][PATH_MAX];
std::atomic<bool> temp_live[temp_slots];
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");
std::mutex temp_mutex;
bool temp_atexit_done;

void forget_temp(const std::string &path) {
    std::lock_guard<std::mutex> hold(temp_mutex);
    for (int i = 0; i < temp_slots; ++i)
        if (temp_live[i] && path == temp_names[i]) temp_live[i] = false;
}

bool is_dir(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- directory search ---------------------------------------------------------------------

struct search_state {
    std::vector<find_data> hits;
    std::size_t next = 0;
};

bool wild_match(const char *pat, const char *name) {
    if (*pat == '\0') return *name == '\0';
    if (*pat == '*') {
        for (const char *n = name;; ++n) {
            if (wild_match(pat + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pat != '?' && std::tolower(static_cast<unsigned char>(*pat)) !=
                           std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return wild_match(pat + 1, name + 1);
}

constexpr unsigned attr_hidden = 0x02;
constexpr unsigned attr_directory = 0x10;

int deliver(find_data &fb) {
    auto *s = static_cast<search_state *>(fb.state);
    if (!s || s->next >= s->hits.size()) {
        find_close(fb);
        return -1;
    }
    const find_data &hit = s->hits[s->next++];
    fb.name = hit.name;
    fb.size = hit.size;
    return 0;
}

} // namespace

std::string resolve(const char *dosname) {
    std::string name(dosname ? dosname : "");
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        name.erase(0, 2);
        if (name.empty()) return ".";
    }
    if (name.empty() || path_exists(name)) return name;

    std::string out;
    std::size_t pos = 0;
    if (name[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool searching = true; // false once a component matched nothing: the rest stays as typed
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string comp = name.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty()) {
            if (end == name.size() && !out.empty() && out.back() != '/') out += '/';
            continue;
        }
        std::string candidate = out + comp;
        if (searching && comp != "." && comp != ".." && !path_exists(candidate)) {
            std::string found;
            if (match_in_dir(out, comp, found))
                candidate = out + found;
            else
                searching = false;
        }
        out = candidate;
        if (end < name.size()) out += '/';
    }
    return out;
}

namespace {

// Opens without waiting, as a FIFO would hold the open (or the first read) until someone
// writes, and keeps the handle only for a regular file: a FIFO or a device never ends, so no
// program could work on it. The handle then blocks as usual.
int open_regular(const std::string &path, int flags, mode_t mode = 0) {
    int h = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (h < 0) return -1;
    struct stat st;
    if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(h, F_SETFL, 0) != 0) {
        ::close(h);
        return -1;
    }
    return h;
}

} // namespace

int open_shared(const char *name) {
    if (faulted(op::open)) return -1;
    std::string path = resolve(name);
    int h = open_regular(path, O_RDWR);
    if (h < 0) return static_cast<int>(failure(op::open));
    mapping::attach(h);
    return remember(h, std::move(path));
}

int open_readonly(const char *name) {
    if (faulted(op::open)) return -1;
    std::string path = resolve(name);
    int h = open_regular(path, O_RDONLY);
    return h < 0 ? static_cast<int>(failure(op::open)) : remember(h, std::move(path));
}

int create(const char *name) {
    if (faulted(op::create)) return -1;
    std::string path = resolve(name);
    // Never through a link: a link planted under a work file's name must not let a create
    // truncate the file it points to.
    int h = open_regular(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    return h < 0 ? static_cast<int>(failure(op::create)) : remember(h, std::move(path));
}

int create_exclusive(const char *name) {
    if (faulted(op::create)) return -1;
    std::string path = resolve(name);
    int h = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return h < 0 ? static_cast<int>(failure(op::create)) : remember(h, std::move(path));
}

int close(int h) {
    mapping::detach(h);
    forget(h);
    if (faulted(op::close)) {
        ::close(h); // the handle is gone either way, as after a failed DOS close
        return -1;
    }
    return ::close(h) == 0 ? 0 : static_cast<int>(failure(op::close));
}

long read(int h, void *buf, std::size_t n) {
    if (faulted(op::read)) return -1;
    ssize_t got;
    do
        got = ::read(h, buf, n);
    while (got < 0 && errno == EINTR);
    return got < 0 ? failure(op::read) : static_cast<long>(got);
}

namespace {

// Writes all of `n` bytes unless the device takes fewer; the count stored.
long write_all(int h, const char *p, std::size_t n, std::int64_t off, bool positioned) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = positioned ? ::pwrite(h, p + done, n - done, off + done)
                                 : ::write(h, p + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return done > 0 ? static_cast<long>(done) : failure(op::write);
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

} // namespace

long write(int h, const void *buf, std::size_t n) {
    if (faulted(op::write)) return -1;
    if (short_write_due()) n /= 2;
    return write_all(h, static_cast<const char *>(buf), n, 0, false);
}

long pread(int h, void *buf, std::size_t n, std::int64_t off) {
    if (faulted(op::seek) || faulted(op::read)) return -1;
    if (off < 0) return failure(op::seek);
    if (mapping::outcome m = mapping::read(h, buf, n, off); m.served)
        return m.ok ? static_cast<long>(n) : failure(op::read);
    ssize_t got;
    do
        got = ::pread(h, buf, n, off);
    while (got < 0 && errno == EINTR);
    return got < 0 ? failure(op::read) : static_cast<long>(got);
}

long pwrite(int h, const void *buf, std::size_t n, std::int64_t off) {
    if (faulted(op::seek) || faulted(op::write)) return -1;
    if (off < 0) return failure(op::seek);
    if (short_write_due()) n /= 2;
    if (mapping::outcome m = mapping::write(h, buf, n, off); m.served)
        return m.ok ? static_cast<long>(n) : failure(op::write);
    return write_all(h, static_cast<const char *>(buf), n, off, true);
}

std::int64_t seek(int h, std::int64_t off) {
    if (faulted(op::seek)) return -1;
    if (off < 0) return failure(op::seek);
    off_t at = ::lseek(h, static_cast<off_t>(off), SEEK_SET);
    return at < 0 ? failure(op::seek) : static_cast<std::int64_t>(at);
}

std::int64_t size(int h) {
    struct stat st;
    return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

int commit(int h) {
    if (faulted(op::commit)) return -1;
    return mapping::sync(h) && ::fsync(h) == 0 ? 0 : static_cast<int>(failure(op::commit));
}

namespace {

// The one byte that writers lock. Any fixed range serves, as every writer uses the same one.
constexpr off_t lock_byte = 0;

int set_lock(int h, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = lock_byte;
    range.l_len = 1;
    while (::fcntl(h, F_OFD_SETLKW, &range) != 0) {
        if (errno == EINTR) continue;
        // File systems (or kernels) that keep no such locks: work goes on unlocked.
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            return 0;
        return static_cast<int>(failure(op::lock));
    }
    return 0;
}

} // namespace

int lock(int h) {
    if (faulted(op::lock)) return -1;
    return set_lock(h, F_WRLCK);
}

int unlock(int h) {
    return set_lock(h, F_UNLCK);
}

int sync_dir(const char *path) {
    if (faulted(op::commit)) return -1;
    std::string dir = std::filesystem::path(resolve(path)).parent_path().string();
    int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return static_cast<int>(failure(op::commit));
    int synced = ::fsync(d);
    int why = errno;
    ::close(d);
    // EINVAL: the file system has nothing to sync for a directory.
    return synced == 0 || why == EINVAL ? 0 : static_cast<int>(failure(op::commit));
}

std::string opened_path(int h) {
    std::shared_lock<std::shared_mutex> hold(handles_mutex);
    auto it = handles.find(h);
    return it == handles.end() ? std::string() : it->second.path;
}

std::int64_t link_count(int h) {
    struct stat st;
    return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_nlink) : -1;
}

int copy_attributes(int from, int to) {
    struct stat st;
    if (::fstat(from, &st) != 0) return -1;
    // Only a privileged process may give a file away: elsewhere it stays the caller's.
    if (::fchown(to, st.st_uid, st.st_gid) != 0 && errno != EPERM) return -1;
    return ::fchmod(to, st.st_mode & 07777) == 0 ? 0 : -1;
}

int remove(const char *name) {
    if (faulted(op::remove)) return -1;
    std::string path = resolve(name);
    if (::unlink(path.c_str()) != 0) return static_cast<int>(failure(op::remove));
    forget_temp(path);
    return 0;
}

int rename(const char *from, const char *to) {
    if (faulted(op::rename)) return -1;
    std::string src = resolve(from);
    if (::rename(src.c_str(), resolve(to).c_str()) != 0)
        return static_cast<int>(failure(op::rename));
    forget_temp(src);
    return 0;
}

bool exists(const char *name) {
    struct stat st;
    std::string path = resolve(name);
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

int find_first(const char *pattern, unsigned attrib, find_data &fb) {
    find_close(fb);
    if (faulted(op::find)) return -1;
    std::string pat(pattern ? pattern : "");
    std::replace(pat.begin(), pat.end(), '\\', '/');
    if (pat.size() >= 2 && pat[1] == ':' && std::isalpha(static_cast<unsigned char>(pat[0])))
        pat.erase(0, 2);
    std::size_t cut = pat.rfind('/');
    std::string dir = cut == std::string::npos ? std::string(".") : pat.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pat : pat.substr(cut + 1);
    if (mask == "*.*") mask = "*";
    dir = resolve(dir.c_str());

    DIR *d = ::opendir(dir.c_str());
    if (!d) return static_cast<int>(failure(op::find));
    auto *s = new search_state;
    while (dirent *e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (entry[0] == '.' && !(attrib & attr_hidden)) continue;
        if (!wild_match(mask.c_str(), entry.c_str())) continue;
        struct stat st;
        std::string full = dir + (dir.back() == '/' ? "" : "/") + entry;
        if (::stat(full.c_str(), &st) != 0) continue;
        bool wanted = S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (attrib & attr_directory));
        if (!wanted) continue;
        find_data hit;
        hit.name = entry;
        hit.size = static_cast<std::int64_t>(st.st_size);
        s->hits.push_back(hit);
    }
    ::closedir(d);
    std::sort(s->hits.begin(), s->hits.end(),
              [](const find_data &a, const find_data &b) { return a.name < b.name; });
    fb.state = s;
    return deliver(fb);
}

int find_next(find_data &fb) {
    if (!fb.state) return -1;
    if (faulted(op::find)) {
        find_close(fb);
        return -1;
    }
    return deliver(fb);
}

void find_close(find_data &fb) {
    delete static_cast<search_state *>(fb.state);
    fb.state = nullptr;
}

int create_temp(const char *prefix, std::string &name) {
    std::vector<std::string> dirs;
    if (const char *tmp = std::getenv("TMP"); tmp && *tmp) dirs.push_back(resolve(tmp));
    const char *tmpdir = std::getenv("TMPDIR");
    dirs.push_back(tmpdir && *tmpdir ? tmpdir : "/tmp");
    dirs.push_back(".");
    std::string dir;
    for (const std::string &d : dirs)
        if (is_dir(d)) {
            dir = d;
            break;
        }
    if (dir.empty()) return -1;
    if (dir.back() != '/') dir += '/';

    std::lock_guard<std::mutex> hold(temp_mutex);
    int slot = 0;
    while (slot < temp_slots && temp_live[slot])
        ++slot;
    if (slot == temp_slots) return -1;

    for (int n = 0; n < 100000; ++n) {
        std::string path = dir + (prefix ? prefix : "") + std::to_string(n) + ".$$$";
        if (path.size() >= PATH_MAX) return -1;
        if (faulted(op::create)) return -1;
        // Signals wait until the new file is registered, or one coming in between would leave
        // the file behind.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        int h = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int open_errno = errno;
        if (h >= 0) {
            std::memcpy(temp_names[slot], path.c_str(), path.size() + 1);
            temp_live[slot] = true;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = open_errno;
        if (h < 0 && errno == EEXIST) continue;
        if (h < 0) return static_cast<int>(failure(op::create));
        if (!temp_atexit_done) {
            temp_atexit_done = true;
            std::atexit(remove_temp_files);
        }
        name = path;
        return remember(h, std::move(path));
    }
    return -1;
}

void ignore_size_limit_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void remove_temp_files() {
    for (int i = 0; i < temp_slots; ++i) {
        if (!temp_live[i]) continue;
        ::unlink(temp_names[i]);
        temp_live[i] = false;
    }
}

namespace {

void arm(op o, int n, bool onward) {
    ensure_env_read();
    std::lock_guard<std::mutex> hold(fault_mutex);
    fail_countdown[static_cast<int>(o)] = n;
    fail_onward[static_cast<int>(o)] = onward;
    note_armed();
}

} // namespace

void fail_nth(op o, int n) {
    arm(o, n, false);
}

void fail_from(op o, int n) {
    arm(o, n, true);
}

void short_write_nth(int n) {
    ensure_env_read();
    std::lock_guard<std::mutex> hold(fault_mutex);
    short_countdown = n;
    note_armed();
}

void clear_faults() {
    std::call_once(env_once, [] {}); // what the environment armed is cleared as well
    std::lock_guard<std::mutex> hold(fault_mutex);
    std::fill(std::begin(fail_countdown), std::end(fail_countdown), 0);
    std::fill(std::begin(fail_onward), std::end(fail_onward), false);
    short_countdown = 0;
    note_armed();
}

bool alloc_fails() {
    return faulted(op::alloc);
}

bool fault_due(op o) {
    return faulted(o);
}

op last_failure() {
    return last_failed_op;
}

} // namespace dosio
