/*
 * Counts calls down to the one that must fail, using atomics instead of a lock, and parses the
 * comma-separated environment setting into entries for arming such counters.
 */
#include "fault/countdown.h"

#include <climits>
#include <cstdlib>

namespace fault {

void countdown::arm(int n, bool onward) {
    // Stored before the release of left_, so a due() that acquires the new count sees its onward
    // flag too.
    onward_.store(onward, std::memory_order_relaxed);
    left_.store(n, std::memory_order_release);
}

void countdown::clear() {
    arm(0, false);
}

bool countdown::due() {
    int left = left_.load(std::memory_order_acquire);
    while (left > 0) {
        const bool last = left == 1;
        // With onward the count stays at 1: arm(2, true) yields false, true, true. Without it the
        // count runs 2, 1, 0 and only the second call fails.
        const int next = last && onward_.load(std::memory_order_relaxed) ? 1 : left - 1;
        if (left_.compare_exchange_weak(left, next, std::memory_order_acq_rel)) return last;
    }
    return false;
}

std::vector<armed> from_environment() {
    std::vector<armed> out;
    const char *setting = std::getenv("DOSIO_FAULTS");
    if (!setting) return out;
    const std::string all(setting);
    std::size_t pos = 0;
    while (pos <= all.size()) {
        std::size_t end = all.find(',', pos);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        armed a{item.substr(0, colon), 0, false, false};
        std::string rest = item.substr(colon + 1);
        a.onward = !rest.empty() && rest.back() == '+';
        if (a.onward) rest.pop_back();
        const std::size_t colon2 = rest.find(':');
        if (colon2 != std::string::npos) {
            if (rest.substr(colon2 + 1) != "short") continue;
            a.short_write = true;
            rest = rest.substr(0, colon2);
        }
        char *stop = nullptr;
        const long n = std::strtol(rest.c_str(), &stop, 10);
        // "write:3:short+" passes as short and onward, but "write:3+:short" is dropped because
        // strtol stops at the '+'.
        if (rest.empty() || *stop != '\0' || n < 1 || n > INT_MAX) continue;
        a.n = static_cast<int>(n);
        out.push_back(a);
    }
    return out;
}

} // namespace fault
