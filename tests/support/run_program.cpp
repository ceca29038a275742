/*
 * Starts a child with its standard streams on pipes, then feeds it keys and collects both outputs
 * in one poll loop. Serving the three pipes together keeps parent and child from each waiting on a
 * pipe the other has left full or empty. The loop ends when both outputs reach end of file, at the
 * deadline or on a poll error, and only then is the child reaped. A direct caller of start_program
 * takes over the pipe ends and the reaping.
 */
#include "support/run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// A final newline adds no empty row: "a\n\nb\n" gives "a", "" and "b", and an empty screen gives
// no rows.
std::vector<std::string> ProgramRun::lines() const {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start < screen.size()) {
        auto end = screen.find('\n', start);
        if (end == std::string::npos)
            end = screen.size();
        out.push_back(screen.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

StartedProgram start_program(const std::string &exe, const ProgramOptions &opts) {
    // Closed on exec, so that a program started at the same moment by another thread does not
    // keep this one's standard input open (each would then wait for the other's end of input).
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0, 1 and 2 survive
        // execv.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        // _exit leaves without flushing stdio buffers inherited from the test or running its exit
        // handlers. The caller sees 126 for a failed chdir and 127 for a failed execv.
        if (!opts.dir.empty() && chdir(opts.dir.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer rather than a copy, so the strings must stay alive until execv.
        for (const auto &e : opts.env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const auto &a : opts.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed here, the outputs can reach end of file once the child's side
    // is closed.
    return {pid, in[1], out[0], err[0]};
}

ProgramRun run_program(const std::string &exe, const std::string &keys,
                       const ProgramOptions &opts) {
    const StartedProgram p = start_program(exe, opts);
    // Only the test's ends become non-blocking; the child's ends are separate and still block as
    // usual.
    set_nonblocking(p.in);
    set_nonblocking(p.out);
    set_nonblocking(p.err);
    signal(SIGPIPE, SIG_IGN);

    ProgramRun run;
    std::size_t sent = 0;
    int in_fd = p.in;
    // With no keys the child meets end of input at its first read.
    if (keys.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {p.out, POLLIN, 0};
        if (err_open)
            fds[n++] = {p.err, POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        // Worked out anew on each pass, so the timeout covers the whole run and not each quiet
        // spell.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Output gathered so far is kept, and a child ended by this SIGKILL reports 128 + 9 = 137.
        if (left <= 0) {
            run.timed_out = true;
            kill(p.pid, SIGKILL);
            break;
        }
        // After an interrupted poll every revents is still 0, so the loop below skips them all and
        // polls again.
        if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, keys.data() + sent, keys.size() - sent);
                if (w > 0)
                    sent += static_cast<std::size_t>(w);
                // A child that stopped reading costs only the remaining keys; its output is still
                // collected. Once all keys are sent, closing the pipe gives it end of input.
                if (w < 0 && errno != EAGAIN) {
                    ::close(in_fd);
                    in_fd = -1;
                } else if (sent == keys.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            // Zero bytes means end of file and closes that stream, while EAGAIN leaves it open for
            // the next poll.
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == p.out ? run.screen : run.errors).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EAGAIN) {
                (fds[i].fd == p.out ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0)
        ::close(in_fd);
    ::close(p.out);
    ::close(p.err);
    int wstatus = 0;
    waitpid(p.pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

} // namespace testing_support
