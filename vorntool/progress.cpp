/*
 * Shows a running count on one line of standard error, redrawn in place and erased on destruction
 * if it was ever drawn.
 */
#include "vorntool/progress.h"

#include <cstdio>
#include <unistd.h>

namespace vorntool {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto quiet_start = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(100);

} // namespace

progress::progress(std::string what, std::int64_t total)
    : what_(std::move(what)), total_(total), active_(::isatty(STDERR_FILENO) == 1),
      start_(clock::now()), last_(start_) {}

progress::~progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
}

void progress::draw(std::int64_t done) {
    auto now = clock::now();
    // last_ begins equal to start_, so the first half second stays silent and later redraws are at
    // least 100 ms apart.
    if (now - start_ < quiet_start || now - last_ < redraw_every) return;
    last_ = now;
    shown_ = true;
    // Without a positive total there is no percentage, which would divide by zero.
    if (total_ > 0)
        std::fprintf(stderr, "\rvorn: %s: %lld of %lld (%d%%)\033[K", what_.c_str(),
                     static_cast<long long>(done), static_cast<long long>(total_),
                     static_cast<int>(done * 100 / total_));
    else
        std::fprintf(stderr, "\rvorn: %s: %lld\033[K", what_.c_str(), static_cast<long long>(done));
    std::fflush(stderr);
}

} // namespace vorntool
