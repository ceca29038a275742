// The bytes of an open file in place, for the engine's reads that work on the mapping itself
// instead of copying through the transfer services. Internal to the engine and dosio.
#pragma once

#include <cstdint>

namespace dosio {

// A file's bytes as dosio maps them into this process: `length` bytes from `base` (none when
// base is nullptr); they may be written through when `writable`.
struct mapped_view {
    char *base = nullptr;
    std::int64_t length = 0;
    bool writable = false;
};

// h's mapping, when dosio's services run on the real file system and h is mapped; else none.
// Bytes used through it are charged to no fault of the fault switch.
mapped_view view_of(int h);

// True while no fault of the fault switch is armed: then every transfer that the switch would
// count may be served in place instead. One relaxed load.
bool faults_idle();

// Runs body(ctx) so that a page of [low, high) that has vanished (the file was cut short after
// it was mapped) ends the body instead of the process: false then, true when body returned.
// The body touches only memory (no transfer services, which guard themselves) and leaves
// nothing that needs destroying when it is cut short.
bool guarded(const char *low, const char *high, void (*body)(void *), void *ctx);

template <class F> bool guarded(const mapped_view &v, F &&body) {
    return guarded(
        v.base, v.base + v.length, [](void *c) { (*static_cast<F *>(c))(); },
        static_cast<void *>(&body));
}

// The shared form of the writers' lock (dosio::lock): readers take it to wait for a writer's
// turn to end; it counts as a lock for the fault switch. 0, or -1 on a real failure.
int lock_shared(int h);

// True when this thread holds the writers' lock (dosio::lock) of the file open on h, through h
// or through another handle of the same file: then no other writer can be changing it and a
// read needs no shared lock, which would wait on this thread's own lock for ever. No system
// call while the thread holds no writers' lock.
bool writers_lock_held_here(int h);

} // namespace dosio
