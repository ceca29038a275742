// The power-loss Env: after the restart the files hold what was committed under the names
// their directories last synced, and a cut stops every call from the chosen one on.
#include "dosio/power_loss_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using dosio::create_how;
using dosio::MemEnv;
using dosio::open_for;
using dosio::PowerLossEnv;

// Runs changes through a PowerLossEnv laid over a MemEnv, calls power_loss, then looks at the
// MemEnv directly to see what is left. held reads a file there and gives "(none)" when there is
// none, so a missing file and an empty one stay apart. One test goes through the mix of commit,
// rename and directory sync, one through the fate of uncommitted writes, and one through a cut in
// mid-work.
std::string held(MemEnv &mem, const std::string &path) {
    std::string bytes;
    return mem.contents(path, bytes) ? bytes : "(none)";
}

void put(PowerLossEnv &env, int h, const std::string &bytes, std::int64_t at) {
    ASSERT_EQ(env.pwrite(h, bytes.data(), bytes.size(), at), static_cast<long>(bytes.size()));
}

TEST(PowerLoss, KeepsWhatWasCommittedUnderTheNamesLastSynced) {
    struct row {
        const char *what;
        bool commit, sync_dir, rename;
        const char *old_name, *new_name; // what each name holds after the restart
    };
    // A name needs the directory sync and bytes need the commit: with only the sync, d/f.new is
    // there but empty.
    const row rows[] = {
        {"nothing made durable", false, false, false, "OLD", "(none)"},
        {"committed, name not synced", true, false, false, "OLD", "(none)"},
        {"name synced, data not committed", false, true, false, "OLD", ""},
        {"committed and synced", true, true, false, "OLD", "NEWDATA"},
        {"renamed over the old, not synced", true, false, true, "OLD", "(none)"},
        {"renamed over the old and synced", true, true, true, "NEWDATA", "(none)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        MemEnv mem;
        mem.make_dir("d");
        // Put straight into the MemEnv, so "OLD" counts as there from before and needs no commit.
        mem.put("d/f", "OLD");
        PowerLossEnv env(mem);
        const int h = env.create("d/f.new", create_how::exclusive);
        ASSERT_GE(h, 0);
        put(env, h, "NEWDATA", 0);
        if (r.commit) {
            ASSERT_EQ(env.commit(h), 0);
        }
        ASSERT_EQ(env.close(h), 0);
        if (r.rename) {
            ASSERT_EQ(env.rename("d/f.new", "d/f"), 0);
        }
        if (r.sync_dir) {
            ASSERT_EQ(env.sync_dir("d"), 0);
        }
        env.power_loss();
        EXPECT_EQ(held(mem, "d/f"), r.old_name);
        EXPECT_EQ(held(mem, "d/f.new"), r.new_name);
    }
}

TEST(PowerLoss, WritesAfterTheLastCommitAreLostOrKeptEachOnItsOwn) {
    std::set<std::string> outcomes;
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        MemEnv mem;
        mem.put("f", "abcd");
        PowerLossEnv env(mem);
        const int h = env.open("f", open_for::read_write);
        put(env, h, "X", 0);
        ASSERT_EQ(env.commit(h), 0);
        put(env, h, "Y", 1);
        put(env, h, "Z", 2);
        // The seed picks which of the two uncommitted writes survive; X, committed before them,
        // stays in every outcome.
        env.power_loss(seed);
        outcomes.insert(held(mem, "f"));
        if (seed == 0) {
            EXPECT_EQ(held(mem, "f"), "Xbcd");
        }
    }
    // Two writes, each kept or lost, give four results; the 64 seeds must reach all of them, and
    // seed 0 keeps neither write.
    EXPECT_EQ(outcomes, (std::set<std::string>{"Xbcd", "XYcd", "XbZd", "XYZd"}));
}

TEST(PowerLoss, TheCutFailsTheChosenChangeAndEveryCallAfterIt) {
    MemEnv mem;
    PowerLossEnv env(mem);
    env.cut_at(2);
    const int h = env.create("f", create_how::truncate);
    ASSERT_GE(h, 0);
    EXPECT_FALSE(env.cut());
    // The create was change 1, so this write is change 2, the one cut.
    EXPECT_EQ(env.pwrite(h, "ab", 2, 0), -1);
    EXPECT_TRUE(env.cut());
    char c;
    EXPECT_EQ(env.pread(h, &c, 1, 0), -1);
    EXPECT_EQ(env.open("f", open_for::read_only), -1);
    // The read and the open after the cut fail but are not counted as changes.
    EXPECT_EQ(env.changes(), 2);
    env.power_loss();
    EXPECT_EQ(held(mem, "f"), "(none)");
    // The restart lifts the cut, so files can be made again.
    EXPECT_FALSE(env.cut());
    EXPECT_GE(env.create("f", create_how::truncate), 0);
}

} // namespace
