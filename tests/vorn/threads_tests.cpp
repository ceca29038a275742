// Several threads, each with a vorn::File of its own on one keyed file, storing and reading at
// once; and several processes storing into one file through the DOS interface. Writers take
// turns, so nothing stored is lost. The threads test also runs under ThreadSanitizer.
#include "vorn/file.h"
#include "vorn/vorn.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using testing_support::ScratchDir;

namespace {

constexpr int writers = 4;

std::string own_key(int t, int i) {
    return "T" + std::to_string(t) + "-" + std::to_string(i);
}

TEST(Threads, EachWithItsOwnFileOnOneFile) {
    ScratchDir dir;
    const std::string path = dir.file("shared");
    vorn::File::create(path, {"SHARED", 9, 32, 2000});
    constexpr int each = 300, shared_keys = 40;
    std::atomic<int> failures{0};
    auto fail = [&](const std::string &what) {
        ++failures;
        ADD_FAILURE() << what;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t)
        threads.emplace_back([&, t] {
            try {
                vorn::File f = vorn::File::open(path);
                for (int i = 0; i < each && failures == 0; ++i) {
                    const std::string k = own_key(t, i);
                    f.insert(k, k);
                    const auto mine = f.find(k);
                    if (!mine || mine->data.c_str() != k) fail("lost " + k);
                    // Another thread's record is either not there yet or whole.
                    const std::string other = own_key((t + 1) % writers, i);
                    const auto theirs = f.find(other);
                    if (theirs && theirs->data.c_str() != other) fail("torn " + other);
                    // Every thread puts the same keys: each must end up stored once.
                    if (i % 7 == 0) f.put("S" + std::to_string(i % shared_keys), k);
                }
            } catch (const vorn::error &e) {
                fail(e.what());
            }
        });
    for (std::thread &th : threads)
        th.join();

    const vorn::File f = vorn::File::open(path, vorn::open_mode::read_only);
    for (int t = 0; t < writers; ++t)
        for (int i = 0; i < each; ++i)
            ASSERT_EQ(f.find_all(own_key(t, i)).size(), 1u) << own_key(t, i);
    for (int s = 0; s < shared_keys; s += 7)
        EXPECT_EQ(f.find_all("S" + std::to_string(s)).size(), 1u) << s;
    EXPECT_EQ(f.check(), std::vector<std::string>{});
}

// Four programs storing 500 records each into one file at the same time.
TEST(Processes, StoringIntoOneFile) {
    ScratchDir dir;
    const std::string base = dir.file("SHARED");
    vorn::File::create(base, {"SHARED", 9, 20, 2100});
    constexpr int each = 500;
    std::vector<pid_t> children;
    for (int t = 0; t < writers; ++t) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = vorn::vr_open(1, base.c_str()) == 0 ? 0 : 2;
            char rec[20] = {};
            for (int i = 0; i < each && status == 0; ++i) {
                const std::string k = own_key(t, i);
                k.copy(rec, sizeof rec - 1);
                if (vorn::write_key(1, k.c_str(), rec) != 0) status = 1;
            }
            vorn::vr_close_all();
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const vorn::File f = vorn::File::open(base, vorn::open_mode::read_only);
    EXPECT_EQ(f.stats().live, writers * each);
    for (int t = 0; t < writers; ++t)
        for (int i = 0; i < each; ++i) {
            const auto found = f.find_all(own_key(t, i));
            ASSERT_EQ(found.size(), 1u) << own_key(t, i);
            EXPECT_EQ(found[0].data.c_str(), own_key(t, i));
        }
    EXPECT_EQ(f.check(), std::vector<std::string>{});
}

// A process that holds the writers' turn (through the DOS interface, or a vorn::File's turn)
// holds off a writer of another process until the turn ends, or until the holder is killed in
// the middle of it.
TEST(Processes, AHeldTurnHoldsOffOtherWritersUntilItEndsOrItsHolderDies) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "holder killed" : "turn ended");
        ScratchDir dir;
        const std::string base = dir.file("HELD");
        vorn::File::create(base, {"HELD", 9, 20, 200});
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char rec[20] = "holder";
            char byte = 'r';
            if (killed) {
                vorn::File f = vorn::File::open(base);
                const vorn::held_turn turn = f.turn();
                f.insert("HOLDER", "holder");
                (void)!::write(ready[1], &byte, 1);
                for (;;)
                    ::pause();
            }
            int status = vorn::vr_open(1, base.c_str()) == 0 && vorn::hold_turn(1) == 0 &&
                                 vorn::write_key(1, "HOLDER", rec) == 0
                             ? 0
                             : 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(go[0], &byte, 1);
            if (status == 0 && vorn::write_key(1, "LAST", rec) != 0) status = 1;
            vorn::end_turn(1);
            vorn::vr_close_all();
            ::_exit(status);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);

        std::atomic<bool> stored{false};
        std::thread waiter([&] {
            vorn::File f = vorn::File::open(base);
            f.insert("WAITER", "waiter");
            stored = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(stored) << "a writer stored while another process held the turn";
        if (killed)
            ::kill(pid, SIGKILL);
        else
            EXPECT_EQ(::write(go[1], "g", 1), 1);
        waiter.join();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);

        const vorn::File f = vorn::File::open(base, vorn::open_mode::read_only);
        EXPECT_TRUE(f.find("HOLDER"));
        EXPECT_TRUE(f.find("WAITER"));
        EXPECT_EQ(f.find("LAST").has_value(), !killed);
    }
}

// ---- whole records for readers ----------------------------------------------------------

// A record whose every byte depends on its key and its version, so that a mix of two versions
// or another key's record shows.
constexpr int torn_recsize = 256;

std::string versioned(char key, std::uint32_t version) {
    std::string r(torn_recsize, '\0');
    for (int i = 0; i < 4; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<char>(version >> (8 * i));
    for (int i = 4; i < torn_recsize; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<char>(key * 131 + version * 7 + i * 13);
    return r;
}

bool whole_record_of(char key, const std::string &data) {
    if (data.size() != torn_recsize) return false;
    std::uint32_t version = 0;
    for (int i = 0; i < 4; ++i)
        version |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[static_cast<std::size_t>(i)])) << (8 * i);
    return data == versioned(key, version);
}

// The writer of the torn-read tests, until `stop`: record A rewritten in place, version after
// version, and X and Y taking turns in one slot (each erased, the other stored into the slot it
// left).
void keep_writing(const std::string &path, const std::atomic<bool> &stop) {
    vorn::File f = vorn::File::open(path);
    const std::int32_t a = f.insert("A", versioned('A', 0));
    std::int32_t held = f.insert("X", versioned('X', 0));
    char now = 'X';
    for (std::uint32_t v = 1; !stop; ++v) {
        f.write(a, versioned('A', v));
        f.erase(held);
        now = now == 'X' ? 'Y' : 'X';
        held = f.insert(std::string(1, now), versioned(now, v));
    }
}

// Lookups of A, X and Y until `reads` are done, through a vorn::File or (`dos`) through slot
// 1 of the DOS interface: the count of those that were not a whole record of the key asked
// for (A must always be there).
long torn_reads(const std::string &path, long reads, bool dos = false) {
    const vorn::File f = vorn::File::open(path, vorn::open_mode::read_only);
    if (dos && vorn::vr_open(1, path.substr(0, path.size() - 4).c_str()) != 0) return reads;
    vorn::record r;
    r.data.resize(torn_recsize);
    long torn = 0;
    for (long i = 0; i < reads; ++i) {
        const char key = "AXY"[i % 3];
        const char k[2] = {key, '\0'};
        // The DOS interface's state is the process's: only the one thread that uses it.
        const bool found = dos ? (vorn::rec = -1, vorn::read_key(1, k, r.data.data()) == 0)
                               : f.find(std::string_view(k, 1), r);
        if (key == 'A' ? !found || !whole_record_of('A', r.data) : found && !whole_record_of(key, r.data))
            ++torn;
    }
    if (dos) vorn::vr_close(1);
    return torn;
}

std::string torn_test_file(const ScratchDir &dir) {
    const std::string path = dir.file("torn");
    vorn::File::create(path, {"TORN", 4, torn_recsize, 40});
    return path + ".vrn";
}

TEST(Threads, ReadersGetWholeRecordsOfTheirKey) {
    ScratchDir dir;
    const std::string path = torn_test_file(dir);
    std::atomic<bool> stop{false};
    std::thread writer(keep_writing, path, std::cref(stop));
    // The writer has stored A before the readers start.
    while (!vorn::File::open(path, vorn::open_mode::read_only).find("A"))
        std::this_thread::yield();
    constexpr int readers = 3;
    constexpr long each = 70000;
    std::atomic<long> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t)
        threads.emplace_back([&] { torn += torn_reads(path, each); });
    for (std::thread &th : threads)
        th.join();
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << readers * each << " reads";
}

TEST(Processes, ReadersGetWholeRecordsOfTheirKey) {
    ScratchDir dir;
    const std::string path = torn_test_file(dir);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::atomic<bool> stop{false};
        std::thread writer(keep_writing, path, std::cref(stop));
        while (!vorn::File::open(path, vorn::open_mode::read_only).find("A"))
            std::this_thread::yield();
        (void)!::write(ready[1], "r", 1);
        writer.join(); // ended by the parent's kill
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const long torn = torn_reads(path, 105000) + torn_reads(path, 105000, true);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(torn, 0) << "of 210000 reads";
}

} // namespace
