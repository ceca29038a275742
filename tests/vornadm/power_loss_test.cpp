// The utility's resize with the power lost at each of its changes in turn: after the restart
// the file holds its old records in the old geometry or the same records in the new one, whole.
// The utility runs in this process on the console's memory screen, over files in memory.
#include "console/testing.h"
#include "support/power_loss_rounds.h"
#include "support/whole_file.h"
#include "vorn/file.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::keyed_records;

TEST(ResizePowerLoss, LeavesTheOldFileOrTheResizedOneWhole) {
    keyed_records old;
    for (int i = 0; i < 60; ++i)
        old["R" + std::to_string(i)] = "data-" + std::to_string(i);
    std::int32_t capacity_after = 0;
    testing_support::power_loss_rounds(
        [&](dosio::MemEnv &mem) {
            dosio::scoped_env in(mem);
            vorn::File f = vorn::File::create("F.vrn", {"F", 8, 20, 100});
            for (const auto &[k, v] : old)
                f.insert(k, v);
        },
        [] {
            console::use_memory();
            dosfn[0] = '\0';
            console::feed_keys("3F\r\r\r400\ry");
            EXPECT_THROW(run_utility(), console::keys_exhausted);
            windows::w_quit();
            vorn::vr_close_all();
        },
        [&](dosio::MemEnv &, const testing_support::power_loss_round &round) {
            EXPECT_EQ(testing_support::whole_file("F.vrn"), old);
            const std::int32_t capacity =
                vorn::File::open("F.vrn", vorn::open_mode::read_only).capacity();
            if (round.finished) {
                EXPECT_GT(capacity, 226) << "the finished resize left the old file";
                capacity_after = capacity;
            }
        });
    EXPECT_GT(capacity_after, 0);
}

} // namespace
