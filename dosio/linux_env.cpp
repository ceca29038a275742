// The real file system behind dosio's services.
#include "dosio/dosio.h"
#include "dosio/env.h"
#include "dosio/mapping.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace dosio {

namespace {

// ---- work files ---------------------------------------------------------------------------

// Fixed storage so that a signal handler can unlink without allocating or locking; threads
// that make and remove work files take work_mutex among themselves.
constexpr int work_slots = 16;
char work_names[work_slots][PATH_MAX];
std::atomic<bool> work_live[work_slots];
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");
std::mutex work_mutex;
bool work_cleanup_armed;

void forget_work_file(const std::string &path) {
    std::lock_guard<std::mutex> hold(work_mutex);
    for (int i = 0; i < work_slots; ++i)
        if (work_live[i] && path == work_names[i]) work_live[i] = false;
}

// The signals that end a program while it may hold work files. Each handler removes them and
// then lets the signal do what it did before (a program's own handler, such as the terminal's,
// or the default ending); a signal the program ignores stays ignored.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before_work[NSIG];

void remove_work_and_go_on(int sig) {
    remove_temp_files();
    sigaction(sig, &before_work[sig], nullptr);
    raise(sig); // delivered with the earlier action once this handler returns
}

// Called with work_mutex held, on the first registration.
void arm_work_cleanup() {
    if (work_cleanup_armed) return;
    work_cleanup_armed = true;
    std::atexit(remove_temp_files);
    for (int sig : ending_signals) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        before_work[sig] = now;
        struct sigaction mine {};
        mine.sa_handler = remove_work_and_go_on;
        sigemptyset(&mine.sa_mask);
        sigaction(sig, &mine, nullptr);
    }
}

// ---- opening ------------------------------------------------------------------------------

// Opens without waiting, as a FIFO would hold the open (or the first read) until someone
// writes, and keeps the handle only for a regular file: a FIFO or a device never ends, so no
// program could work on it. The handle then blocks as usual.
int open_regular(const std::string &path, int flags, mode_t mode = 0) {
    int h = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (h < 0) return -1;
    // The reason for a file that is no regular file: a directory is one, the others (a FIFO, a
    // socket, a device) cannot be positioned in.
    struct stat st;
    int why = 0;
    if (::fstat(h, &st) != 0)
        why = errno;
    else if (S_ISDIR(st.st_mode))
        why = EISDIR;
    else if (!S_ISREG(st.st_mode))
        why = ESPIPE;
    else if (::fcntl(h, F_SETFL, 0) != 0)
        why = errno;
    if (why == 0) return h;
    ::close(h);
    errno = why;
    return -1;
}

// Writes all of `n` bytes unless the device takes fewer; the count stored.
long write_all(int h, const char *p, std::size_t n, std::int64_t off, bool positioned) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = positioned ? ::pwrite(h, p + done, n - done, off + done)
                                 : ::write(h, p + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return done > 0 ? static_cast<long>(done) : -1;
        if (put == 0) break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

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
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
        return -1;
    }
    return 0;
}

// A transfer the mapping served; pages the file no longer holds are an I/O error.
long served(mapping::outcome m, std::size_t n) {
    if (m.ok) return static_cast<long>(n);
    errno = EIO;
    return -1;
}

// flock, apart from the writers' byte locks: 0, name_taken when another holds it, -1.
int set_hold(int h, int how) {
    while (::flock(h, how) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return name_taken;
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
        return -1;
    }
    return 0;
}

// The umask, read without changing it (umask() would, for every thread at once).
mode_t process_umask() {
    FILE *status = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!status) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            break;
        }
    std::fclose(status);
    return mask;
}

class LinuxEnv : public Env {
  public:
    int open(const std::string &path, open_for how) override {
        int h = open_regular(path, how == open_for::read_write ? O_RDWR : O_RDONLY);
        if (h < 0) return -1;
        mapping::attach(h, how == open_for::read_write);
        return remember(h, path);
    }

    int create(const std::string &path, create_how how) override {
        if (how == create_how::truncate) {
            // Never through a link: a link planted under a work file's name must not let a
            // create truncate the file it points to.
            int h = open_regular(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
            return h < 0 ? -1 : remember(h, path);
        }
        if (how == create_how::work_file && path.size() >= PATH_MAX) return -1;
        std::unique_lock<std::mutex> slots(work_mutex, std::defer_lock);
        int slot = 0;
        if (how == create_how::work_file) {
            slots.lock();
            while (slot < work_slots && work_live[slot])
                ++slot;
            if (slot == work_slots) return -1;
        }
        // A signal between the file's making and its registration would leave it behind, as the
        // exit cleanup would not know it: signals wait until it is registered.
        sigset_t all, before;
        sigfillset(&all);
        if (how == create_how::work_file) pthread_sigmask(SIG_BLOCK, &all, &before);
        int h = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int open_errno = errno;
        if (how == create_how::work_file) {
            if (h >= 0) {
                std::memcpy(work_names[slot], path.c_str(), path.size() + 1);
                work_live[slot] = true;
            }
            if (h >= 0) arm_work_cleanup();
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        errno = open_errno;
        if (h < 0) return open_errno == EEXIST ? name_taken : -1;
        return remember(h, path);
    }

    int close(int h) override {
        mapping::detach(h);
        forget(h);
        return ::close(h) == 0 ? 0 : -1;
    }

    long read(int h, void *buf, std::size_t n) override {
        ssize_t got;
        do
            got = ::read(h, buf, n);
        while (got < 0 && errno == EINTR);
        return got < 0 ? -1 : static_cast<long>(got);
    }

    long write(int h, const void *buf, std::size_t n) override {
        return write_all(h, static_cast<const char *>(buf), n, 0, false);
    }

    long pread(int h, void *buf, std::size_t n, std::int64_t off) override {
        if (mapping::outcome m = mapping::read(h, buf, n, off); m.served)
            return served(m, n);
        ssize_t got;
        do
            got = ::pread(h, buf, n, off);
        while (got < 0 && errno == EINTR);
        return got < 0 ? -1 : static_cast<long>(got);
    }

    long pwrite(int h, const void *buf, std::size_t n, std::int64_t off) override {
        if (mapping::outcome m = mapping::write(h, buf, n, off); m.served)
            return served(m, n);
        return write_all(h, static_cast<const char *>(buf), n, off, true);
    }

    std::int64_t seek(int h, std::int64_t off) override {
        off_t at = ::lseek(h, static_cast<off_t>(off), SEEK_SET);
        return at < 0 ? -1 : static_cast<std::int64_t>(at);
    }

    std::int64_t size(int h) override {
        struct stat st;
        return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    }

    int commit(int h) override { return mapping::sync(h) && ::fsync(h) == 0 ? 0 : -1; }

    // The room is taken at once, so that no later store into it meets a full disk; it reads
    // back as zeros. Where the file system cannot, the zeros are written.
    int append_zeros(int h, std::int64_t from, std::int64_t n) override {
        if (n <= 0) return 0;
        int rc;
        do
            rc = ::fallocate(h, 0, static_cast<off_t>(from), static_cast<off_t>(n));
        while (rc != 0 && errno == EINTR);
        if (rc == 0) return 0;
        if (errno != EOPNOTSUPP) return -1;
        return Env::append_zeros(h, from, n);
    }

    int lock(int h) override { return set_lock(h, F_WRLCK); }
    int lock_shared(int h) override { return set_lock(h, F_RDLCK); }
    int unlock(int h) override { return set_lock(h, F_UNLCK); }

    std::string opened_path(int h) override {
        std::shared_lock<std::shared_mutex> hold(handles_mutex_);
        auto it = paths_.find(h);
        return it == paths_.end() ? std::string() : it->second;
    }

    std::int64_t link_count(int h) override {
        struct stat st;
        return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_nlink) : -1;
    }

    int copy_attributes(int from, int to) override {
        struct stat st;
        if (::fstat(from, &st) != 0) return -1;
        // Only a privileged process may give a file away: elsewhere it stays the caller's, but
        // it may still take the file's group when the caller belongs to it.
        if (::fchown(to, st.st_uid, st.st_gid) != 0) {
            if (errno != EPERM) return -1;
            if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) return -1;
        }
        return ::fchmod(to, st.st_mode & 07777) == 0 ? 0 : -1;
    }

    int remove(const std::string &path) override {
        if (::unlink(path.c_str()) != 0) return -1;
        forget_work_file(path);
        return 0;
    }

    int rename(const std::string &from, const std::string &to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return -1;
        forget_work_file(from);
        return 0;
    }

    int rename_noreplace(const std::string &from, const std::string &to) override {
        int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a second name, which link refuses to put over a
            // file, and the work name removed.
            rc = ::link(from.c_str(), to.c_str());
            if (rc == 0) ::unlink(from.c_str());
        }
        if (rc != 0) return errno == EEXIST ? name_taken : -1;
        forget_work_file(from);
        return 0;
    }

    int same_file(int h, const std::string &path) override {
        struct stat open_one, named;
        if (::fstat(h, &open_one) != 0) return -1;
        if (::lstat(path.c_str(), &named) != 0) return 0;
        return open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino ? 1 : 0;
    }

    int hold(int h) override { return set_hold(h, LOCK_EX | LOCK_NB); }
    int unhold(int h) override { return set_hold(h, LOCK_UN); }

    int hold_dir(const std::string &dir) override {
        int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) return -1;
        const int rc = set_hold(d, LOCK_EX | LOCK_NB);
        if (rc != 0) {
            const int why = errno;
            ::close(d);
            errno = why;
            return rc;
        }
        return d;
    }

    void release_dir(int d) override { ::close(d); }

    void keep(const std::string &path) override { forget_work_file(path); }

    int default_mode(int h) override {
        return ::fchmod(h, 0666 & ~process_umask()) == 0 ? 0 : -1;
    }

    void map(int h) override { mapping::attach(h, true); }

    int sync_dir(const std::string &dir) override {
        int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) return -1;
        int synced = ::fsync(d);
        int why = errno;
        ::close(d);
        // EINVAL: the file system has nothing to sync for a directory.
        return synced == 0 || why == EINVAL ? 0 : -1;
    }

    file_status status(const std::string &path, bool follow) override {
        struct stat st;
        file_status s;
        if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return s;
        s.exists = true;
        s.regular = S_ISREG(st.st_mode);
        s.directory = S_ISDIR(st.st_mode);
        s.size = static_cast<std::int64_t>(st.st_size);
        return s;
    }

    bool list_dir(const std::string &dir, std::vector<std::string> &names) override {
        DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) return false;
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
        return true;
    }

    std::string current_dir() override {
        char buf[PATH_MAX];
        return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
    }

    std::string canonical(const std::string &path) override {
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::canonical(path, ec);
        return ec ? std::string() : p.string();
    }

  private:
    int remember(int h, const std::string &path) {
        std::unique_lock<std::shared_mutex> hold(handles_mutex_);
        paths_[h] = path;
        return h;
    }

    void forget(int h) {
        std::unique_lock<std::shared_mutex> hold(handles_mutex_);
        paths_.erase(h);
    }

    std::shared_mutex handles_mutex_;
    std::unordered_map<int, std::string> paths_;
};

} // namespace

Env &linux_env() {
    static LinuxEnv the_env;
    return the_env;
}

mapped_view view_of(int h) {
    return &env() == &linux_env() ? mapping::view(h) : mapped_view{};
}

void remove_temp_files() {
    for (int i = 0; i < work_slots; ++i) {
        if (!work_live[i]) continue;
        ::unlink(work_names[i]);
        work_live[i] = false;
    }
}

} // namespace dosio
