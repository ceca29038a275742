// A program started on the script console with its standard input kept open, so that it waits
// for keys once the given ones are used up: the way to stop one program at a chosen moment while
// another works on the same file.
#pragma once

#include "support/run_program.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

void sleep_briefly();
// Polls `done` every millisecond until it holds or `limit` has passed.
template <class Pred> bool wait_until(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        sleep_briefly();
    }
    return true;
}

// Some process waits for a lock on the file at `path` (a writer waiting for its turn).
bool lock_waited_on(const std::string &path);

class LiveProgram {
  public:
    LiveProgram(const std::string &exe, const std::string &dir,
                const std::vector<std::string> &env, const std::vector<std::string> &args = {});
    ~LiveProgram();
    LiveProgram(const LiveProgram &) = delete;
    LiveProgram &operator=(const LiveProgram &) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string &keys);
    // Every key sent has been read and the program sleeps, waiting for the next one.
    bool waiting_for_key() const;
    // Sends the keys and waits until the program has worked through them (at most a minute).
    bool send_and_settle(const std::string &keys);
    // The keys end: a program on the script console ends at its next key.
    void close_keys();
    void signal(int sig) const;
    // Exit status, or 128 + signal; -1 when it did not end within `limit` (the destructor then
    // kills it).
    int wait(std::chrono::milliseconds limit);
    // The keys end and the program runs out: its status, screen and errors.
    ProgramRun finish(std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::string &screen() const { return screen_; } // standard output, read by wait()
    const std::string &errors() const { return errors_; }

  private:
    void drain();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string screen_, errors_;
    bool reaped_ = false;
};

} // namespace testing_support
