/*
 * Swaps the console's back end for one that takes keys from a queue and counts bells. use_memory()
 * must come first: before it, feed_keys() drops its keys and bell_count() gives 0.
 */
#include "console/testing.h"

#include "console/backend.h"

#include <deque>

namespace console {

namespace {

class MemoryBackend : public detail::Backend {
  public:
    int next_key() override {
        if (keys.empty()) throw keys_exhausted{};
        int c = keys.front();
        keys.pop_front();
        return c;
    }
    void pause(unsigned) override {}
    void ring() override { ++bells; }
    void finish() override {}

    // Unsigned bytes, so a fed char of 80h comes out of next_key() as 128, never negative.
    std::deque<std::uint8_t> keys;
    int bells = 0;
};

MemoryBackend *memory = nullptr;

} // namespace

void use_memory() {
    if (!memory) {
        auto m = std::make_unique<MemoryBackend>();
        memory = m.get();
        detail::replace_backend(std::move(m));
    }
    memory->keys.clear();
    memory->bells = 0;
    detail::reset();
}

void feed_keys(const std::string &keys) {
    if (memory) memory->keys.insert(memory->keys.end(), keys.begin(), keys.end());
}

int bell_count() {
    return memory ? memory->bells : 0;
}

} // namespace console
