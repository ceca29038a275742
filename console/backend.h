// The seam between the emulated screen and whatever shows it. The screen state lives in
// console.cpp; a back end only reads it, delivers keys and shows pauses and bells.
#pragma once

#include <cstdint>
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
    // Called every few hundred cell changes; the terminal redraws here at a bounded rate.
    virtual void tick() {}
    // Leave the device and write the last screen.
    virtual void finish() = 0;
    // Async-signal-safe: put the device back as it was found.
    virtual void restore_on_signal() {}
};

std::unique_ptr<Backend> make_script_backend();
// Null, with the reason in `failure`, when the terminal cannot be set up.
std::unique_ptr<Backend> make_terminal_backend(std::string &failure);

// The name the program was started under, for lines on standard error.
std::string program_name();

// The screen as text, one line per row, trailing spaces removed; `drop_blank_rows` also drops
// the empty rows at the bottom.
std::string dump_screen(bool drop_blank_rows);
void write_all(int fd, const std::string &bytes);
void append_utf8(std::string &out, char32_t u);

} // namespace console::detail
