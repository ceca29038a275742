/*
 * Keeps one process-wide allocation countdown, which the first query or arming loads from the
 * environment before doing its own work.
 */
#include "fault/alloc.h"

#include "fault/countdown.h"

#include <mutex>

namespace fault {

namespace {

countdown alloc_countdown;
std::once_flag environment_read;

void read_environment() {
    for (const armed &a : from_environment())
        if (a.op == "alloc" && !a.short_write) alloc_countdown.arm(a.n, a.onward);
}

void ensure_environment_read() {
    std::call_once(environment_read, read_environment);
}

} // namespace

bool alloc_fails() {
    ensure_environment_read();
    return alloc_countdown.due();
}

void fail_alloc(int n, bool onward) {
    ensure_environment_read();
    alloc_countdown.arm(n, onward);
}

void clear_alloc() {
    // Uses up the once-flag without reading, so no later call can arm the environment's faults
    // after this clear.
    std::call_once(environment_read, [] {});
    alloc_countdown.clear();
}

} // namespace fault
