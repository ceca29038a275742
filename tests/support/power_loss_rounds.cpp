/*
 * Repeats the operation on fresh files, moving the cut one change later each time, until it ends
 * before the cut. Each round runs setup, the operation, the power loss and then check, in that
 * order.
 */
#include "support/power_loss_rounds.h"

#include "dosio/env.h"
#include "dosio/power_loss_env.h"

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

void power_loss_rounds(
    const std::function<void(dosio::MemEnv &)> &setup, const std::function<void()> &operation,
    const std::function<void(dosio::MemEnv &, const power_loss_round &)> &check) {
    constexpr int most_changes = 5000;
    bool finished = false;
    // If the operation makes two changes, cuts 1 and 2 interrupt it and cut 3 finds it finished,
    // which ends the loop after both seeds.
    for (int cut = 1; !finished && cut < most_changes; ++cut) {
        for (std::uint32_t seed : {0u, static_cast<std::uint32_t>(cut)}) {
            SCOPED_TRACE("power lost at change " + std::to_string(cut) + ", seed " +
                         std::to_string(seed));
            dosio::MemEnv mem;
            setup(mem);
            dosio::PowerLossEnv env(mem);
            {
                dosio::scoped_env in(env);
                env.cut_at(cut);
                operation();
            }
            finished = !env.cut();
            env.power_loss(seed);
            dosio::scoped_env in(mem);
            check(mem, {cut, finished});
        }
    }
    EXPECT_TRUE(finished) << "the operation made more than " << most_changes << " changes";
}

} // namespace testing_support
