// The programs killed with SIGKILL at random moments of an operation that writes keyed files.
// Afterwards every keyed file under its own name is sound and holds its state from before or
// after the operation; a file being created may stay partial, but then it is never sound.
#include "robust_support.h"

#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::write_file;
using Records = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono;

// Starts `exe` on `keys` in a fresh copy of the workspace made by `setup`; kills it after
// `delay`, or lets it finish when `delay` is negative. Returns how long the program ran.
// With `started`, a whole run also gives in `appears` when that first held: when the operation
// began to write.
microseconds run_and_kill(const std::string &exe, const robust::Workspace &w,
                          const std::string &keys, microseconds delay,
                          const std::function<bool()> &started = {},
                          microseconds *appears = nullptr, int sig = SIGKILL) {
    robust::LiveProgram p(exe, w.path(), w.env());
    const auto start = steady_clock::now();
    p.send(keys);
    if (delay.count() < 0) {
        bool seen = false;
        EXPECT_TRUE(robust::wait_until(
            [&] {
                if (!seen && started && started()) {
                    seen = true;
                    *appears = duration_cast<microseconds>(steady_clock::now() - start);
                }
                return p.waiting_for_key();
            },
            seconds(60)));
    } else {
        std::this_thread::sleep_for(delay);
    }
    const auto ran = duration_cast<microseconds>(steady_clock::now() - start);
    p.signal(sig);
    EXPECT_EQ(p.wait(seconds(10)), 128 + sig);
    EXPECT_FALSE(robust::sanitizer_report(p.errors())) << p.errors();
    return ran;
}

// Kill moments spread from `from` to the end of a whole run, a third of them in its last fifth
// where files are closed, replaced and renamed.
std::vector<microseconds> kill_moments(microseconds from, microseconds whole, int count,
                                       unsigned seed) {
    std::mt19937 rng(seed);
    const long span = whole.count() - from.count();
    std::uniform_int_distribution<long> anywhere(from.count(), whole.count()),
        late(from.count() + span * 4 / 5, whole.count());
    std::vector<microseconds> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(i % 3 == 2 ? late(rng) : anywhere(rng));
    return out;
}

std::vector<std::string> problems_of(const std::string &path) {
    return vorn::check_file(path.c_str());
}

constexpr int kills = 30;

TEST(Crashes, CreateKilledLeavesNoSoundPartialFile) {
    const std::string keys = "1NEW\rTest data\r9\r118\r60000\ry";
    robust::Workspace w;
    const std::string f = robust::make_keyed_file(w.path(), "F", 10, 40, 3, 150);
    // The startup takes most of a run; the kills go where the file is being written. A whole
    // run slowed down by other work on the machine puts every kill after the end, and such a
    // round shows nothing, so it is measured again.
    int absent = 0, partial = 0, finished = 0;
    for (int round = 0; round < 3 && partial + absent == 0; ++round) {
        finished = 0;
        std::filesystem::remove(w.file("NEW.vrn"));
        microseconds appears{};
        const auto whole = run_and_kill(
            VORNADM_EXE, w, keys, microseconds(-1),
            [&] { return std::filesystem::exists(w.file("NEW.vrn")); }, &appears);
        const std::string complete = read_file(w.file("NEW.vrn"));
        ASSERT_EQ(problems_of(w.file("NEW.vrn")), std::vector<std::string>{});

        for (const auto delay : kill_moments(appears * 9 / 10, whole, kills, 7 + round)) {
            std::filesystem::remove(w.file("NEW.vrn"));
            run_and_kill(VORNADM_EXE, w, keys, delay);
            const std::string where = "killed after " + std::to_string(delay.count()) + " us";
            EXPECT_EQ(read_file(w.file("F.vrn")), f) << where;
            if (!std::filesystem::exists(w.file("NEW.vrn"))) {
                ++absent;
            } else if (problems_of(w.file("NEW.vrn")).empty()) {
                EXPECT_EQ(read_file(w.file("NEW.vrn")), complete) << where;
                ++finished;
            } else {
                ++partial;
            }
        }
    }
    std::printf("create: %d kills, %d before the file, %d partial, %d complete\n", kills, absent,
                partial, finished);
    EXPECT_GT(partial + absent, 0);
}

// SIGTERM goes through the programs' signal handler, which must neither hang nor harm the files.
class ResizeCrashes : public testing::TestWithParam<int> {};

TEST_P(ResizeCrashes, NeverLoseTheFile) {
    const std::string keys = "3F\r\r60\r6000\ry";
    robust::Workspace w;
    const std::string old = robust::make_keyed_file(w.path(), "F", 10, 40, 30, 3000);
    const Records old_records = robust::live_records(w.file("F.vrn"));
    microseconds work_file{};
    const auto whole = run_and_kill(
        VORNADM_EXE, w, keys, microseconds(-1),
        [&] { return std::filesystem::exists(w.file("_rehash_.vrn")); }, &work_file);
    ASSERT_EQ(problems_of(w.file("F.vrn")), std::vector<std::string>{});
    const Records new_records = robust::live_records(w.file("F.vrn"));
    ASSERT_EQ(new_records.size(), old_records.size());
    ASSERT_NE(new_records, old_records);

    int saw_old = 0, saw_new = 0;
    for (const auto delay : kill_moments(work_file * 9 / 10, whole, kills, 8)) {
        write_file(w.file("F.vrn"), old);
        std::filesystem::remove(w.file("_rehash_.vrn"));
        run_and_kill(VORNADM_EXE, w, keys, delay, {}, nullptr, GetParam());
        const std::string where = "killed after " + std::to_string(delay.count()) + " us";
        ASSERT_TRUE(std::filesystem::exists(w.file("F.vrn"))) << where;
        EXPECT_EQ(problems_of(w.file("F.vrn")), std::vector<std::string>{}) << where;
        if (read_file(w.file("F.vrn")) == old) {
            ++saw_old;
            continue;
        }
        EXPECT_EQ(robust::live_records(w.file("F.vrn")), new_records) << where;
        ++saw_new;
    }
    std::printf("resize, signal %d: %d kills, %d old file, %d new file\n", GetParam(), kills,
                saw_old, saw_new);
}

INSTANTIATE_TEST_SUITE_P(Crashes, ResizeCrashes, testing::Values(SIGKILL, SIGTERM),
                         [](const auto &info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

TEST(Crashes, StoreKilledKeepsEveryStoredCourseWhole) {
    constexpr int added = 150;
    std::string keys = "1";
    for (int i = 0; i < added; ++i) {
        char cnum[8];
        std::snprintf(cnum, sizeof cnum, "N%03d", i);
        keys += std::string(cnum) + "\ryNAME " + cnum + "\rTEACHER\r" + std::to_string(i % 9 + 1) +
                "\r12.5\rNOTE\r\r\r\r\r";
    }
    robust::Workspace w;
    const std::string initial = robust::make_course_file(w.path(), 40, 4);
    const Records before = robust::live_records(w.file("COURSE.VRN"));
    int none = 0, some = 0, all = 0;
    // The kill moments come from a whole run; one slowed down by other work on the machine puts
    // every kill after the last store, and such a round shows nothing, so it is measured again.
    for (int round = 0; round < 3 && some == 0; ++round) {
        none = all = 0;
        write_file(w.file("COURSE.VRN"), initial);
        const auto written = std::filesystem::last_write_time(w.file("COURSE.VRN"));
        microseconds first_store{};
        const auto whole = run_and_kill(
            VORNDEMO_EXE, w, keys, microseconds(-1),
            [&] { return std::filesystem::last_write_time(w.file("COURSE.VRN")) != written; },
            &first_store);
        const Records after = robust::live_records(w.file("COURSE.VRN"));
        ASSERT_EQ(after.size(), before.size() + added);

        for (const auto delay : kill_moments(first_store * 9 / 10, whole, 40, 9 + round)) {
            write_file(w.file("COURSE.VRN"), initial);
            run_and_kill(VORNDEMO_EXE, w, keys, delay);
            const std::string where = "killed after " + std::to_string(delay.count()) + " us";
            EXPECT_EQ(problems_of(w.file("COURSE.VRN")), std::vector<std::string>{}) << where;
            // What is there is the old courses and the first k new ones, each record whole.
            const Records now = robust::live_records(w.file("COURSE.VRN"));
            Records expected = before;
            const int k = static_cast<int>(now.size() - before.size());
            for (const auto &r : after)
                if (r.first[0] == 'N' && std::stoi(r.first.substr(1)) < k) expected.push_back(r);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(now, expected) << where;
            (k == 0 ? none : k == added ? all : some) += 1;
        }
    }
    std::printf("store: 40 kills, %d before the first store, %d between, %d after the last\n", none,
                some, all);
    EXPECT_GT(some, 0);
}

} // namespace
