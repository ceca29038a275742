#include "support/terminal_session.h"

#include "support/scratch_dir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testing_support {

namespace {

const char *const session = "test";

bool poll_until(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

bool have_tmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string shell_quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The server gets a UTF-8 locale of its own, or capture-pane would hand back the box drawing
// characters as underscores; TMUX goes so that a test run inside tmux starts no nested client.
// Each session has a socket of its own: kill-server returns before the old server has gone, and
// a session started at once on the same socket could go down with it.
TerminalSession::TerminalSession(const std::string &dir) {
    static int serial = 0;
    const std::string name = dir + "/tmux-" + std::to_string(++serial);
    tmux_ = "env -u TMUX LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
            shell_quoted(name + ".sock") + " ";
    pid_file_ = name + ".pid";
}

TerminalSession::~TerminalSession() {
    tmux("kill-server");
}

int TerminalSession::tmux(const std::string &args) const {
    return std::system((tmux_ + args + " >/dev/null 2>&1").c_str());
}

std::string TerminalSession::tmux_output(const std::string &args) const {
    std::string out;
    if (FILE *p = popen((tmux_ + args + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool TerminalSession::start(const TerminalProgram &program, int width, int height) {
    height_ = height;
    std::string cmd;
    // A shell that is to run something after the program must outlive Ctrl-C and Ctrl-\ sent
    // to the program.
    if (!program.then.empty()) cmd += "trap : INT QUIT; ";
    if (!program.dir.empty()) cmd += "cd " + shell_quoted(program.dir) + " && ";
    if (program.then.empty()) cmd += "exec ";
    cmd += "env";
    for (const auto &e : program.env)
        cmd += " " + shell_quoted(e);
    // The inner shell records its own process id, which the program then takes over by exec.
    cmd += " sh -c " + shell_quoted("echo $$ > " + shell_quoted(pid_file_) + " && exec \"$@\"") +
           " sh " + shell_quoted(program.exe);
    for (const auto &a : program.args)
        cmd += " " + shell_quoted(a);
    if (!program.output.empty()) cmd += " > " + shell_quoted(program.output);
    if (!program.then.empty()) cmd += "; " + program.then;

    std::string args = std::string("new-session -d -s ") + session + " -x " +
                       std::to_string(width) + " -y " + std::to_string(height) + " " +
                       shell_quoted(cmd);
    // In the same command queue, so that the option is set before the program can end.
    if (program.keep_pane)
        args += std::string(" \\; set-option -t ") + session + " remain-on-exit on";
    return tmux(args) == 0;
}

void TerminalSession::keys(const std::string &names) const {
    tmux(std::string("send-keys -t ") + session + " " + names);
}

void TerminalSession::type(const std::string &text) const {
    tmux(std::string("send-keys -t ") + session + " -l " + shell_quoted(text));
}

bool TerminalSession::signal(int number) const {
    const std::string text = read_file(pid_file_);
    char *end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), number) == 0;
}

void TerminalSession::resize(int width, int height) const {
    tmux(std::string("resize-window -t ") + session + " -x " + std::to_string(width) + " -y " +
         std::to_string(height));
}

std::string TerminalSession::screen(bool with_colours) const {
    return tmux_output(std::string("capture-pane -p ") + (with_colours ? "-e " : "") + "-t " +
                       session);
}

std::vector<std::string> TerminalSession::rows() const {
    const std::string s = screen();
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < s.size();) {
        std::size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        std::string row = s.substr(start, end - start);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        start = end + 1;
    }
    rows.resize(static_cast<std::size_t>(height_));
    return rows;
}

std::string TerminalSession::query(const std::string &format) const {
    const std::string out =
        tmux_output(std::string("display -p -t ") + session + " " + shell_quoted(format));
    return out.substr(0, out.find('\n'));
}

bool TerminalSession::wait_for(const std::string &text, std::chrono::milliseconds timeout) const {
    return poll_until([&] { return screen().find(text) != std::string::npos; }, timeout);
}

bool TerminalSession::wait_for_change(const std::string &before,
                                      std::chrono::milliseconds timeout) const {
    return poll_until([&] { return screen() != before; }, timeout);
}

bool TerminalSession::wait_for_exit(std::chrono::milliseconds timeout) const {
    return poll_until(
        [&] {
            return tmux(std::string("has-session -t ") + session) != 0 ||
                   query("#{pane_dead}") == "1";
        },
        timeout);
}

} // namespace testing_support
