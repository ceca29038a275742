// Fault injection for tests: call counters that make the n-th call of an operation fail, and the
// faults a whole process is started with (the environment variable DOSIO_FAULTS).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace fault {

// Counts the calls of one operation once armed: the n-th (1 = the next) is due to fail, and with
// `onward` every later one too, until cleared. Safe to use from several threads at once.
class countdown {
  public:
    void arm(int n, bool onward);
    void clear();
    // Counts one call; true when this call must fail.
    bool due();

  private:
    std::atomic<int> left_{0};
    std::atomic<bool> onward_{false};
};

// One entry of DOSIO_FAULTS: "op:n", "op:n+" (from the n-th call on) or "op:n:short" (the n-th
// write stored short). Entries that do not parse are left out.
struct armed {
    std::string op;
    int n;
    bool onward;
    bool short_write;
};
std::vector<armed> from_environment();

} // namespace fault
