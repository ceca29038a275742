#include "vorntool/work_file.h"

#include "vorntool/failure.h"

#include "dosio/dosio.h"
#include "vorn/format.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorntool {

namespace {

// Work files open now, as plain C strings, for the signal handler.
constexpr std::size_t max_open = 4;
std::array<char[4096], max_open> open_names;

extern "C" void remove_and_die(int sig) {
    for (auto &name : open_names)
        if (name[0]) ::unlink(name);
    dosio::remove_temp_files(); // the tag sort's work files
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watch(const std::string &path) {
    static bool handlers = false;
    if (!handlers) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, remove_and_die);
        handlers = true;
    }
    for (auto &name : open_names)
        if (!name[0] && path.size() < sizeof name) {
            std::memcpy(name, path.c_str(), path.size() + 1);
            return;
        }
}

void unwatch(const std::string &path) {
    for (auto &name : open_names)
        if (path == name) name[0] = '\0';
}

} // namespace

void refuse_existing(const std::string &target) {
    if (::access(target.c_str(), F_OK) == 0)
        fail_no(target, vorn::error_text(vorn::code::file_exists));
}

work_file::work_file(std::string target) : target_(std::move(target)) {
    auto slash = target_.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = target_.substr(dir.size());
    // Hidden, and with the target's extension, so that it is made as the target would be.
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    for (int n = 0;; ++n) {
        path_ = dir + "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(n) +
                ext;
        if (::access(path_.c_str(), F_OK) != 0) break;
    }
    watch(path_);
}

work_file::~work_file() {
    if (!placed_) ::unlink(path_.c_str());
    unwatch(path_);
}

void work_file::put_in_place(bool replace_target) {
    int rc = replace_target ? ::rename(path_.c_str(), target_.c_str())
                            : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(),
                                          RENAME_NOREPLACE);
    if (rc != 0) {
        if (errno == EEXIST) fail_no(target_, vorn::error_text(vorn::code::file_exists));
        fail_errno(target_, "cannot put the new file in place");
    }
    placed_ = true;
    if (dosio::sync_dir(target_.c_str()) != 0) fail_errno(target_, "cannot sync its directory");
}

} // namespace vorntool
