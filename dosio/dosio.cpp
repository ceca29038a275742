// dosio's services: DOS names, directory search and work files over the Env in use, each call
// through the process's fault switch.
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "dosio/mapped.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <vector>

namespace dosio {

namespace {

// Null stands for linux_env(), which env() then supplies, so services work before set_env() was
// ever called.
std::atomic<Env *> base_env{nullptr};

// ---- DOS names ----------------------------------------------------------------------------

bool path_exists(const std::string &p) {
    // Asks about a link itself, so a dangling link still counts as an existing name here, unlike
    // in exists().
    return faults().status(p, false).exists;
}

// The entry of `dir` that matches `name` without regard to case: the first in sorted order.
bool match_in_dir(const std::string &dir, const std::string &name, std::string &found) {
    std::vector<std::string> names;
    if (!faults().list_dir(dir, names)) return false;
    bool any = false;
    for (const std::string &entry : names) {
        if (::strcasecmp(entry.c_str(), name.c_str()) != 0) continue;
        // The listing's order is not relied on: the smallest name by byte value wins. For "readme"
        // with "ReadMe" and "README" stored, "README" is found, since 'E' sorts before 'e'.
        if (!any || entry < found) found = entry;
        any = true;
    }
    return any;
}

// ---- directory search ---------------------------------------------------------------------

struct search_state {
    std::vector<find_data> hits;
    std::size_t next = 0;
};

// Matches by recursion, one pattern character at a time. A '*' tries every tail of the name, the
// empty one included, so "a*" matches "a"; in "a*c" against "abc" it first tries "bc", then "c",
// which fits.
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

// Hands out the next stored hit. Past the last one it frees the state and nulls fb.state, so a
// further find_next() gives -1 at once; name and size then keep the last hit's values.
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

Env &env() {
    Env *e = base_env.load(std::memory_order_acquire);
    return e ? *e : linux_env();
}

void set_env(Env *e) {
    base_env.store(e, std::memory_order_release);
}

// Works left to right, listing a directory only for a component that does not exist as typed. With
// only "/data/a.txt" stored, "C:\Data\A.TXT" becomes "/Data/A.TXT"; listing "/" turns Data into
// data, then listing "/data/" turns A.TXT into a.txt. Null is treated as an empty name.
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
    // At the last component end is name.size(), so pos becomes one more and the loop stops. A
    // trailing slash gives one more round with an empty component.
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string comp = name.substr(pos, end - pos);
        pos = end + 1;
        // Doubled slashes collapse here: "a//b" is rebuilt as "a/b".
        if (comp.empty()) {
            if (end == name.size() && !out.empty() && out.back() != '/') out += '/';
            continue;
        }
        std::string candidate = out + comp;
        // "." and ".." are taken as they are, because list_dir leaves them out and a search could
        // not find them.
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

int open_shared(const char *name) {
    return faults().open(resolve(name), open_for::read_write);
}

int open_readonly(const char *name) {
    return faults().open(resolve(name), open_for::read_only);
}

int create(const char *name) {
    return faults().create(resolve(name), create_how::truncate);
}

int create_exclusive(const char *name) {
    int h = faults().create(resolve(name), create_how::exclusive);
    // Folds name_taken (-2) into -1, so callers of this service see a single failure value;
    // create_temp() needs the difference and calls faults() itself.
    return h == name_taken ? -1 : h;
}

namespace {
// The handles whose writers' lock this thread holds, for writers_lock_held_here.
thread_local std::vector<int> locked_here;
} // namespace

int close(int h) {
    // A close gives the lock back with the handle, and the number may come again for another file.
    std::erase(locked_here, h);
    return faults().close(h);
}

long read(int h, void *buf, std::size_t n) {
    return faults().read(h, buf, n);
}

long write(int h, const void *buf, std::size_t n) {
    return faults().write(h, buf, n);
}

long pread(int h, void *buf, std::size_t n, std::int64_t off) {
    return faults().pread(h, buf, n, off);
}

long pwrite(int h, const void *buf, std::size_t n, std::int64_t off) {
    return faults().pwrite(h, buf, n, off);
}

std::int64_t seek(int h, std::int64_t off) {
    return faults().seek(h, off);
}

std::int64_t size(int h) {
    return faults().size(h);
}

int commit(int h) {
    return faults().commit(h);
}

// Writes in pieces of at most 256 KiB: 600 KiB goes out as 256, 256 and 88. A short piece counts
// as failure, and the pieces already written stay in the file. With n zero or negative nothing is
// written and the result is 0.
int Env::append_zeros(int h, std::int64_t from, std::int64_t n) {
    static const char zeros[256 * 1024] = {};
    while (n > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof zeros));
        if (pwrite(h, zeros, piece, from) != static_cast<long>(piece)) return -1;
        from += static_cast<std::int64_t>(piece);
        n -= static_cast<std::int64_t>(piece);
    }
    return 0;
}

int append_zeros(int h, std::int64_t from, std::int64_t n) {
    if (!faults().idle()) return faults().append_zeros(h, from, n);
    // This path goes round the FaultEnv, so a failure has to be noted here for last_failure() to
    // name it.
    return env().append_zeros(h, from, n) == 0 ? 0 : failed(op::write);
}

int lock(int h) {
    const int rc = faults().lock(h);
    // Recorded only once the lock is really held. lock_shared() adds nothing, so a shared lock
    // never counts as the writers' lock.
    if (rc == 0) locked_here.push_back(h);
    return rc;
}

int lock_shared(int h) {
    return faults().lock_shared(h);
}

int unlock(int h) {
    // Drops every entry for h, and does so before the call, so the handle is no longer listed even
    // when the unlock fails.
    std::erase(locked_here, h);
    return faults().unlock(h);
}

// True also when this thread locked the same file through another handle: the path h was opened
// under is compared with each locked handle's file. A handle without a known path gives false, and
// so does a same_file() that cannot tell (-1).
bool writers_lock_held_here(int h) {
    if (locked_here.empty()) return false;
    if (std::find(locked_here.begin(), locked_here.end(), h) != locked_here.end()) return true;
    const std::string path = faults().opened_path(h);
    if (path.empty()) return false;
    return std::any_of(locked_here.begin(), locked_here.end(),
                       [&](int held) { return faults().same_file(held, path) == 1; });
}

int sync_dir(const char *path) {
    // The directory is taken from the resolved name: "data/a.dat" syncs "data". A bare name has no
    // parent part and passes an empty string.
    return faults().sync_dir(std::filesystem::path(resolve(path)).parent_path().string());
}

std::string opened_path(int h) {
    return faults().opened_path(h);
}

std::int64_t link_count(int h) {
    return faults().link_count(h);
}

int copy_attributes(int from, int to) {
    return faults().copy_attributes(from, to);
}

int remove(const char *name) {
    return faults().remove(resolve(name));
}

int rename(const char *from, const char *to) {
    return faults().rename(resolve(from), resolve(to));
}

bool exists(const char *name) {
    std::string path = resolve(name);
    // Follows links, so a link whose target is gone does not exist for the caller.
    return !path.empty() && faults().status(path, true).exists;
}

std::string current_dir() {
    return faults().current_dir();
}

int find_first(const char *pattern, unsigned attrib, find_data &fb) {
    // Frees the search fb may still hold, so one find_data can be used again. Its state must
    // therefore be null or come from an earlier search.
    find_close(fb);
    if (faults().due(op::find)) return -1;
    std::string pat(pattern ? pattern : "");
    std::replace(pat.begin(), pat.end(), '\\', '/');
    if (pat.size() >= 2 && pat[1] == ':' && std::isalpha(static_cast<unsigned char>(pat[0])))
        pat.erase(0, 2);
    std::size_t cut = pat.rfind('/');
    // The slash stays with the directory, so that "/A*" splits into "/" and "A*" and not into an
    // empty directory.
    std::string dir = cut == std::string::npos ? std::string(".") : pat.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? pat : pat.substr(cut + 1);
    // In DOS "*.*" means every name, while wild_match() would demand a dot and miss "MAKEFILE".
    if (mask == "*.*") mask = "*";
    dir = resolve(dir.c_str());

    // All matches are collected and sorted now, and find_next() only walks that list. Names and
    // sizes are those of this moment; files made or removed later do not change the search.
    std::vector<std::string> names;
    if (!faults().list_dir(dir, names)) return failed(op::find);
    auto *s = new search_state;
    for (const std::string &entry : names) {
        // A leading dot is what makes a file hidden here; such names are kept only when the
        // caller's mask has the hidden bit.
        if (entry[0] == '.' && !(attrib & attr_hidden)) continue;
        if (!wild_match(mask.c_str(), entry.c_str())) continue;
        file_status st = faults().status(dir + (dir.back() == '/' ? "" : "/") + entry, true);
        bool wanted = st.regular || (st.directory && (attrib & attr_directory));
        if (!st.exists || !wanted) continue;
        find_data hit;
        hit.name = entry;
        hit.size = st.size;
        s->hits.push_back(hit);
    }
    std::sort(s->hits.begin(), s->hits.end(),
              [](const find_data &a, const find_data &b) { return a.name < b.name; });
    fb.state = s;
    // With no hits this frees the new state again and gives -1, so a failed search leaves nothing
    // to close.
    return deliver(fb);
}

int find_next(find_data &fb) {
    if (!fb.state) return -1;
    if (faults().due(op::find)) {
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
    // Only the first directory that exists is used. If no file can be made there, the later ones
    // are not tried.
    for (const std::string &d : dirs)
        if (faults().status(d, true).directory) {
            dir = d;
            break;
        }
    if (dir.empty()) return -1;
    if (dir.back() != '/') dir += '/';

    for (int n = 0; n < 100000; ++n) {
        std::string path = dir + (prefix ? prefix : "") + std::to_string(n) + ".$$$";
        int h = faults().create(path, create_how::work_file);
        // Only a taken name moves on to the next number: with prefix "W" and W0.$$$ present,
        // W1.$$$ is tried. Any other failure ends the search, and name is left untouched.
        if (h == name_taken) continue;
        if (h < 0) return -1;
        name = path;
        return h;
    }
    return -1;
}

void ignore_size_limit_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void fail_nth(op o, int n) {
    faults().fail_nth(o, n);
}

void fail_from(op o, int n) {
    faults().fail_from(o, n);
}

void short_write_nth(int n) {
    faults().short_write_nth(n);
}

void clear_faults() {
    faults().clear();
}

bool alloc_fails() {
    return faults().due(op::alloc);
}

bool fault_due(op o) {
    return faults().due(o);
}

} // namespace dosio
