// The one way files are made and replaced: exclusive work files, placed only under a free name
// or over the very file that was opened, the fixed work file held for its life, and leftovers
// of ended processes removed.
#include "dosio/dosio.h"
#include "dosio/mem_env.h"
#include "dosio/work_file.h"

#include "support/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Makes work files in a scratch directory or a MemEnv, fills them through put, and then places
// them, uses them to replace a file, or lets them go. The destructor takes part in the checks:
// inner blocks end a work_file's life, and what is left in the directory is looked at afterwards.
// Other processes are played by forked children, which leave by _exit or SIGKILL so that no
// destructor runs in them.
void put(const dosio::work_file &w, const std::string &bytes) {
    ASSERT_EQ(dosio::write(w.handle(), bytes.data(), bytes.size()),
              static_cast<long>(bytes.size()));
}

// lstat looks at the name itself, so a link would show its own mode and not its target's. The mask
// drops the file type bits and keeps the permissions.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(WorkFile, IsMadeExclusivelyBesideItsTargetAndPlacedOnlyUnderAFreeName) {
    ScratchDir dir;
    const std::string target = dir.file("T.vrn");
    {
        dosio::work_file w(target);
        ASSERT_TRUE(w.ok());
        EXPECT_EQ(fs::path(w.path()).parent_path(), fs::path(dir.path()));
        // rfind with position 0 asks whether the name begins with the text: process 123 gives
        // ".T.vrn.123-" and then more.
        EXPECT_EQ(fs::path(w.path()).filename().string().rfind(".T.vrn." +
                                                                std::to_string(::getpid()) + "-",
                                                            0),
                  0u);
        // Only the owner can read it while it is being written; the ordinary mode comes with
        // place, checked below.
        EXPECT_EQ(mode_of(w.path()), 0600u);
        put(w, "new");
        // Another program makes the file meanwhile: it is never replaced.
        write_file(target, "theirs");
        EXPECT_EQ(w.place(target), dosio::name_taken);
    }
    EXPECT_EQ(read_file(target), "theirs");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"T.vrn"});

    fs::remove(target);
    {
        dosio::work_file w(target);
        put(w, "new");
        ASSERT_EQ(w.place(target), 0);
    }
    EXPECT_EQ(read_file(target), "new");
    // umask can be read only by setting it, so the old mask is put back at once. With a mask of
    // 022 the placed file has mode 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"T.vrn"});
}

TEST(WorkFile, WorksOverAnEnvInMemory) {
    dosio::MemEnv mem;
    dosio::scoped_env use(mem);
    {
        dosio::work_file w("T.vrn");
        ASSERT_TRUE(w.ok());
        put(w, "new");
        ASSERT_EQ(w.place("T.vrn"), 0);
        dosio::work_file again("T.vrn");
        EXPECT_EQ(again.place("T.vrn"), dosio::name_taken);
    }
    std::string bytes;
    ASSERT_TRUE(mem.contents("T.vrn", bytes));
    EXPECT_EQ(bytes, "new");
    std::vector<std::string> names;
    ASSERT_TRUE(mem.list_dir("", names));
    EXPECT_EQ(names, std::vector<std::string>{"T.vrn"});
}

// A replacement renames over the old file only while its name still reaches the file that was
// opened and the work name still reaches the work file; otherwise nothing moves.
TEST(WorkFile, ReplacesOnlyTheFileThatWasOpened) {
    struct Case {
        const char *name;
        // Runs between the filling of the work file and replace; the lambdas capture nothing, so
        // they convert to this plain pointer.
        void (*meddle)(const std::string &old, const std::string &work, const ScratchDir &dir);
        bool replaced;
    };
    const Case cases[] = {
        {"untouched", [](const std::string &, const std::string &, const ScratchDir &) {}, true},
        {"old file replaced by another",
         [](const std::string &old, const std::string &, const ScratchDir &dir) {
             write_file(dir.file("newer"), "newer");
             // The name now leads to a new file while h still has the first one open.
             fs::rename(dir.file("newer"), old);
         },
         false},
        {"work name swapped for a link",
         [](const std::string &, const std::string &work, const ScratchDir &dir) {
             write_file(dir.file("victim"), "victim");
             fs::remove(work);
             fs::create_symlink(dir.file("victim"), work);
         },
         false},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string old = dir.file("F.vrn");
        write_file(old, "old");
        const int h = dosio::open_shared(old.c_str());
        ASSERT_GE(h, 0);
        {
            dosio::work_file w(old);
            put(w, "resized");
            c.meddle(old, w.path(), dir);
            // Read after the meddling, since what must stay is the content found then: "newer" in
            // the second case, "old" in the third.
            const std::string was = read_file(old);
            const int rc = w.replace(old, h);
            EXPECT_EQ(rc == 0, c.replaced) << c.name;
            EXPECT_EQ(read_file(old), c.replaced ? "resized" : was) << c.name;
            EXPECT_FALSE(fs::is_symlink(old)) << c.name;
        }
        dosio::close(h);
        if (fs::exists(dir.file("victim"))) {
            EXPECT_EQ(read_file(dir.file("victim")), "victim");
        }
    }
}

TEST(WorkFile, FixedNameIsHeldForItsLifeAndALeftoverReplaced) {
    ScratchDir dir;
    const std::string path = dir.file("_rehash_.vrn");
    write_file(path, std::string(5000, 'x')); // left by a resize that ended
    {
        dosio::work_file first = dosio::work_file::fixed(path);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(fs::file_size(path), 0u);
        put(first, "first");
        // Refused although the same process holds the name, and the holder's bytes are not cut off
        // by the try.
        dosio::work_file second = dosio::work_file::fixed(path);
        EXPECT_FALSE(second.ok());
        EXPECT_EQ(read_file(path), "first");
        // Another holder in another process is refused the same way.
        const pid_t child = fork();
        // The child tells the result by its status, 0 for refused, and _exit keeps its copy of
        // first from being destroyed.
        if (child == 0) _exit(dosio::work_file::fixed(path).ok() ? 1 : 0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file(path), "first");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(dosio::work_file::fixed(path).ok());
}

// Global because the callback is a plain function with no place for data of its own; the test
// clears it before use.
std::vector<std::string> reported;
void note_removed(const std::string &path, long) {
    reported.push_back(fs::path(path).filename().string());
}

// A work file whose process was killed goes at the next making of one in that directory; one
// whose process still runs, and holds it, stays.
TEST(WorkFile, LeftoversOfEndedProcessesAreRemoved) {
    ScratchDir dir;
    const std::string target = dir.file("T.vrn");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forks a child that makes a work file, writes one byte to the pipe and then waits or kills
    // itself. Either way w's destructor never runs, so the child does not remove its own file.
    auto maker = [&](bool stay) {
        const pid_t child = fork();
        if (child == 0) {
            dosio::work_file w(target);
            char c = w.ok() ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) _exit(2);
            if (stay) pause();
            ::kill(::getpid(), SIGKILL);
        }
        char c = 0;
        // Blocks until the child has made its file, so the parent does not look too early.
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        return child;
    };
    // The running one first: the making of the other's work file would remove a leftover.
    const pid_t running = maker(true);
    // A destructor ends and reaps the waiting child even when an ASSERT leaves the test early.
    struct ender {
        pid_t pid;
        ~ender() {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } end_running{running};
    const pid_t killed = maker(false);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    std::string left, held;
    for (const std::string &name : names_in(dir.path())) {
        if (name.rfind(".T.vrn." + std::to_string(killed) + "-", 0) == 0) left = name;
        if (name.rfind(".T.vrn." + std::to_string(running) + "-", 0) == 0) held = name;
    }
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(names_in(dir.path()).size(), 2u);

    reported.clear();
    dosio::on_leftover_removed(note_removed);
    {
        dosio::work_file mine(target);
        ASSERT_TRUE(mine.ok());
        EXPECT_TRUE(fs::exists(dir.file(held)));
        EXPECT_FALSE(fs::exists(dir.file(left)));
    }
    // The callback is taken back so that later tests in this process do not add to reported.
    dosio::on_leftover_removed(nullptr);
    EXPECT_EQ(reported, std::vector<std::string>{left});
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
