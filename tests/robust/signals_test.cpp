// SIGINT, SIGTERM, SIGHUP and SIGQUIT while the programs run: each ends by the signal, removes
// the sort's work files and leaves the keyed files sound; in a real terminal the terminal comes
// back as it was.
#include "robust_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using testing_support::read_file;
using testing_support::write_file;

struct Samples {
    std::string course, source, f;
    Samples() {
        robust::Workspace w;
        course = robust::make_course_file(w.path(), 4000, 40);
        source = robust::tagdemo_source(2500);
        f = robust::make_keyed_file(w.path(), "F", 10, 40, 30, 3000);
    }
};

const Samples &samples() {
    static const Samples s;
    return s;
}

struct SignalCase {
    const char *name;
    const char *exe;
    const char *keys;
    bool work_files;    // the sort's work files exist when the signal comes
    bool while_running; // the signal comes as soon as the first work file is there
    int sig;
};

void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << c.name;
}

void set_up(const robust::Workspace &w) {
    write_file(w.file("COURSE.VRN"), samples().course);
    write_file(w.file("TAGDEMO.CPP"), samples().source);
    write_file(w.file("F.vrn"), samples().f);
}

class Signals : public testing::TestWithParam<SignalCase> {};

TEST_P(Signals, EndTheProgramAndRemoveTheWorkFiles) {
    const SignalCase &c = GetParam();
    robust::Workspace w;
    set_up(w);
    robust::LiveProgram p(c.exe, w.path(), w.env());
    p.send(c.keys);
    if (c.while_running) {
        ASSERT_TRUE(robust::wait_until([&] { return !w.work_files().empty(); }, seconds(60)));
    } else {
        ASSERT_TRUE(robust::wait_until([&] { return p.waiting_for_key(); }, seconds(60)));
        // The program sits at its prompt; give it a moment to be sure it stays there.
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_TRUE(p.waiting_for_key());
    }
    EXPECT_EQ(!w.work_files().empty(), c.work_files);
    p.signal(c.sig);
    EXPECT_EQ(p.wait(seconds(20)), 128 + c.sig);
    EXPECT_FALSE(robust::sanitizer_report(p.errors())) << p.errors();
    EXPECT_EQ(w.work_files(), std::vector<std::string>{});
    EXPECT_EQ(w.keyed_file_problems(), std::vector<std::string>{});
    EXPECT_EQ(read_file(w.file("F.vrn")), samples().f);
}

// The course list waits for a key after its last line, before the sort run ends; the sort test
// waits for Enter before the sorted list, after the merge.
const char *const at_report_end = "2nn";
const char *const at_sorted_list = "x\r\r";

INSTANTIATE_TEST_SUITE_P(
    Programs, Signals,
    testing::Values(
        SignalCase{"VorndemoReportEndInt", VORNDEMO_EXE, at_report_end, true, false, SIGINT},
        SignalCase{"VorndemoReportEndTerm", VORNDEMO_EXE, at_report_end, true, false, SIGTERM},
        SignalCase{"VorndemoReportEndHup", VORNDEMO_EXE, at_report_end, true, false, SIGHUP},
        SignalCase{"VorndemoSortingTerm", VORNDEMO_EXE, at_report_end, true, true, SIGTERM},
        SignalCase{"VorndemoReportEndQuit", VORNDEMO_EXE, at_report_end, true, false, SIGQUIT},
        SignalCase{"VorndemoMenuInt", VORNDEMO_EXE, "", false, false, SIGINT},
        SignalCase{"TagdemoSortedListInt", TAGDEMO_EXE, at_sorted_list, true, false, SIGINT},
        SignalCase{"TagdemoSortedListTerm", TAGDEMO_EXE, at_sorted_list, true, false, SIGTERM},
        SignalCase{"TagdemoSortedListHup", TAGDEMO_EXE, at_sorted_list, true, false, SIGHUP},
        SignalCase{"TagdemoSortingHup", TAGDEMO_EXE, at_sorted_list, true, true, SIGHUP},
        SignalCase{"TagdemoSortedListQuit", TAGDEMO_EXE, at_sorted_list, true, false, SIGQUIT},
        SignalCase{"VornadmMenuInt", VORNADM_EXE, "", false, false, SIGINT},
        SignalCase{"VornadmResizePromptTerm", VORNADM_EXE, "3F\r\r60\r", false, false, SIGTERM},
        SignalCase{"VornadmRecordDumpHup", VORNADM_EXE, "7F\r12\r", false, false, SIGHUP}),
    [](const auto &info) { return std::string(info.param.name); });

// A real terminal under tmux: the shell records the terminal settings before and after the
// program, which is ended by a signal at its last prompt with the sort's work files present.
std::string shell_quoted(const std::string &s) {
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::string output_of(const std::string &cmd) {
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The process whose parent is `parent`, or -1.
pid_t child_of(pid_t parent) {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent)
            return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
}

class TerminalSignals : public testing::TestWithParam<int> {};

TEST_P(TerminalSignals, RestoreTheTerminal) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    robust::Workspace w;
    set_up(w);
    const std::string tmux = "LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
                             shell_quoted(w.file("tmux.sock")) + " ";
    const std::string cmd =
        "cd " + shell_quoted(w.path()) +
        " && echo $$ > shell.pid && stty -g > before && TMP=" + shell_quoted(w.tmp()) + " " +
        shell_quoted(VORNDEMO_EXE) + "; echo $? > status; stty -g > after; sleep 60";
    // The server goes with the test, however it ends.
    const std::unique_ptr<const std::string, void (*)(const std::string *)> server(
        &tmux,
        [](const std::string *t) { std::system((*t + "kill-server >/dev/null 2>&1").c_str()); });
    ASSERT_EQ(std::system((tmux + "new-session -d -s sig -x 80 -y 25 " + shell_quoted(cmd) +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const auto screen = [&] { return output_of(tmux + "capture-pane -p -t sig"); };
    const auto shows = [&](const std::string &text) {
        return robust::wait_until([&] { return screen().find(text) != std::string::npos; },
                                  seconds(20));
    };
    EXPECT_TRUE(shows("Course Record Size is 118")) << screen();
    std::system((tmux + "send-keys -t sig 2 n n >/dev/null 2>&1").c_str());
    EXPECT_TRUE(shows("REPORT END")) << screen();
    EXPECT_NE(screen().find("C3999      COURSE NAME 3999"), std::string::npos) << screen();
    EXPECT_FALSE(w.work_files().empty());

    const pid_t shell = static_cast<pid_t>(std::stoi(read_file(w.file("shell.pid"))));
    const pid_t demo = child_of(shell);
    ASSERT_GT(demo, 0);
    kill(demo, GetParam());
    EXPECT_TRUE(
        robust::wait_until([&] { return !read_file(w.file("after")).empty(); }, seconds(20)));
    EXPECT_EQ(read_file(w.file("status")), std::to_string(128 + GetParam()) + "\n");
    EXPECT_EQ(read_file(w.file("after")), read_file(w.file("before")));
    EXPECT_EQ(w.work_files(), std::vector<std::string>{});
    EXPECT_EQ(w.keyed_file_problems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Vorndemo, TerminalSignals, testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto &info) {
        return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
    });

} // namespace
