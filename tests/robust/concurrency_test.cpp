// Several programs making and replacing files at once: resizes beside resizes, a link planted
// under a work file, a create that meets a file made meanwhile, outputs onto their input, and
// the work files of interrupted or killed commands. Where two programs must meet at one moment,
// the test holds the file's writers' lock, stops a process or waits until a program reads its
// keys, so that the meeting happens every run.
#include "robust_support.h"

#include "dosio/dosio.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono;
using robust::live_records;
using robust::make_keyed_file;
using robust::wait_until;
using testing_support::lock_waited_on;
using testing_support::names_in;
using testing_support::ProgramOptions;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScratchDir;

namespace {

const char *const resized_ok = "##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####";
const char *const resize_refused = "$$ UNABLE TO CREATE NEW FILE - Re-Size Aborted $$";

// The work files of the vorn tool and the utility in a directory.
std::vector<std::string> work_files_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &n : names_in(dir))
        if (n == "_rehash_.vrn" || (n[0] == '.' && n.size() > 4 && n.ends_with(".new")))
            out.push_back(n);
    return out;
}

ProgramRun vorn(const std::string &dir, std::vector<std::string> args,
                const std::string &input = "") {
    ProgramOptions o;
    o.dir = dir;
    o.args = std::move(args);
    return run_program(VORN_EXE, input, o);
}

ProgramRun adm(const std::string &dir, const std::string &keys) {
    ProgramOptions o;
    o.dir = dir;
    return run_program(VORNADM_EXE, keys, o);
}

std::string resize_keys(const std::string &name, int count) {
    return "3" + name + "\r\r\r" + std::to_string(count) + "\ry";
}

// A program started in the background, its keys or input through a pipe that the test writes
// when it chooses, its output collected in files of a directory of its own.
class Started {
  public:
    Started(const std::string &exe, const std::vector<std::string> &args, const std::string &dir)
        : out_(logs_.file("out")), err_(logs_.file("err")) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (::chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char *> argv{const_cast<char *>(exe.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            _exit(127);
        }
        ::close(in[0]);
        in_ = in[1];
    }
    ~Started() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string &keys) {
        ASSERT_EQ(::write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // True once the program has read every key sent and waits for more.
    bool waits_for_keys() const {
        int unread = -1;
        if (::ioctl(in_, FIONREAD, &unread) != 0 || unread != 0) return false;
        std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
        std::string where;
        wchan >> where;
        return where.find("pipe") != std::string::npos;
    }
    // Closes its input and waits for its end: the exit status, or 128 + the signal.
    int finish() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

  private:
    ScratchDir logs_;
    std::string out_, err_;
    pid_t pid_ = -1;
    int in_ = -1;
    int status_ = -1;
};

// The writers' lock of a keyed file, held by the test as another writer would hold it.
class HeldLock {
  public:
    explicit HeldLock(const std::string &path) : h_(dosio::open_shared(path.c_str())) {
        if (h_ < 0 || dosio::lock(h_) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~HeldLock() { release(); }
    void release() {
        if (h_ >= 0) dosio::close(h_);
        h_ = -1;
    }

  private:
    int h_;
};

testing_support::KeyedHeader header_of(const std::string &path) {
    return testing_support::KeyedFile(path).header();
}

// ---- resizes beside resizes ---------------------------------------------------------------

// Two utility resizes of different files in one directory at the same moment: each file ends
// with its own records, resized or as it was, and never with the other's.
TEST(Concurrency, TwoUtilityResizesInOneDirectoryKeepEachFileItsOwn) {
    for (int round = 0; round < 6; ++round) {
        ScratchDir dir;
        const std::string a = make_keyed_file(dir.path(), "A", 10, 40, 40, 3000);
        const std::string b = make_keyed_file(dir.path(), "B", 10, 60, 40, 3000);
        const auto a_live = live_records(dir.file("A.vrn"));
        const auto b_live = live_records(dir.file("B.vrn"));
        ProgramRun ra, rb;
        std::thread ta([&] { ra = adm(dir.path(), resize_keys("A", 5000)); });
        std::thread tb([&] { rb = adm(dir.path(), resize_keys("B", 6000)); });
        ta.join();
        tb.join();
        int resized = 0;
        for (auto [run, name, before, live] :
             {std::tuple{&ra, "A.vrn", &a, &a_live}, std::tuple{&rb, "B.vrn", &b, &b_live}}) {
            const bool ok = run->screen.find(resized_ok) != std::string::npos;
            EXPECT_TRUE(ok || run->screen.find(resize_refused) != std::string::npos)
                << name << " round " << round;
            EXPECT_EQ(live_records(dir.file(name)), *live) << name << " round " << round;
            if (ok)
                ++resized;
            else
                EXPECT_EQ(read_file(dir.file(name)), *before) << name << " round " << round;
        }
        EXPECT_GE(resized, 1) << "round " << round;
        EXPECT_EQ(work_files_in(dir.path()), std::vector<std::string>{}) << "round " << round;
    }
}

// A second resize that opened the file before the first one replaced it, and takes the lock
// after a store into the new file was acknowledged, stops without writing: the store stays.
// The second resize is held at the lock by the test, stopped while the first one and the store
// run, and let go.
TEST(Concurrency, AResizeOfAReplacedFileStopsAndTheStoreBetweenStays) {
    ScratchDir dir;
    make_keyed_file(dir.path(), "F", 10, 40, 4, 300);
    const std::string path = dir.file("F.vrn");
    HeldLock held(path);
    Started second(VORN_EXE, {"resize", "F", "--records", "2000"}, dir.path());
    ASSERT_TRUE(wait_until([&] { return lock_waited_on(path); }, seconds(60)));
    // Stopped for certain before the lock is given up, so that it cannot take the lock first.
    ASSERT_EQ(::kill(second.pid(), SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(::waitpid(second.pid(), &stopped, WUNTRACED), second.pid());
    ASSERT_TRUE(WIFSTOPPED(stopped));
    held.release();

    const ProgramRun first = vorn(dir.path(), {"resize", "F", "--records", "1500"});
    ASSERT_EQ(first.status, 0) << first.errors;
    const ProgramRun put = vorn(dir.path(), {"put", "F", "NEWKEY", "stored between"});
    ASSERT_EQ(put.status, 0) << put.errors;
    const std::string after_put = read_file(path);

    ASSERT_EQ(::kill(second.pid(), SIGCONT), 0);
    EXPECT_EQ(second.finish(), 2);
    EXPECT_NE(second.err().find("replaced"), std::string::npos) << second.err();
    EXPECT_EQ(read_file(path), after_put);
    const ProgramRun got = vorn(dir.path(), {"get", "F", "NEWKEY"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.screen.substr(0, 14), "stored between");
    EXPECT_EQ(work_files_in(dir.path()), std::vector<std::string>{});
}

// The utility's dialogue opened the file; meanwhile `vorn resize` replaced it and a store went
// into the new file. The utility's resize then stops with code 14 and writes nothing.
TEST(Concurrency, AUtilityResizeWhoseFileWasReplacedDuringItsDialogueStops) {
    ScratchDir dir;
    make_keyed_file(dir.path(), "F", 10, 40, 4, 300);
    const std::string path = dir.file("F.vrn");
    Started utility(VORNADM_EXE, {}, dir.path());
    utility.send("3F\r\r\r2000\r");
    ASSERT_TRUE(wait_until([&] { return utility.waits_for_keys(); }, seconds(60)));

    ASSERT_EQ(vorn(dir.path(), {"resize", "F", "--records", "1500"}).status, 0);
    ASSERT_EQ(vorn(dir.path(), {"put", "F", "NEWKEY", "stored between"}).status, 0);
    const std::string after_put = read_file(path);

    utility.send("y");
    ASSERT_TRUE(wait_until([&] { return utility.waits_for_keys(); }, seconds(60)));
    utility.finish();
    EXPECT_NE(utility.out().find("$$ Errorcode = 14"), std::string::npos);
    EXPECT_NE(utility.out().find("$$ ERROR during RECORD RE-HASH. FILE RE-SIZE ABORTED $$"),
              std::string::npos);
    EXPECT_EQ(read_file(path), after_put);
    EXPECT_EQ(header_of(path).records, 1530);
    EXPECT_EQ(work_files_in(dir.path()), std::vector<std::string>{});
}

// ---- a link planted under a work file -----------------------------------------------------

struct LinkCase {
    const char *name;
    bool utility; // vornadm's _rehash_.vrn, else vorn resize's hidden work file
};

class LinkUnderTheWorkFile : public ::testing::TestWithParam<LinkCase> {};

// Swaps the file at `work` for a symbolic link to `target`, as another user who may write the
// directory would: run as nobody where the test runs as root, else as the test's own user.
void plant_link(const std::string &work, const std::string &target) {
    const struct passwd *other = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    const uid_t uid = other ? other->pw_uid : ::geteuid();
    const gid_t gid = other ? other->pw_gid : ::getegid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = (!other || (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                                    ::setuid(uid) == 0)) &&
                        ::unlink(work.c_str()) == 0 && ::symlink(target.c_str(), work.c_str()) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link was not planted";
    struct stat planted {};
    ASSERT_EQ(::lstat(work.c_str(), &planted), 0);
    EXPECT_EQ(planted.st_uid, uid);
}

// While the resize waits for the writers' lock, another user swaps its work file for a
// symbolic link to a file of the resize's user: the records never go into that file, and no
// link is put in the keyed file's place; the old file stays as it was.
TEST_P(LinkUnderTheWorkFile, IsNeitherWrittenNorInstalled) {
    const LinkCase &c = GetParam();
    ScratchDir dir;
    const std::string old = make_keyed_file(dir.path(), "F", 10, 40, 4, 300);
    const std::string path = dir.file("F.vrn");
    testing_support::write_file(dir.file("victim"), "someone else's file");
    HeldLock held(path);
    std::unique_ptr<Started> resize =
        c.utility ? std::make_unique<Started>(VORNADM_EXE, std::vector<std::string>{}, dir.path())
                  : std::make_unique<Started>(
                        VORN_EXE, std::vector<std::string>{"resize", "F", "--records", "1500"},
                        dir.path());
    if (c.utility) resize->send(resize_keys("F", 1500));
    ASSERT_TRUE(wait_until([&] { return lock_waited_on(path); }, seconds(60)));
    const std::vector<std::string> work = work_files_in(dir.path());
    ASSERT_EQ(work.size(), 1u);
    fs::permissions(dir.path(), fs::perms::all);
    plant_link(dir.file(work[0]), dir.file("victim"));
    held.release();

    if (c.utility) {
        ASSERT_TRUE(wait_until([&] { return resize->waits_for_keys(); }, seconds(60)));
        resize->finish();
        EXPECT_NE(resize->out().find("$$ ERROR Renaming the Re-Hash File $$"), std::string::npos);
    } else {
        EXPECT_EQ(resize->finish(), 2);
    }
    EXPECT_EQ(read_file(dir.file("victim")), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_file(path), old);
}

INSTANTIATE_TEST_SUITE_P(Concurrency, LinkUnderTheWorkFile,
                         ::testing::Values(LinkCase{"Utility", true}, LinkCase{"Tool", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- new files ----------------------------------------------------------------------------

// Another program makes the file while the utility's create dialogue runs: the utility says
// the file exists and leaves it as the other program made it.
TEST(Concurrency, UtilityCreateNeverReplacesAFileMadeDuringItsDialogue) {
    ScratchDir dir;
    Started utility(VORNADM_EXE, {}, dir.path());
    utility.send("1NEWF\rTest data\r10\r20\r100\r");
    ASSERT_TRUE(wait_until([&] { return utility.waits_for_keys(); }, seconds(60)));
    ASSERT_EQ(vorn(dir.path(), {"create", "NEWF", "--key-length", "5", "--record-size", "8",
                                "--records", "10"})
                  .status,
              0);
    const std::string theirs = read_file(dir.file("NEWF.vrn"));
    utility.send("y");
    ASSERT_TRUE(wait_until([&] { return utility.waits_for_keys(); }, seconds(60)));
    utility.finish();
    EXPECT_NE(utility.out().find("$$ File Already Exists - Choose Another Filename $$"),
              std::string::npos);
    EXPECT_EQ(read_file(dir.file("NEWF.vrn")), theirs);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"NEWF.vrn"});
}

// Two creates of one file at once: exactly one makes it, the other says it exists (status 1).
TEST(Concurrency, CreateRacingCreateMakesOneFile) {
    for (int round = 0; round < 40; ++round) {
        ScratchDir dir;
        ProgramRun r[2];
        std::thread t[2];
        for (int i = 0; i < 2; ++i)
            t[i] = std::thread([&, i] {
                r[i] = vorn(dir.path(), {"create", "F", "--key-length", "9", "--record-size",
                                         i == 0 ? "100" : "200", "--records", "2000"});
            });
        for (auto &th : t)
            th.join();
        const int winner = r[0].status == 0 ? 0 : 1;
        ASSERT_EQ(r[winner].status, 0) << "round " << round << r[winner].errors;
        ASSERT_EQ(r[1 - winner].status, 1) << "round " << round;
        EXPECT_NE(r[1 - winner].errors.find("exists"), std::string::npos);
        EXPECT_EQ(header_of(dir.file("F.vrn")).recsize, winner == 0 ? 100 : 200);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"F.vrn"});
    }
}

struct OutputCase {
    const char *name;
    std::vector<std::string> args;
};

class OutputOntoTheInput : public ::testing::TestWithParam<OutputCase> {};

// An output that names the keyed file being read (also by another spelling of its path) is
// refused, and the file stays as it was.
TEST_P(OutputOntoTheInput, IsRefused) {
    ScratchDir dir;
    const std::string before = robust::make_course_file(dir.path(), 20, 2);
    fs::create_directory(dir.file("sub"));
    const ProgramRun r = vorn(dir.path(), GetParam().args);
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_NE(r.errors.find("being read"), std::string::npos) << r.errors;
    EXPECT_EQ(read_file(dir.file("COURSE.VRN")), before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"COURSE.VRN", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(
    Concurrency, OutputOntoTheInput,
    ::testing::Values(
        OutputCase{"ExportCsv", {"export", "COURSE", "--layout", "course", "--output", "COURSE.VRN"}},
        OutputCase{"ExportSqlite",
                   {"export", "COURSE", "--layout", "course", "--format", "sqlite", "--output",
                    "COURSE.VRN"}},
        OutputCase{"MapSvg", {"map", "COURSE", "--svg", "COURSE.VRN"}},
        OutputCase{"Dump", {"dump", "COURSE", "COURSE.VRN"}},
        OutputCase{"AnotherSpelling", {"dump", "COURSE", "sub/../COURSE.VRN"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- interrupted and killed commands ------------------------------------------------------

// Watches a directory for a file that a command makes.
class Watch {
  public:
    explicit Watch(const std::string &dir) : fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
    }
    ~Watch() { ::close(fd_); }
    // Waits for the next file made there whose name starts with "."; false after `limit`.
    bool hidden_file_made(milliseconds limit) {
        const auto end = steady_clock::now() + limit;
        alignas(inotify_event) char buf[4096];
        while (steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0 && e->name[0] == '.') return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return false;
    }

  private:
    int fd_;
};

// Starts `args` in dir and sends it `sig` as soon as its work file appears, until one run was
// ended by the signal while its work file was there (a run may be done before): true then.
bool signalled_while_working(const std::string &dir, const std::vector<std::string> &args,
                             int sig, const std::string &input = "") {
    for (int attempt = 0; attempt < 10; ++attempt) {
        Watch watch(dir);
        Started run(VORN_EXE, args, dir);
        if (!input.empty()) run.send(input);
        const bool made = watch.hidden_file_made(seconds(60));
        if (made) ::kill(run.pid(), sig);
        const int status = run.finish();
        if (made && status == 128 + sig) return true;
        // Done before the signal came: what it made goes, for the next attempt.
        for (const std::string &n : names_in(dir))
            if (n == "F.vrn" || n[0] == '.') fs::remove(fs::path(dir) / n);
    }
    return false;
}

// The first half of the dump of a 3000-record file, made in dir as OLD.vrn and OLD.dump: a
// load given it on its input makes its work file and then waits for the rest.
std::string half_a_dump(const std::string &dir) {
    make_keyed_file(dir, "OLD", 10, 40, 40, 3000);
    EXPECT_EQ(vorn(dir, {"dump", "OLD", "OLD.dump"}).status, 0);
    const std::string dump = read_file(dir + "/OLD.dump");
    return dump.substr(0, dump.find('\n', dump.size() / 2) + 1);
}

// SIGINT, SIGTERM or SIGHUP while `vorn load` makes its file: nothing is left behind.
TEST(Concurrency, AnInterruptedLoadLeavesNothing) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ScratchDir dir;
        const std::string input = half_a_dump(dir.path());
        ASSERT_TRUE(signalled_while_working(dir.path(), {"load", "F"}, sig, input)) << sig;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"OLD.dump", "OLD.vrn"})) << sig;
    }
}

struct KilledCase {
    const char *name;
    std::vector<std::string> args;
    bool resize;    // held at the writers' lock of F.vrn while its work file is there
    bool half_dump; // given half_a_dump on its input, and waiting for the rest
};

class KilledCommand : public ::testing::TestWithParam<KilledCase> {};

// A command killed with SIGKILL leaves its work file; the next command that makes a file in
// that directory removes it and names it on standard error.
TEST_P(KilledCommand, LeavesAWorkFileTheNextRunRemoves) {
    const KilledCase &c = GetParam();
    ScratchDir dir;
    const std::string input = half_a_dump(dir.path());
    robust::make_course_file(dir.path(), 3000, 40);
    ASSERT_EQ(
        vorn(dir.path(), {"export", "COURSE", "--layout", "course", "--output", "COURSE.csv"})
            .status,
        0);
    if (c.resize) {
        ASSERT_EQ(vorn(dir.path(), {"load", "F", "OLD.dump"}).status, 0);
        HeldLock held(dir.file("F.vrn"));
        Started run(VORN_EXE, c.args, dir.path());
        ASSERT_TRUE(wait_until([&] { return lock_waited_on(dir.file("F.vrn")); }, seconds(60)));
        ::kill(run.pid(), SIGKILL);
        EXPECT_EQ(run.finish(), 128 + SIGKILL);
    } else {
        ASSERT_TRUE(signalled_while_working(dir.path(), c.args, SIGKILL, c.half_dump ? input : ""));
    }
    const std::vector<std::string> left = work_files_in(dir.path());
    ASSERT_EQ(left.size(), 1u);

    const ProgramRun next =
        vorn(dir.path(), {"create", "NEXT", "--key-length", "4", "--record-size", "8",
                          "--records", "1"});
    EXPECT_EQ(next.status, 0) << next.errors;
    EXPECT_NE(next.errors.find(left[0]), std::string::npos) << next.errors;
    EXPECT_NE(next.errors.find("removed"), std::string::npos) << next.errors;
    EXPECT_EQ(std::count(next.errors.begin(), next.errors.end(), '\n'), 1) << next.errors;
    EXPECT_EQ(work_files_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Concurrency, KilledCommand,
    ::testing::Values(
        KilledCase{"Load", {"load", "F"}, false, true},
        KilledCase{"Import",
                   {"import", "F", "--layout", "course", "COURSE.csv", "--records", "200000"},
                   false, false},
        KilledCase{"Salvage", {"salvage", "OLD", "F", "--records", "600000"}, false, false},
        KilledCase{"Resize", {"resize", "F", "--records", "20000"}, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// `vorn check` on a FIFO is refused at once, as every other command refuses one.
TEST(Concurrency, CheckRefusesAFifo) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("F.vrn").c_str(), 0644), 0);
    ProgramOptions o;
    o.dir = dir.path();
    o.args = {"check", "F"};
    o.timeout_seconds = 20;
    const ProgramRun r = run_program(VORN_EXE, "", o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("F.vrn"), std::string::npos) << r.errors;
}

} // namespace
