// What Linux puts where DOS only ever had files: a FIFO or a device under a name the programs
// open, and a limit on the size of the files a process may write (ulimit -f). The programs must
// neither hang nor die: each shows its message for the step that failed and leaves things as
// they were.
#include "robust_support.h"
#include "support/terminal_session.h"
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

struct Samples {
    std::string course, course_large, source, f;
    Samples() {
        robust::Workspace w;
        course = robust::make_course_file(w.path(), 20, 2);
        course_large = robust::make_course_file(w.path(), 4000, 40);
        source = robust::tagdemo_source(2500);
        f = robust::make_keyed_file(w.path(), "F", 10, 40, 30, 3000);
    }
};

const Samples &samples() {
    static const Samples s;
    return s;
}

void make_fifo(const std::string &path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

testing_support::ProgramRun run(const robust::Workspace &w, const std::string &exe,
                                const std::string &keys, int size_limit_blocks = 0) {
    testing_support::ProgramOptions opts;
    opts.dir = w.path();
    opts.env = w.env();
    opts.timeout_seconds = 30;
    if (size_limit_blocks == 0) return testing_support::run_program(exe, keys, opts);
    opts.args = {"-c", "ulimit -f " + std::to_string(size_limit_blocks) + " && exec \"$0\"", exe};
    return testing_support::run_program("/bin/sh", keys, opts);
}

// The run ended by itself, on the keys running out or at its own end, without a sanitizer's
// word and without sort work files left behind.
void expect_clean_end(const testing_support::ProgramRun &r, const robust::Workspace &w) {
    EXPECT_FALSE(r.timed_out) << r.screen;
    EXPECT_TRUE(r.status == 0 || r.status == 3) << "status " << r.status << "\n" << r.screen;
    EXPECT_FALSE(robust::sanitizer_report(r.errors)) << r.errors;
    EXPECT_EQ(w.work_files(), std::vector<std::string>{});
}

struct SpecialFileCase {
    const char *name;
    const char *exe;
    const char *keys;
    const char *special; // the name that is not a regular file
    bool device_link;    // a link to /dev/zero instead of a FIFO
    const char *message; // the program's message for the step that failed
};

void PrintTo(const SpecialFileCase &c, std::ostream *os) {
    *os << c.name;
}

class SpecialFiles : public testing::TestWithParam<SpecialFileCase> {};

TEST_P(SpecialFiles, AreRefusedAtOnce) {
    const SpecialFileCase &c = GetParam();
    robust::Workspace w;
    write_file(w.file("TAGDEMO.CPP"), samples().source);
    const std::string special = w.file(c.special);
    if (c.device_link)
        fs::create_symlink("/dev/zero", special);
    else
        make_fifo(special);

    const testing_support::ProgramRun r = run(w, c.exe, c.keys);
    expect_clean_end(r, w);
    EXPECT_NE(r.screen.find(c.message), std::string::npos) << r.screen;
    const fs::file_status after = fs::symlink_status(special);
    EXPECT_EQ(after.type(), c.device_link ? fs::file_type::symlink : fs::file_type::fifo)
        << "the special file stays what it was";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SpecialFiles,
    testing::Values(SpecialFileCase{"DemoCourseFifo", VORNDEMO_EXE, "", "COURSE.vrn", false,
                                    "$$$ CANNOT OPEN COURSE FILE $$$"},
                    SpecialFileCase{"AdmStatusFifo", VORNADM_EXE, "2COURSE\r", "COURSE.vrn", false,
                                    "$$ Vornlink File Open Failed $$"},
                    SpecialFileCase{"AdmCreateOverFifo", VORNADM_EXE,
                                    "1NEW\rTest data\r40\r512\r5\ry", "NEW.vrn", false,
                                    "$$ UNABLE TO CREATE NEW FILE $$"},
                    SpecialFileCase{"TagdemoDataFifo", TAGDEMO_EXE, "x\r\r\r", "TDATA.DAT", false,
                                    "$$ Error Creating SORT TEST File $$"},
                    SpecialFileCase{"TagdemoDataDevZero", TAGDEMO_EXE, "x\r\r\r", "TDATA.DAT", true,
                                    "$$ Error Creating SORT TEST File $$"}),
    [](const auto &info) { return std::string(info.param.name); });

struct SizeLimitCase {
    const char *name;
    const char *exe;
    const char *keys;
    std::function<void(const robust::Workspace &)> setup;
    int limit_blocks; // of 512 bytes, as ulimit -f counts
    const char *message;
    const char *kept;    // a file that must come out of the run unchanged, "" for none
    const char *partial; // a new file the failure may leave, refused by the checker; "" none
};

void PrintTo(const SizeLimitCase &c, std::ostream *os) {
    *os << c.name;
}

class SizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(SizeLimit, IsAFailedWriteNotAKill) {
    const SizeLimitCase &c = GetParam();
    robust::Workspace w;
    c.setup(w);
    const std::string kept = *c.kept ? read_file(w.file(c.kept)) : "";

    const testing_support::ProgramRun r = run(w, c.exe, c.keys, c.limit_blocks);
    expect_clean_end(r, w);
    EXPECT_NE(r.screen.find(c.message), std::string::npos) << r.screen;
    if (*c.kept) {
        EXPECT_TRUE(read_file(w.file(c.kept)) == kept) << c.kept << " changed";
    }
    for (const std::string &p : w.keyed_file_problems())
        EXPECT_TRUE(*c.partial && p.rfind(std::string(c.partial) + ":", 0) == 0) << p;
}

const auto with_f = [](const robust::Workspace &w) { write_file(w.file("F.vrn"), samples().f); };

INSTANTIATE_TEST_SUITE_P(
    Programs, SizeLimit,
    testing::Values(
        SizeLimitCase{"AdmCreate", VORNADM_EXE, "1NEW\rTest data\r40\r512\r500\ry", with_f, 64,
                      "$$ ERROR Writing record $$", "F.vrn", "NEW.vrn"},
        // F.vrn (about 150 KiB) fits under the limit; its resize to 12,000 records does not.
        SizeLimitCase{"AdmResize", VORNADM_EXE, "3F\r\r\r12000\ry", with_f, 320, "$$", "F.vrn",
                      "_rehash_.vrn"},
        SizeLimitCase{"DemoList", VORNDEMO_EXE, "2nn",
                      [](const robust::Workspace &w) {
                          write_file(w.file("COURSE.VRN"), samples().course_large);
                      },
                      8, "ERROR", "COURSE.VRN", ""},
        SizeLimitCase{"TagdemoSort", TAGDEMO_EXE, "x\r\r\r",
                      [](const robust::Workspace &w) {
                          write_file(w.file("TAGDEMO.CPP"), samples().source);
                          // The data file is made first, without a limit, so that the limit
                          // meets the sort's work files.
                          run(w, TAGDEMO_EXE, "x\r\r\r");
                      },
                      8, "$$", "TDATA.DAT", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The engine on a file that another process cuts short while it is open: in both modes every
// operation ends (no SIGBUS reaches the program) and gives what it gives on the system-call
// path or fails with its own read or write code. The cut falls on a page boundary: within the
// page that holds a new end a mapping still reads zeros past it (see dosio/mapping.h).
TEST(CutShortWhileOpen, EveryOperationGivesTheSystemCallResultOrItsCode) {
    const int cut = 16 * 4096; // hash blocks whole, records from number 868 on gone
    struct Op {
        const char *name;
        std::function<int(char *)> call;
        std::vector<int> codes; // the operation's own read and write codes
    };
    const std::vector<Op> ops = {
        {"fetch of a record that is gone",
         [](char *b) { return vorn::read_key(1, "K2999", b); },
         {6, 8}},
        {"fetch of a key not there", [](char *b) { return vorn::read_key(1, "NOPE", b); }, {6, 8}},
        {"store", [](char *b) { return vorn::write_key(1, "NEW", b); }, {6, 7, 8, 9}},
        {"read by number",
         [](char *b) {
             vorn::rec = 2900;
             return vorn::read_rec(1, b);
         },
         {6, 8}},
        {"rewrite by number",
         [](char *b) {
             vorn::rec = 2900;
             return vorn::write_rec(1, b);
         },
         {6, 7, 8, 9}},
        {"delete", [](char *) { return vorn::rdelete(1, 2900); }, {6, 7, 8, 9}},
        {"scan past the cut",
         [](char *b) {
             vorn::rec = 860;
             return vorn::read_seq(1, b);
         },
         {6, 8}},
    };
    const char *asked = std::getenv("DOSIO_NOMAP");
    const std::string mode_asked = asked ? asked : "";
    robust::Workspace w;
    const std::string whole = robust::make_keyed_file(w.path(), "F", 10, 40, 30, 3000);
    ASSERT_GT(whole.size(), std::size_t(cut));
    for (const Op &o : ops) {
        SCOPED_TRACE(o.name);
        std::pair<int, int> seen[2]; // result and code: system calls, then the mapping
        for (int mapped = 0; mapped < 2; ++mapped) {
            write_file(w.file("F.vrn"), whole);
            setenv("DOSIO_NOMAP", mapped ? "0" : "1", 1);
            ASSERT_EQ(vorn::vr_open(1, w.file("F").c_str()), 0);
            pid_t cutter = ::fork();
            if (cutter == 0) _exit(::truncate(w.file("F.vrn").c_str(), cut) == 0 ? 0 : 1);
            int status = 0;
            ASSERT_EQ(::waitpid(cutter, &status, 0), cutter);
            ASSERT_EQ(status, 0);
            char buf[64] = {};
            vorn::vrerror = 0;
            vorn::rec = -1; // a lookup from the start
            seen[mapped] = {o.call(buf), vorn::vrerror};
            vorn::vr_close(1);
        }
        if (asked)
            setenv("DOSIO_NOMAP", mode_asked.c_str(), 1);
        else
            unsetenv("DOSIO_NOMAP");
        const bool failed_with_its_code =
            seen[1].first == -1 &&
            std::find(o.codes.begin(), o.codes.end(), seen[1].second) != o.codes.end();
        EXPECT_TRUE(seen[1] == seen[0] || failed_with_its_code)
            << "mapped " << seen[1].first << " code " << seen[1].second << ", system calls "
            << seen[0].first << " code " << seen[0].second;
    }
}

// In a real terminal the failed create ends the way any other failure does: the program's own
// way out restores the terminal (no alternate screen, the cursor shown, the settings as before).
TEST(SizeLimitInATerminal, LeavesTheTerminalAsItWas) {
    if (!testing_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    robust::Workspace w;
    testing_support::TerminalSession session(w.path());
    testing_support::TerminalProgram program;
    program.exe = "/bin/sh";
    program.args = {"-c", "stty -g > before && ulimit -f 64 && exec \"$0\"", VORNADM_EXE};
    program.dir = w.path();
    // The shell stays, so that the terminal is looked at as the user has it then.
    program.then = "echo $? > status; stty -g > after; sleep 60";
    ASSERT_TRUE(session.start(program));
    ASSERT_TRUE(session.wait_for("Vornstore - ")) << session.screen();
    for (const char *answer : {"1NEW", "Test data", "40", "512", "500"}) {
        session.type(answer);
        session.keys("Enter");
    }
    session.type("y");
    ASSERT_TRUE(session.wait_for("$$ ERROR Writing record $$")) << session.screen();
    session.keys("Escape");
    session.keys("Escape");
    ASSERT_TRUE(robust::wait_until([&] { return !read_file(w.file("after")).empty(); },
                                   std::chrono::seconds(20)))
        << session.screen();
    EXPECT_EQ(read_file(w.file("status")), "0\n");
    EXPECT_EQ(read_file(w.file("after")), read_file(w.file("before")));
    EXPECT_EQ(session.query("#{alternate_on} #{cursor_flag}"), "0 1");
}

} // namespace
