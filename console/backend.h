// The seam between the emulated screen and whatever shows it. The console owns the Screen; a
// back end is given it when it is made, shows it, delivers keys and shows pauses and bells.
#pragma once

#include "console/screen.h"

#include <memory>
#include <string>

namespace console::detail {

class Backend {
  public:
    virtual ~Backend() = default;
    // The next key byte; extended keys come as two bytes (00h, code).
    virtual int next_key() = 0;
    virtual void pause(unsigned ms) = 0;
    virtual void ring() {}
    // Called every few dozen cell changes; the terminal redraws here at a bounded rate.
    virtual void tick() {}
    // Leave the device and write the last screen.
    virtual void finish() = 0;
    // Async-signal-safe: put the device back as it was found.
    virtual void restore_on_signal() {}
};

std::unique_ptr<Backend> make_script_backend(const Screen &screen);
// Null, with the reason in `failure`, when the terminal cannot be set up.
std::unique_ptr<Backend> make_terminal_backend(const Screen &screen, std::string &failure);

// For the console testing library: `b` takes the place of the back end chosen at start (whose
// exit duties go with it: a terminal is put back, no screen is written), and the console starts
// afresh: a new screen, no extended key half read.
void replace_backend(std::unique_ptr<Backend> b);
void reset();

// The name the program was started under, for lines on standard error.
std::string program_name();
void write_all(int fd, const std::string &bytes);

} // namespace console::detail
