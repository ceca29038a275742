// The writing commands beside other writers: a lookup and its write in one turn, several records
// in one turn, and a command that waited for its turn while a resize replaced the file goes on
// in the new file. This process holds the writers' turn through the engine's DOS interface and
// lets the command wait for it.
#include "vorn_run.h"

#include "support/live_program.h"
#include "support/vorn_fixture.h"

#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using testing_support::LiveProgram;
using testing_support::ScratchDir;
using vorn_testing::vorn;

// F.vrn: key length 3, record size 8, one hash block, so that every key's walk starts at slot 0.
void create_f(const ScratchDir &dir) {
    ASSERT_EQ(vorn(dir, {"create", "F", "--key-length", "3", "--record-size", "8", "--records",
                         "0"})
                  .status,
              0);
}

std::string text_of(const ScratchDir &dir, const std::string &key) {
    auto r = vorn(dir, {"get", "F", key, "--all", "--text"});
    return r.status == 0 ? r.screen : "(" + std::to_string(r.status) + ")";
}

// The writers' turn at F held by this process, through slot 1 of the DOS interface.
class HeldTurn {
  public:
    explicit HeldTurn(const ScratchDir &dir) {
        EXPECT_EQ(vorn::vr_open(1, dir.file("F").c_str()), 0);
        EXPECT_EQ(vorn::hold_turn(1), 0);
    }
    ~HeldTurn() { release(); }
    void release() {
        if (held_) {
            vorn::end_turn(1);
            vorn::vr_close(1);
        }
        held_ = false;
    }

  private:
    bool held_ = true;
};

// A command started while this process holds the turn, once it waits for it.
void start_waiting(LiveProgram &p, const ScratchDir &dir) {
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return testing_support::lock_waited_on(dir.file("F.vrn")); },
        std::chrono::seconds(60)))
        << "the command never waited for its turn: " << p.errors();
}

TEST(Turns, DelLooksUpAndErasesInOneTurn) {
    ScratchDir dir;
    create_f(dir);
    ASSERT_EQ(vorn(dir, {"put", "F", "K", "old"}).status, 0);
    {
        HeldTurn turn(dir);
        LiveProgram del(VORN_EXE, dir.path(), {}, {"del", "F", "K"});
        start_waiting(del, dir);
        // Meanwhile K goes and J takes its slot (slot 0: the first free one of every key).
        char k[8], j[8] = "new";
        vorn::rec = -1;
        ASSERT_EQ(vorn::read_key(1, "K", k), 0);
        ASSERT_EQ(vorn::rdelete(1, vorn::rec), 0);
        ASSERT_EQ(vorn::write_key(1, "J", j), 0);
        ASSERT_EQ(vorn::rec, 0);
        turn.release();
        auto r = del.finish();
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_NE(r.errors.find("no record with the key \"K\""), std::string::npos) << r.errors;
    }
    EXPECT_EQ(text_of(dir, "J"), "new\n");
    EXPECT_EQ(text_of(dir, "K"), "(1)");
}

// What a resize does, while it holds the turn: a new file under the name, the old one marked.
void replace_f(const ScratchDir &dir) {
    const int old = ::open(dir.file("F.vrn").c_str(), O_RDWR);
    ASSERT_GE(old, 0);
    ASSERT_EQ(vorn(dir, {"create", "G", "--key-length", "3", "--record-size", "8", "--records",
                         "500"})
                  .status,
              0);
    ASSERT_EQ(vorn(dir, {"put", "G", "A", "in-new"}).status, 0);
    ASSERT_EQ(::rename(dir.file("G.vrn").c_str(), dir.file("F.vrn").c_str()), 0);
    ASSERT_EQ(::pwrite(old, "REPLCD", 6, 0), 6);
    ::close(old);
}

TEST(Turns, PutThatWaitedOutAResizeStoresIntoTheNewFile) {
    for (const char *insert : {"", "--insert"}) {
        ScratchDir dir;
        create_f(dir);
        ASSERT_EQ(vorn(dir, {"put", "F", "A", "in-old"}).status, 0);
        HeldTurn turn(dir);
        std::vector<std::string> args{"put", "F", "B", "late", "A", "changed"};
        if (*insert) args.emplace_back(insert);
        LiveProgram put(VORN_EXE, dir.path(), {}, args);
        start_waiting(put, dir);
        replace_f(dir);
        turn.release();
        auto r = put.finish();
        EXPECT_EQ(r.status, 0) << insert << r.errors;
        EXPECT_EQ(testing_support::KeyedFile(dir.file("F.vrn")).header().records, 512) << insert;
        EXPECT_EQ(text_of(dir, "B"), "late\n") << insert;
        EXPECT_EQ(text_of(dir, "A"), *insert ? "in-new\nchanged\n" : "changed\n") << insert;
    }
}

TEST(Turns, PutOfSeveralKeysStoresAllOrRefusesBeforeWriting) {
    ScratchDir dir;
    create_f(dir);
    struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{"put", "F", "bob", "1", "amy", "2", "cat", "3"}, 0, ""},
        {{"put", "F", "bob", "10", "dan", "4", "--insert"}, 0, ""},
        {{"put", "F", "eve", "5", "fay"}, 2, "the key \"fay\" has no value"},
        {{"put", "F", "eve", "5", "long", "6"}, 2, "more than the file's key length of 3"},
        {{"put", "F", "eve", "5", "fay", "123456789"}, 2, "longer than the record size 8"},
        {{"put", "F", "eve", "3565", "fay", "zz", "--hex"}, 2, "not a hex digit"},
    };
    for (const auto &c : cases) {
        auto r = vorn(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2] << ": " << r.errors;
        if (*c.err) {
            EXPECT_NE(r.errors.find(c.err), std::string::npos) << r.errors;
        }
    }
    auto list = vorn(dir, {"list", "F", "--text"});
    EXPECT_EQ(list.screen, "bob\t1\namy\t2\ncat\t3\nbob\t10\ndan\t4\n");
}

} // namespace
