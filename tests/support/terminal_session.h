// Runs a built program in a real terminal, the way a person sees it: a tmux server of its own,
// on a socket in the test's scratch directory, with one detached pane; keys go in through
// send-keys and the screen comes back through capture-pane.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

bool have_tmux();

// `s` as one word of a shell command line.
std::string shell_quoted(const std::string &s);

struct TerminalProgram {
    std::string exe{};
    std::vector<std::string> args{};
    std::vector<std::string> env{}; // extra "NAME=value" entries
    std::string dir{};              // working directory ("" keeps the one of the tests)
    std::string output{};           // file that takes standard output instead of the terminal
    // Shell commands run in the pane once the program has ended, for example to show its exit
    // status; "" ends the pane with the program.
    std::string then{};
    bool keep_pane = false; // the pane and its last screen stay after the program has ended
};

class TerminalSession {
  public:
    // The socket and the program's process id file go into `dir`.
    explicit TerminalSession(const std::string &dir);
    ~TerminalSession();
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    // Starts the program in a pane of width x height; false if tmux refused.
    bool start(const TerminalProgram &program, int width = 80, int height = 25);

    // Key names as tmux knows them ("Enter", "C-c", "-H 1b 5b 7e"), separated by spaces as
    // on a shell command line.
    void keys(const std::string &names) const;
    // Text sent as it stands, so that words such as "delete" are not taken for key names.
    void type(const std::string &text) const;
    // Sends signal `number` to the program itself, not to the shell around it.
    bool signal(int number) const;
    void resize(int width, int height) const;

    // The pane as text, one line a row; with colours, with its escape sequences as well.
    std::string screen(bool with_colours = false) const;
    // The screen's rows, trailing spaces removed, as many as the pane had at the start.
    std::vector<std::string> rows() const;
    // A tmux format such as "#{alternate_on}" for the pane.
    std::string query(const std::string &format) const;

    // Polls the pane until it shows `text`; false if it has not by the deadline.
    bool wait_for(const std::string &text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    // Polls until the screen is no longer `before`.
    bool wait_for_change(const std::string &before,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Polls until the program's pane has gone or, kept, is dead.
    bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    int tmux(const std::string &args) const;
    std::string tmux_output(const std::string &args) const;

    std::string tmux_;
    std::string pid_file_;
    int height_ = 25;
};

} // namespace testing_support
