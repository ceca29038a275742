/*
 * Drives the dosio calls against real files and compares return values, handles and bytes on disk
 * with what DOS-style callers expect. The fixture makes a scratch directory the working directory,
 * so a relative name given to dosio and a path from dir_.file() reach the same file. Armed faults
 * and environment variables belong to the whole process, so faults are cleared around every test
 * and the environment is put back after use. Transfers are tried both through a memory mapping and
 * through system calls, with DOSIO_NOMAP choosing at open. The last tests run a separate probe
 * program, since faults armed from the environment and cleanup at exit need a process of their
 * own.
 */
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "dosio/mapped.h"

#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Shared fixture. Its tests may use relative names freely, because the working directory is the
// scratch directory from SetUp until TearDown.
class Dosio : public ::testing::Test {
  protected:
    // Faults are cleared before anything else so that a count left armed earlier in the process
    // cannot hit this test's first calls. The old directory must be read before the change, or
    // TearDown would have nowhere to return to.
    void SetUp() override {
        dosio::clear_faults();
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Faults go first, because an armed remove fault could otherwise strike the cleanup of work
    // files. The working directory is left before dir_ is destroyed, which happens only after
    // TearDown returns.
    void TearDown() override {
        dosio::clear_faults();
        dosio::remove_temp_files();
        fs::current_path(old_cwd_);
    }
    // Creates missing parent directories, so "Data/x" works in an empty scratch directory. It
    // writes through the support helper and not through dosio, which leaves fault counts and
    // last_failure untouched.
    void touch(const std::string &rel, const std::string &bytes = "x") {
        fs::create_directories(fs::path(dir_.file(rel)).parent_path());
        write_file(dir_.file(rel), bytes);
    }
    ScratchDir dir_;
    fs::path old_cwd_;
};

// Three names differ only in case, so this needs a file system that tells case apart. An exact
// match is preferred; otherwise byte order decides, where capitals come before small letters:
// COURSE.vrn, Course.vrn, course.VRN.
TEST_F(Dosio, ResolvesDosNames) {
    touch("Data/COURSE.vrn", "upper");
    touch("Data/course.VRN", "lower");
    touch("Data/Course.vrn", "exact");
    touch("Data/other.vrn");
    struct Case {
        const char *dosname;
        const char *path;
    };
    const Case cases[] = {
        {"Data/Course.vrn", "Data/Course.vrn"},  // the exact name wins
        {"DATA\\COURSE.VRN", "Data/COURSE.vrn"}, // then the first in sorted order
        {"c:data\\OTHER.VRN", "Data/other.vrn"}, // drive prefix ignored
        {"data/NEW.vrn", "Data/NEW.vrn"},        // missing last component kept as typed
        {"nodir\\X.VRN", "nodir/X.VRN"},         // nothing to match: all as typed
        {"C:", "."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dosio::resolve(c.dosname), c.path) << c.dosname;

    // An absolute name with both kinds of separator: the scratch path must come through unchanged
    // while DATA and other.VRN are still matched without regard to case.
    std::string abs = dir_.path() + "\\DATA\\other.VRN";
    EXPECT_EQ(dosio::resolve(abs.c_str()), dir_.path() + "/Data/other.vrn");
}

TEST_F(Dosio, OpenCreateAndTransfers) {
    EXPECT_EQ(dosio::open_shared("MISSING.VRN"), -1);
    EXPECT_FALSE(fs::exists(dir_.file("MISSING.VRN")));

    touch("file.dat", "old contents");
    int h = dosio::open_shared("FILE.DAT");
    ASSERT_GE(h, 0);
    char buf[16] = {};
    // Offsets in "old contents": 4 is the c, so three bytes give "con" and leave the position at
    // 7. After the pwrite at 0 the next read must therefore give "te".
    EXPECT_EQ(dosio::seek(h, 4), 4);
    EXPECT_EQ(dosio::read(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "con");
    EXPECT_EQ(dosio::pwrite(h, "NEW", 3, 0), 3);
    EXPECT_EQ(dosio::read(h, buf, 2), 2); // pwrite left the position alone
    EXPECT_EQ(std::string(buf, 2), "te");
    // Sixteen bytes are asked for at 9 of a 12-byte file, so the count is 12 - 9 = 3: a read
    // across the end is short, not a failure.
    EXPECT_EQ(dosio::pread(h, buf, 16, 9), 3);
    EXPECT_EQ(dosio::seek(h, -1), -1);
    // Still 12, because NEW replaced the three bytes of "old" in place.
    EXPECT_EQ(dosio::size(h), 12);
    EXPECT_EQ(dosio::commit(h), 0);
    EXPECT_EQ(dosio::close(h), 0);
    EXPECT_EQ(read_file(dir_.file("file.dat")), "NEW contents");

    h = dosio::create("FILE.DAT"); // truncates the existing file, keeps its name
    ASSERT_GE(h, 0);
    EXPECT_EQ(dosio::write(h, "ab", 2), 2);
    dosio::close(h);
    EXPECT_EQ(read_file(dir_.file("file.dat")), "ab");

    EXPECT_EQ(dosio::create_exclusive("file.dat"), -1);
    // The link dangles: its target does not exist. An exclusive create that followed it would make
    // the target, so both the refusal and the target's absence are checked.
    fs::create_symlink(dir_.file("target"), dir_.file("link"));
    EXPECT_EQ(dosio::create_exclusive("link"), -1);
    EXPECT_FALSE(fs::exists(dir_.file("target")));
    h = dosio::create_exclusive("fresh");
    ASSERT_GE(h, 0);
    dosio::close(h);
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("fresh").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO would hold an open (or the first read) until someone writes, and a device never
// ends: each open refuses them at once, and a create leaves them as they are.
TEST_F(Dosio, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir_.file("zero"));
    fs::create_directory(dir_.file("dir"));
    // One name for each kind that must be refused: a pipe, a link to a device and a directory.
    // last_failure tells which operation refused, so open and create are checked apart.
    for (const char *name : {"fifo", "zero", "dir"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dosio::open_shared(name), -1);
        EXPECT_EQ(dosio::last_failure(), dosio::op::open);
        EXPECT_EQ(dosio::open_readonly(name), -1);
        EXPECT_EQ(dosio::create(name), -1);
        EXPECT_EQ(dosio::last_failure(), dosio::op::create);
    }
    // The refused creates must not have replaced the names either: is_symlink looks at the link
    // itself and would be false if a regular file now stood there.
    EXPECT_TRUE(fs::is_fifo(dir_.file("fifo")));
    EXPECT_TRUE(fs::is_symlink(dir_.file("zero")));
    touch("plain", "abc");
    int h = dosio::open_readonly("plain");
    ASSERT_GE(h, 0);
    EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0) << "a regular file's handle blocks as usual";
    dosio::close(h);
}

TEST_F(Dosio, RemoveRenameExists) {
    touch("a.txt", "A");
    touch("b.txt", "B");
    EXPECT_TRUE(dosio::exists("A.TXT"));
    EXPECT_EQ(dosio::rename("A.TXT", "B.TXT"), 0); // replaces b.txt
    EXPECT_FALSE(fs::exists(dir_.file("a.txt")));
    EXPECT_EQ(read_file(dir_.file("b.txt")), "A");
    EXPECT_EQ(dosio::remove("b.TXT"), 0);
    EXPECT_FALSE(dosio::exists("b.txt"));
    // The name is already gone, so a second remove reports failure instead of passing as done.
    EXPECT_EQ(dosio::remove("b.txt"), -1);
    EXPECT_EQ(dosio::rename("none", "other"), -1);
    EXPECT_EQ(dosio::current_dir(), fs::current_path().string());
}

TEST_F(Dosio, DirectorySearch) {
    touch("ONE.VRN");
    touch("two.vrn", "12345");
    touch("three.dat");
    touch(".hidden.vrn");
    fs::create_directory(dir_.file("dir.vrn"));
    struct Case {
        const char *pattern;
        unsigned attrib;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*.vrn", 0, {"ONE.VRN", "two.vrn"}},
        {"C:*.VRN", 0x10, {"ONE.VRN", "dir.vrn", "two.vrn"}},
        {"*.vrn", 0x02, {".hidden.vrn", "ONE.VRN", "two.vrn"}},
        {"t??.*", 0, {"two.vrn"}},
        {"*.*", 0, {"ONE.VRN", "three.dat", "two.vrn"}},
        {"*.xyz", 0, {}},
        {"nodir\\*.*", 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        dosio::find_data fb;
        // find_first and find_next return 0 while they have a match. For a pattern with no match,
        // or a missing directory, the first call already ends the loop, and state must be null
        // then too.
        for (int r = dosio::find_first(c.pattern, c.attrib, fb); r == 0; r = dosio::find_next(fb)) {
            got.push_back(fb.name);
            if (fb.name == "two.vrn") {
                EXPECT_EQ(fb.size, 5);
            }
        }
        EXPECT_EQ(fb.state, nullptr) << "a finished search releases its state";
        EXPECT_EQ(got, c.names) << c.pattern;
    }
    // This search is left after its first match, so find_close has to release the state. The name
    // comes back without the directory given in the pattern.
    std::string pat = dir_.path() + "\\*.DAT";
    dosio::find_data fb;
    ASSERT_EQ(dosio::find_first(pat.c_str(), 0, fb), 0);
    EXPECT_EQ(fb.name, "three.dat");
    dosio::find_close(fb);
    EXPECT_EQ(fb.state, nullptr);
}

TEST_F(Dosio, TemporaryFiles) {
    ScratchDir tmp;
    setenv("TMP", tmp.path().c_str(), 1);
    // Occupies number 1 beforehand, so the second SORT file has to skip from 0 to 2. MERGE starts
    // at 0 again, since only names with the same prefix collide.
    write_file(tmp.file("SORT1.$$$"), "taken");
    std::string n0, n1, n2;
    int h0 = dosio::create_temp("SORT", n0);
    int h1 = dosio::create_temp("SORT", n1);
    int h2 = dosio::create_temp("MERGE", n2);
    ASSERT_GE(h0, 0);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(n0, tmp.file("SORT0.$$$"));
    EXPECT_EQ(n1, tmp.file("SORT2.$$$")); // 1 was taken
    EXPECT_EQ(n2, tmp.file("MERGE0.$$$"));
    struct stat st;
    ASSERT_EQ(::stat(n0.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (int h : {h0, h1, h2})
        dosio::close(h);

    // A work file removed by its owner is no longer ours: a file made later under the same
    // name by someone else survives the cleanup.
    EXPECT_EQ(dosio::remove(n1.c_str()), 0);
    // The name is made again outside dosio. Cleanup must go by what dosio still owns, not by names
    // it once handed out, or it would delete this file.
    write_file(n1, "someone else's");
    dosio::remove_temp_files();
    EXPECT_FALSE(fs::exists(n0));
    EXPECT_FALSE(fs::exists(n2));
    EXPECT_TRUE(fs::exists(n1));
    EXPECT_TRUE(fs::exists(tmp.file("SORT1.$$$")));

    // The directory in TMP does not exist, so create_temp has to try the next variable instead of
    // failing.
    setenv("TMP", dir_.file("missing").c_str(), 1); // falls through to TMPDIR
    setenv("TMPDIR", tmp.path().c_str(), 1);
    std::string n3;
    int h3 = dosio::create_temp("X", n3);
    ASSERT_GE(h3, 0);
    EXPECT_EQ(n3, tmp.file("X0.$$$"));
    dosio::close(h3);
    dosio::remove_temp_files();
    EXPECT_FALSE(fs::exists(n3));
    // The environment outlives the test, and later tests would otherwise inherit these
    // directories.
    unsetenv("TMP");
    unsetenv("TMPDIR");
}

// Each entry's function makes one counted call of its operation per run. With the fault set on
// call 2, the three runs must succeed, fail and succeed.
TEST_F(Dosio, FaultSwitchFailsTheNthCallOnly) {
    touch("f", "0123456789");
    char buf[4];
    struct Case {
        dosio::op o;
        std::function<bool()> call; // true when the call succeeded
    };
    // Some calls count under more than one operation: pread appears under read and under seek.
    // sync_dir has no operation of its own and counts as a commit.
    const Case cases[] = {
        {dosio::op::open,
         [] {
             int h = dosio::open_shared("f");
             if (h >= 0) dosio::close(h);
             return h >= 0;
         }},
        {dosio::op::create,
         [] {
             int h = dosio::create("g");
             if (h >= 0) dosio::close(h);
             return h >= 0;
         }},
        {dosio::op::read,
         [&] {
             int h = dosio::open_shared("f");
             long r = dosio::read(h, buf, 4);
             dosio::close(h);
             return r == 4;
         }},
        {dosio::op::read,
         [&] {
             int h = dosio::open_shared("f");
             long r = dosio::pread(h, buf, 4, 2);
             dosio::close(h);
             return r == 4;
         }},
        {dosio::op::write,
         [] {
             int h = dosio::open_shared("f");
             long r = dosio::write(h, "ab", 2);
             dosio::close(h);
             return r == 2;
         }},
        {dosio::op::seek,
         [] {
             int h = dosio::open_shared("f");
             auto r = dosio::seek(h, 3);
             dosio::close(h);
             return r == 3;
         }},
        {dosio::op::seek,
         [&] {
             int h = dosio::open_shared("f");
             long r = dosio::pread(h, buf, 4, 2);
             dosio::close(h);
             return r == 4;
         }},
        {dosio::op::close,
         [] {
             int h = dosio::open_shared("f");
             return dosio::close(h) == 0;
         }},
        {dosio::op::commit,
         [] {
             int h = dosio::open_shared("f");
             int r = dosio::commit(h);
             dosio::close(h);
             return r == 0;
         }},
        {dosio::op::remove,
         [] {
             // The file is written anew on each run, because a run that succeeded has taken the
             // name away. The rename entry does the same for its source and replaces s when it is
             // already there.
             write_file("r", "x");
             return dosio::remove("r") == 0;
         }},
        {dosio::op::rename,
         [] {
             write_file("r", "x");
             return dosio::rename("r", "s") == 0;
         }},
        {dosio::op::alloc, [] { return !dosio::alloc_fails(); }},
        {dosio::op::find,
         [] {
             dosio::find_data fb;
             int r = dosio::find_first("*", 0, fb);
             dosio::find_close(fb);
             return r == 0;
         }},
        {dosio::op::lock,
         [] {
             int h = dosio::open_shared("f");
             int r = dosio::lock(h);
             dosio::close(h);
             return r == 0;
         }},
        {dosio::op::commit, [] { return dosio::sync_dir("f") == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.o));
        dosio::fail_nth(c.o, 2);
        EXPECT_TRUE(c.call());
        EXPECT_FALSE(c.call());
        // Several entries close their handle after the failed call, so a close that succeeds must
        // leave last_failure as it was.
        EXPECT_EQ(dosio::last_failure(), c.o);
        EXPECT_TRUE(c.call()) << "a fault fires once";
    }
    // The very next read is set to fail and then cleared, so a clear that missed the pending count
    // would show in the read below.
    dosio::fail_nth(dosio::op::read, 1);
    dosio::clear_faults();
    int h = dosio::open_shared("f");
    EXPECT_EQ(dosio::read(h, buf, 4), 4);
    dosio::close(h);
}

TEST_F(Dosio, FaultSwitchFromTheNthCallOnStaysUntilCleared) {
    // Counting from 2, the first call passes and the 25 after it all fail; a fault that fired once
    // would let the loop's second call through.
    dosio::fail_from(dosio::op::alloc, 2);
    EXPECT_FALSE(dosio::alloc_fails());
    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(dosio::alloc_fails()) << i;
    // Arming again replaces the standing fault and restarts the count: the next call is number 1
    // and fails, and the one after it succeeds.
    dosio::fail_nth(dosio::op::alloc, 1);
    EXPECT_TRUE(dosio::alloc_fails());
    EXPECT_FALSE(dosio::alloc_fails()) << "fail_nth fires once again";
    dosio::fail_from(dosio::op::alloc, 1);
    dosio::clear_faults();
    EXPECT_FALSE(dosio::alloc_fails());
}

// The lock belongs to a file and a thread, not to one handle: held_here is true for any handle of
// the held file in the locking thread and false in other threads.
TEST_F(Dosio, LockMakesHandlesTakeTurns) {
    touch("f", "0123456789");
    int first = dosio::open_shared("f");
    int second = dosio::open_shared("f");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    touch("other", "0123456789");
    int other = dosio::open_shared("other");
    ASSERT_GE(other, 0);
    EXPECT_FALSE(dosio::writers_lock_held_here(second));
    ASSERT_EQ(dosio::lock(first), 0);
    // Locks are not counted. The file is locked twice here but unlocked once below, and the waiter
    // must get it then or the join would never return.
    EXPECT_EQ(dosio::lock(first), 0) << "the holder may lock again";
    EXPECT_TRUE(dosio::writers_lock_held_here(first));
    EXPECT_TRUE(dosio::writers_lock_held_here(second)) << "another handle of the held file";
    EXPECT_FALSE(dosio::writers_lock_held_here(other));

    std::atomic<bool> second_holds{false};
    std::thread waiter([&] {
        EXPECT_FALSE(dosio::writers_lock_held_here(second)) << "another thread holds it";
        EXPECT_EQ(dosio::lock(second), 0);
        second_holds = true;
        EXPECT_EQ(dosio::unlock(second), 0);
    });
    // The pause gives the waiter time to reach its lock call. A slow start cannot cause a false
    // failure, since the flag is still false then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_holds) << "a second open of the file waits, even in one process";
    EXPECT_EQ(dosio::unlock(first), 0);
    // The waiter may hold the lock by now, but this asks about the calling thread, so the answer
    // is false whichever way the threads run.
    EXPECT_FALSE(dosio::writers_lock_held_here(second));
    waiter.join();
    EXPECT_TRUE(second_holds);
    ASSERT_EQ(dosio::lock(other), 0);
    dosio::close(other);
    // A new open takes the lowest free descriptor, so this handle can get the number just closed.
    // A lock remembered by number alone would then seem to be held on f.
    other = dosio::open_shared("f");
    ASSERT_GE(other, 0);
    EXPECT_FALSE(dosio::writers_lock_held_here(other)) << "a closed handle holds no lock";
    dosio::close(other);

    EXPECT_EQ(dosio::lock(-1), -1);
    EXPECT_EQ(dosio::last_failure(), dosio::op::lock);
    dosio::close(first);
    dosio::close(second);
}

TEST_F(Dosio, WhatTheResizeAsksOfAnOpenFile) {
    touch("Data/COURSE.vrn", "old");
    int h = dosio::open_shared("DATA\\course.VRN");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dosio::opened_path(h), "Data/COURSE.vrn");
    EXPECT_EQ(dosio::link_count(h), 1);
    // link_count follows the open file, not its path: 2 with a second name, then 0 once both names
    // are removed, while the handle still works.
    fs::create_hard_link(dir_.file("Data/COURSE.vrn"), dir_.file("other.vrn"));
    EXPECT_EQ(dosio::link_count(h), 2);
    fs::remove(dir_.file("Data/COURSE.vrn"));
    fs::remove(dir_.file("other.vrn"));
    EXPECT_EQ(dosio::link_count(h), 0) << "replaced: no name reaches the file any more";

    // sync_dir takes the name of a file and syncs the directory holding it. The file need not
    // exist, as here, but the directory must, and DATA is matched to Data.
    EXPECT_EQ(dosio::sync_dir("DATA\\_REHASH_.VRN"), 0);
    EXPECT_EQ(dosio::sync_dir((dir_.path() + "/Data/x").c_str()), 0);
    EXPECT_EQ(dosio::sync_dir("nodir/x"), -1);

    int work = dosio::create("Data/_rehash_.vrn");
    ASSERT_GE(work, 0);
    EXPECT_EQ(dosio::opened_path(work), "Data/_rehash_.vrn");
    EXPECT_EQ(dosio::copy_attributes(-1, work), -1);
    // The source has no name left, so its attributes can only be reached through the handle.
    // fchmod ignores the umask, which makes 0640 exact.
    ASSERT_EQ(::fchmod(h, 0640), 0);
    // Only root can give a file to another owner, so that part is tried only with those rights.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::fchown(h, 65534, 65534), 0);
    }
    EXPECT_EQ(dosio::copy_attributes(h, work), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("Data/_rehash_.vrn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    dosio::close(work);
    dosio::close(h);
    EXPECT_EQ(dosio::opened_path(h), "") << "a closed handle is forgotten";
    // The skip returns from the test, so it comes after the mode checks and the closes, which hold
    // for every user. Only the owner and group checks follow, using the stat taken earlier.
    if (!root) GTEST_SKIP() << "giving the owner and group needs root";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// Several threads, each on its own files, create, open (mapped), transfer and close while
// another arms and clears faults of an operation they do not use; each thread's last failure is
// its own.
TEST_F(Dosio, ThreadsWorkSideBySide) {
    constexpr int workers = 4;
    std::atomic<bool> stop{false};
    std::thread armer([&] {
        // Arms and clears without pause for as long as the workers run. They never rename, so a
        // fault that reached another operation would lower the count of good rounds.
        while (!stop) {
            dosio::fail_nth(dosio::op::rename, 1);
            dosio::clear_faults();
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&, t] {
            std::string name = "t" + std::to_string(t);
            for (int round = 0; round < 200; ++round) {
                // Lays down 64 bytes so that the pwrite at 3 stays inside the file: the longest
                // text, such as "t3:199", has 6 bytes and ends at 9.
                const std::string blank(64, '.');
                int made = dosio::create(name.c_str());
                bool ok = made >= 0 && dosio::write(made, blank.data(), 64) == 64 &&
                          dosio::close(made) == 0;
                int h = dosio::open_shared(name.c_str());
                std::string bytes = name + ":" + std::to_string(round);
                const long n = static_cast<long>(bytes.size());
                ok = ok && h >= 0 && dosio::pwrite(h, bytes.data(), bytes.size(), 3) == n;
                // The zeros end the text that is read back, which lets it be compared as a C
                // string.
                char back[32] = {};
                ok = ok && dosio::pread(h, back, bytes.size(), 3) == n;
                ok = ok && bytes == back && dosio::opened_path(h) == name;
                // A negative offset fails on purpose. The thread must then see its own seek
                // failure, whatever the other threads are doing.
                ok = ok && dosio::pread(h, back, 1, -1) == -1 &&
                     dosio::last_failure() == dosio::op::seek;
                ok = ok && dosio::close(h) == 0;
                if (ok) ++good;
            }
        });
    for (std::thread &t : threads)
        t.join();
    // Set only after the workers have been joined, so faults were being armed through all of their
    // rounds.
    stop = true;
    armer.join();
    EXPECT_EQ(good, workers * 200);
}

// open_shared (or open_readonly) with the mapping (the default) or without it, whatever the
// test run asks for.
int open_in_mode(const char *name, bool nomap, bool readonly = false) {
    const char *asked = std::getenv("DOSIO_NOMAP");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    // Below, that pointer is only tested for null, never read.
    const std::string kept = asked ? asked : "";
    if (nomap)
        setenv("DOSIO_NOMAP", "1", 1);
    else
        unsetenv("DOSIO_NOMAP");
    int h = readonly ? dosio::open_readonly(name) : dosio::open_shared(name);
    // Put back right after the open: the callers rely on the handle keeping the mode it was opened
    // in for its later transfers.
    if (asked)
        setenv("DOSIO_NOMAP", kept.c_str(), 1);
    else
        unsetenv("DOSIO_NOMAP");
    return h;
}

// The same transfers through the mapping and through system calls (DOSIO_NOMAP=1) give the
// same counts, the same bytes read and the same file, on a read-write and a read-only handle.
TEST_F(Dosio, MappedAndSystemCallTransfersAgree) {
    // 10000 bytes are two pages of 4096 and 1808 more. The repeating letters make a transfer from
    // a slightly wrong offset visible.
    std::string start;
    for (int i = 0; i < 10000; ++i) // not a whole number of pages
        start += static_cast<char>('a' + i % 26);
    struct Case {
        const char *what;
        bool write;
        std::int64_t off;
        std::size_t n;
    };
    // Offsets are chosen around edges: 4090 with 20 bytes crosses the page boundary at 4096, and
    // 9990 with 20 has ten bytes before the end and ten after.
    const Case cases[] = {
        {"inside", false, 4090, 20},
        {"whole file", false, 0, 10000},
        {"across the end", false, 9990, 20},
        {"at the end", false, 10000, 5},
        {"past the end", false, 12000, 5},
        {"nothing", false, 500, 0},
        {"write inside", true, 4090, 20},
        {"write to the end", true, 9980, 20},
        {"write across the end", true, 9990, 20},
        {"write past the end", true, 10100, 4},
    };
    for (bool readonly : {false, true})
        for (const Case &c : cases) {
            std::string result[2];
            for (int nomap = 0; nomap < 2; ++nomap) {
                // The file is written afresh for each mode, so a write in the first run cannot
                // change what the second one sees.
                write_file(dir_.file("f"), start);
                int h = open_in_mode("f", nomap, readonly);
                ASSERT_GE(h, 0);
                // Bytes the read does not deliver stay '#', so storing more than the returned
                // count shows up in the comparison.
                std::string buf(c.n, '#');
                std::string data(c.n, 'W');
                long got = c.write ? dosio::pwrite(h, data.data(), c.n, c.off)
                                   : dosio::pread(h, buf.data(), c.n, c.off);
                EXPECT_EQ(dosio::commit(h), 0);
                EXPECT_EQ(dosio::close(h), 0);
                // Joins the count, the buffer and the whole file into one string, so a difference
                // in any of them fails the case. Index 0 is the mapping, index 1 the system calls.
                result[nomap] = std::to_string(got) + " " + buf + " " + read_file(dir_.file("f"));
            }
            // Compared as a truth value, so a failure prints the case name and not two strings of
            // some ten thousand bytes.
            EXPECT_TRUE(result[0] == result[1]) << c.what << (readonly ? ", read-only" : "");
        }
}

// Another process cuts an open file short. A page the file no longer has fails the transfer
// through the mapping (no SIGBUS reaches the program, nothing is written past the end); through
// system calls the same transfers give the kernel's counts. What the file still has reads the
// same in both.
TEST_F(Dosio, FileCutShortWhileOpen) {
    const std::string start(3 * 4096 + 100, 'z');
    struct Outcome {
        long inside, read_gone, write_gone;
        dosio::op read_failed, write_failed;
        std::uintmax_t size_after;
    };
    Outcome seen[2];
    for (int nomap = 0; nomap < 2; ++nomap) {
        write_file(dir_.file("f"), start);
        int h = open_in_mode("f", nomap);
        ASSERT_GE(h, 0);
        pid_t cutter = ::fork();
        // The child leaves with _exit, which skips destructors and exit handlers; otherwise it
        // would run the parent's cleanup. 4106 bytes remain, the second page keeping only ten.
        if (cutter == 0) _exit(::truncate(dir_.file("f").c_str(), 4096 + 10) == 0 ? 0 : 1);
        int status = 0;
        // Waiting for the child makes sure the file is already short when the transfers start.
        ASSERT_EQ(::waitpid(cutter, &status, 0), cutter);
        ASSERT_EQ(status, 0);

        Outcome &o = seen[nomap];
        char buf[100];
        // 4000 to 4100 lies within the 4106 bytes left, though it crosses into the second page, so
        // it succeeds in both modes. The transfers below start at 8192, in a page that is wholly
        // gone.
        o.inside = dosio::pread(h, buf, 100, 4000);
        EXPECT_EQ(std::string(buf, 100), start.substr(0, 100));
        o.read_gone = dosio::pread(h, buf, 100, 2 * 4096);
        o.read_failed = dosio::last_failure();
        o.write_gone = dosio::pwrite(h, buf, 100, 2 * 4096);
        o.write_failed = dosio::last_failure();
        dosio::commit(h);
        EXPECT_EQ(dosio::close(h), 0);
        o.size_after = fs::file_size(dir_.file("f"));
    }
    EXPECT_EQ(seen[0].inside, 100);
    EXPECT_EQ(seen[0].read_gone, -1);
    EXPECT_EQ(seen[0].read_failed, dosio::op::read);
    EXPECT_EQ(seen[0].write_gone, -1);
    EXPECT_EQ(seen[0].write_failed, dosio::op::write);
    // The refused write must not have grown the file again: it keeps its 4106 bytes.
    EXPECT_EQ(seen[0].size_after, 4096u + 10);

    EXPECT_EQ(seen[1].inside, 100);
    // For the kernel, reading past the end is a count of 0 and no failure, so last_failure is not
    // checked in this mode. The write extends the file to 8192 + 100 = 8292 bytes.
    EXPECT_EQ(seen[1].read_gone, 0);
    EXPECT_EQ(seen[1].write_gone, 100);
    EXPECT_EQ(seen[1].size_after, 2u * 4096 + 100);
}

// A SIGBUS that is not a transfer of dosio's goes to the handler that was there before, or
// ends the program as it would without dosio.
void touch_a_vanished_page(const std::string &path) {
    write_file(path, std::string(3 * 4096, 'v'));
    int fd = ::open(path.c_str(), O_RDWR);
    // Volatile keeps the compiler from dropping the store below, whose only purpose is to raise
    // the signal.
    auto *p = static_cast<volatile char *>(
        ::mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // Only 100 bytes stay, so the third page of the mapping has no file behind it and touching it
    // raises SIGBUS. Exit code 2 marks a failed preparation, and 0 a signal that never ended the
    // program.
    if (::ftruncate(fd, 100) != 0) _exit(2);
    p[2 * 4096] = 'x';
    _exit(0);
}

TEST_F(Dosio, ForeignSigbusIsPassedOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no handler of dosio yet
    const std::string mine = dir_.file("mine"), other = dir_.file("other");
    auto with_previous_handler = [&] {
        // This handler must be in place before dosio first maps a file, as it is the one the
        // signal has to be passed on to. Code 42 is used by no other exit here.
        struct sigaction before {};
        before.sa_handler = [](int) { _exit(42); };
        sigaction(SIGBUS, &before, nullptr);
        write_file(mine, "mapped by dosio");
        int h = open_in_mode(mine.c_str(), false);
        char c;
        // A transfer through the mapping has to work first, which shows that dosio is in use when
        // the foreign signal comes.
        if (h < 0 || dosio::pread(h, &c, 1, 0) != 1) _exit(1);
        touch_a_vanished_page(other);
    };
    EXPECT_EXIT(with_previous_handler(), testing::ExitedWithCode(42), "");
    auto with_default_action = [&] {
        write_file(mine, "mapped by dosio");
        int h = open_in_mode(mine.c_str(), false);
        char c;
        if (h < 0 || dosio::pread(h, &c, 1, 0) != 1) _exit(1);
        touch_a_vanished_page(other);
    };
    // With no earlier handler the default action must end the process; reaching the exit with 0
    // would fail this check.
    EXPECT_DEATH(with_default_action(), "");
}

// The link has an existing target, so a create that followed it would empty the file. The
// unchanged contents matter as much as the refusal.
TEST_F(Dosio, CreateNeverTruncatesThroughALink) {
    touch("target", "keep me");
    fs::create_symlink(dir_.file("target"), dir_.file("_rehash_.vrn"));
    EXPECT_EQ(dosio::create("_rehash_.vrn"), -1);
    EXPECT_EQ(read_file(dir_.file("target")), "keep me");
}

TEST_F(Dosio, ShortWriteStoresHalf) {
    int h = dosio::create("w");
    // The second write stores half of its four bytes, "ef", and returns 2. The position moves by
    // those two only, so "i" lands right behind them.
    dosio::short_write_nth(2);
    EXPECT_EQ(dosio::write(h, "abcd", 4), 4);
    EXPECT_EQ(dosio::write(h, "efgh", 4), 2);
    EXPECT_EQ(dosio::write(h, "i", 1), 1);
    // Half of one byte rounds down to 0: nothing is stored, and the file still begins with a.
    dosio::short_write_nth(1);
    EXPECT_EQ(dosio::pwrite(h, "z", 1, 0), 0);
    dosio::close(h);
    EXPECT_EQ(read_file(dir_.file("w")), "abcdefi");
}

TEST_F(Dosio, EnvironmentArmsFaultsAndExitRemovesWorkFiles) {
    ScratchDir tmp;
    testing_support::ProgramOptions opts;
    opts.dir = dir_.path();
    // Two entries are usable; the unknown operation and the count that is no number must be passed
    // over without disturbing them. The short second write gives "abcd", "ab", "abcd" in the file,
    // and the first open fails.
    opts.env = {"DOSIO_FAULTS=write:2:short,open:1,bogus:1,read:x", "TMP=" + tmp.path()};
    opts.args = {"DATA.BIN"};
    auto run = testing_support::run_program(DOSIO_PROBE_EXE, "", opts);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.screen, "write 4\nwrite 2\nwrite 4\nopen fail\nopen ok\ntemp " +
                              tmp.file("PROBE0.$$$") + "\n");
    EXPECT_EQ(read_file(dir_.file("DATA.BIN")), "abcdababcd");
    // The probe ends without removing its work file, so its absence shows that dosio cleans up
    // when the program exits.
    EXPECT_FALSE(fs::exists(tmp.file("PROBE0.$$$")));
}

// Programs built without the fault switch, as installed ones are, ignore DOSIO_FAULTS.
TEST_F(Dosio, ShippedProgramsIgnoreTheFaultVariable) {
    ScratchDir tmp;
    testing_support::ProgramOptions opts;
    opts.dir = dir_.path();
    // If the variable were heeded, the create fault would end the probe with status 1 before its
    // first write. Status 0 and the full 12 bytes show that nothing was armed.
    opts.env = {"DOSIO_FAULTS=write:2:short,open:1,create:1+", "TMP=" + tmp.path()};
    opts.args = {"DATA.BIN"};
    auto run = testing_support::run_program(DOSIO_SHIPPED_PROBE_EXE, "", opts);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.screen, "write 4\nwrite 4\nwrite 4\nopen ok\nopen ok\ntemp " +
                              tmp.file("PROBE0.$$$") + "\n");
    EXPECT_EQ(read_file(dir_.file("DATA.BIN")), "abcdabcdabcd");
}

} // namespace
