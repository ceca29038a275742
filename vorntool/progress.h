// The progress line of long work (load, resize, salvage): on standard error, only when that is
// a terminal, and only once the work has taken longer than half a second, so short runs and
// scripts see nothing. The line is erased when the work ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorntool {

class progress {
  public:
    // e.g. ("loading", 60000); a total of 0 when it is not known beforehand.
    progress(std::string what, std::int64_t total);
    ~progress();
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    void step(std::int64_t done) {
        if (active_) draw(done);
    }

  private:
    void draw(std::int64_t done);

    std::string what_;
    std::int64_t total_;
    bool active_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace vorntool
