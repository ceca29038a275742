// The course demonstration in a real terminal: tmux runs it, keys go in through send-keys and
// the screen comes back through capture-pane, as a person would see it.
#include "course_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

std::string shell_quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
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

class Tmux {
  public:
    explicit Tmux(const demo_tests::CourseDir &dir)
        : prefix_("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -f /dev/null -S " +
                  shell_quoted(dir.file("tmux.sock")) + " ") {}
    ~Tmux() { run("kill-server"); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    int run(const std::string &args) const {
        return std::system((prefix_ + args + " >/dev/null 2>&1").c_str());
    }
    // Text is sent literally, so that words such as "delete" are not taken for key names.
    void type(const std::string &text) const { run("send-keys -t demo -l " + shell_quoted(text)); }
    void key(const std::string &name) const { run("send-keys -t demo " + name); }
    std::string screen() const { return output_of(prefix_ + "capture-pane -p -t demo"); }
    bool wait_for(const std::string &text) const {
        for (int i = 0; i < 300; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string prefix_;
};

TEST(VorndemoInTerminal, KeepsACourseListsAndDeletesIt) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    demo_tests::CourseDir dir;
    Tmux tmux(dir);
    // The shell stays after the program so that its exit status can be read.
    std::string cmd = "cd " + shell_quoted(dir.path()) + " && VORNDEMO_PASSWORD=Pw1 " +
                      shell_quoted(VORNDEMO_EXE) + "; echo status $?; sleep 60";
    ASSERT_EQ(tmux.run("new-session -d -s demo -x 80 -y 25 " + shell_quoted(cmd)), 0);
    ASSERT_TRUE(tmux.wait_for("Course Record Size is 118")) << tmux.screen();

    tmux.type("1c101");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for("Create COURSE (Y/N)?")) << tmux.screen();
    tmux.type("y");
    for (const char *field : {"intro", "smith", "3", "12.5", "a note", "", ""}) {
        tmux.type(field);
        tmux.key("Enter");
    }
    ASSERT_TRUE(tmux.wait_for("Worksheet Only Cost: 12.50")) << tmux.screen();
    tmux.key("Enter");
    tmux.key("Enter");
    tmux.key("Escape");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();

    tmux.type("2y");
    ASSERT_TRUE(tmux.wait_for("REPORT END")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("C101       INTRO                            3   37.50   12.50"
                                 "    0.00    0.00"),
              std::string::npos)
        << tmux.screen();
    tmux.type("x");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();

    tmux.type("1c101");
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for("Course Name: INTRO")) << tmux.screen();
    tmux.type("delete");
    tmux.key("Enter");
    tmux.type("pw1");
    ASSERT_TRUE(tmux.wait_for("ENTER PASSWORD TO DELETE:***")) << tmux.screen();
    tmux.key("Enter");
    ASSERT_TRUE(tmux.wait_for("RECORD DELETED")) << tmux.screen();
    tmux.type("x");
    tmux.key("Escape");
    ASSERT_TRUE(tmux.wait_for("3 - (Q)uit to DOS")) << tmux.screen();
    tmux.type("q");
    ASSERT_TRUE(tmux.wait_for("status 0")) << tmux.screen();
    EXPECT_FALSE(dir.find("C101"));
}

} // namespace
