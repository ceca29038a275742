/*
 * Drives a running child through pipes and judges from outside, through /proc, whether it is
 * blocked on a lock or idle at its input. Keys go in through send(), while output stays in the
 * pipes until wait() empties them with drain(), so screen() and errors() are filled only from then
 * on. finish() closes the input first and then waits. The destructor kills and reaps a child that
 * wait() has not already collected.
 */
#include "support/live_program.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

void sleep_briefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The colon before the inode and the space after it keep inode 12 from matching 112 or 123. A path
// that cannot be read by stat counts as not waited on.
bool lock_waited_on(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A waiter's line reads "N: -> KIND MODE TYPE PID MAJOR:MINOR:INODE START END".
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

LiveProgram::LiveProgram(const std::string &exe, const std::string &dir,
                         const std::vector<std::string> &env,
                         const std::vector<std::string> &args) {
    ProgramOptions opts;
    opts.dir = dir;
    opts.env = env;
    opts.args = args;
    const StartedProgram p = start_program(exe, opts);
    pid_ = p.pid;
    in_ = p.in;
    out_ = p.out;
    err_ = p.err;
    // drain() reads until nothing is left; on a blocking pipe that last read would hang wait()
    // past its limit.
    for (int fd : {out_, err_})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Applies to the whole test process: writing to a child that has gone then returns -1, which
    // send() handles, instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);
}

LiveProgram::~LiveProgram() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
}

void LiveProgram::send(const std::string &keys) {
    std::size_t sent = 0;
    while (in_ >= 0 && sent < keys.size()) {
        const ssize_t w = ::write(in_, keys.data() + sent, keys.size() - sent);
        if (w <= 0) return;
        sent += static_cast<std::size_t>(w);
    }
}

bool LiveProgram::waiting_for_key() const {
    int queued = 0;
    // A sleeping child with unread bytes in the pipe has not worked through its keys yet, so the
    // queue must be empty first.
    if (in_ < 0 || ioctl(in_, FIONREAD, &queued) != 0 || queued != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may itself hold spaces or parentheses, so the search runs from the end. In
    // "7 (vorn) S 1" the last parenthesis is at 7 and the state letter at 9.
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] == 'S';
}

bool LiveProgram::send_and_settle(const std::string &keys) {
    send(keys);
    return wait_until([&] { return waiting_for_key(); }, std::chrono::seconds(60));
}

void LiveProgram::close_keys() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void LiveProgram::signal(int sig) const {
    kill(pid_, sig);
}

void LiveProgram::drain() {
    char buf[4096];
    for (ssize_t r; (r = ::read(out_, buf, sizeof buf)) > 0;)
        screen_.append(buf, static_cast<std::size_t>(r));
    for (ssize_t r; (r = ::read(err_, buf, sizeof buf)) > 0;)
        errors_.append(buf, static_cast<std::size_t>(r));
}

int LiveProgram::wait(std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = wait_until(
        [&] {
            // Emptied on every poll, since a child blocked on a full output pipe could never exit.
            drain();
            return waitpid(pid_, &status, WNOHANG) == pid_;
        },
        limit);
    // Picks up what the child wrote between the last drain and its exit.
    drain();
    if (!ended) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun LiveProgram::finish(std::chrono::milliseconds limit) {
    close_keys();
    ProgramRun r;
    r.status = wait(limit);
    r.timed_out = r.status == -1;
    r.screen = screen_;
    r.errors = errors_;
    return r;
}

} // namespace testing_support
