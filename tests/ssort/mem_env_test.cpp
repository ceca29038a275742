// The sort with its work files in memory: the order is the model's, the work files exist only
// in the MemEnv while the run needs them, and a failed spill write gives its code.
#include "ssort/sort.h"

#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "dosio/mem_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Tag order from its definition: letters without regard to case, bytes unsigned.
std::string folded(const std::string &tag) {
    std::string out = tag;
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> work_files(dosio::MemEnv &mem) {
    std::vector<std::string> names;
    mem.list_dir("/tmp", names);
    return names;
}

class SortInMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        dosio::clear_faults();
        unsetenv("TMP");
        unsetenv("TMPDIR");
        mem.make_dir("/tmp");
    }
    void TearDown() override {
        ssort::endsort();
        dosio::clear_faults();
    }
    dosio::MemEnv mem;
    dosio::scoped_env in{mem};
};

TEST_F(SortInMemory, MatchesAStableSortAndCleansUp) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, 5), size(1, 8);
    for (std::size_t count : {std::size_t(10), std::size_t(9000)}) { // 9000 spills several blocks
        SCOPED_TRACE(count);
        std::vector<std::pair<std::string, std::int32_t>> tags;
        for (std::size_t i = 0; i < count; ++i) {
            std::string t(static_cast<std::size_t>(size(rng)), ' ');
            for (char &c : t)
                c = "abcABC"[letter(rng)];
            tags.emplace_back(t, static_cast<std::int32_t>(i));
        }
        ASSERT_EQ(ssort::initsort(8), ssort::sort_ok);
        for (const auto &[t, pos] : tags)
            ASSERT_EQ(ssort::sort(t.c_str(), pos), ssort::sort_ok);
        ASSERT_EQ(ssort::merge(), ssort::sort_ok);
        EXPECT_EQ(work_files(mem).empty(), count < 1000) << "a large run keeps its merge file";

        std::vector<std::string> expected;
        for (const auto &tag : tags)
            expected.push_back(folded(tag.first));
        std::stable_sort(expected.begin(), expected.end());
        std::vector<std::string> got;
        for (std::int32_t p; (p = ssort::fetch()) >= 0;) {
            EXPECT_EQ(ssort::fetchtag, tags[static_cast<std::size_t>(p)].first);
            got.push_back(folded(ssort::fetchtag));
        }
        EXPECT_EQ(got, expected);
        ssort::endsort();
        EXPECT_EQ(work_files(mem), std::vector<std::string>{});
    }
}

TEST_F(SortInMemory, AFailedSpillWriteIsReported) {
    ASSERT_EQ(ssort::initsort(8), ssort::sort_ok);
    dosio::fail_nth(dosio::op::write, 1);
    std::int16_t r = ssort::sort_ok;
    for (std::int32_t i = 0; i < 9000 && r == ssort::sort_ok; ++i)
        r = ssort::sort("TAG", i);
    EXPECT_EQ(r, ssort::sort_failed);
    EXPECT_EQ(ssort::sorterror, ssort::block_not_written);
    ssort::endsort();
    EXPECT_EQ(work_files(mem), std::vector<std::string>{});
}

} // namespace
