// Runs an operation over files in memory once for each change it makes, with the power lost at
// that change: after each restart (every write since the last sync lost, then a random part of
// them kept) `check` looks at what the files hold. The operation runs with dosio's services on
// the power-loss Env, `setup` and `check` on the MemEnv itself.
#pragma once

#include "dosio/mem_env.h"

#include <functional>

namespace testing_support {

struct power_loss_round {
    int cut;       // the change at which the power went
    bool finished; // the operation ended before that change, so the power stayed on
};

void power_loss_rounds(const std::function<void(dosio::MemEnv &)> &setup,
                       const std::function<void()> &operation,
                       const std::function<void(dosio::MemEnv &, const power_loss_round &)> &check);

} // namespace testing_support
