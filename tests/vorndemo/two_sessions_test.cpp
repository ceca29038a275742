// Two programs on one course file: a session that showed a course stores it only while its slot
// still holds it, and a session whose file was replaced (a resize) opens the new one and goes on.
// Session A is stopped at a chosen key while the other program works, then runs out its keys.
#include "course_files.h"

#include "support/live_program.h"
#include "support/vorn_fixture.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using demo_tests::Course;
using demo_tests::CourseDir;
using demo_tests::row;

const Course intro{"C101", "INTRO", "SMITH", 3, 12.5f, "N1", 'Y', 10.0f, 1.5f, 2.25f};
const std::string password = "VORNDEMO_PASSWORD=secret";

// The Enter keys that end the course name and take every later value as offered: the store.
const std::string rest_of_form(9, '\r');
// B, in a session of its own: deletes C101 and creates C202, which takes its slot (the file has
// one hash block, so the deleted slot is the first free one of every key).
const std::string replace_c101 = "1C101\rdelete\rsecret\r "
                                 "C202\ryNEW NAME" +
                                 rest_of_form + "\x1bq";

testing_support::LiveProgram start(const CourseDir &d) {
    return {VORNDEMO_EXE, d.path(), {"TMP=" + d.file("tmp"), password}};
}

testing_support::ProgramRun resize(const CourseDir &d, const std::string &records) {
    testing_support::ProgramOptions o;
    o.dir = d.path();
    o.args = {"resize", "COURSE", "--records", records};
    return testing_support::run_program(VORN_EXE, "", o);
}

struct StaleCase {
    const char *name;
    std::string a_first; // A up to the point where it waits while B works
    std::string b_keys;
    std::string a_rest;
    const char *message; // A's message on row 24
    const char *c202;    // the name stored under C202 afterwards
    bool c101;           // C101 is still there
};

std::ostream &operator<<(std::ostream &os, const StaleCase &c) {
    return os << c.name;
}

class StaleStore : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleStore, IsRefusedAndLeavesTheOtherProgramsCourse) {
    const StaleCase &c = GetParam();
    CourseDir d(1);
    d.store({intro});
    auto a = start(d);
    ASSERT_TRUE(a.send_and_settle(c.a_first));
    auto b = d.run(c.b_keys, {password});
    ASSERT_EQ(b.status, 0) << b.errors;
    a.send(c.a_rest);
    auto r = a.finish();

    EXPECT_EQ(row(r, 23), c.message);
    EXPECT_EQ(d.live_count(), c.c101 ? 2 : 1);
    EXPECT_EQ(d.find("C101").has_value(), c.c101);
    auto c202 = d.find("C202");
    ASSERT_TRUE(c202);
    EXPECT_STREQ(c202->cname, c.c202);
}

INSTANTIATE_TEST_SUITE_P(
    TwoSessions, StaleStore,
    testing::Values(
        // A shows C101; meanwhile B deletes it and stores C202 in its slot.
        StaleCase{"Save", "1C101\r", replace_c101, "\bX" + rest_of_form,
                  " ERROR UPDATING RECORD", "NEW NAME", false},
        StaleCase{"Delete", "1C101\rdelete\r", replace_c101, "secret\r",
                  " ERROR DELETING RECORD", "NEW NAME", false},
        // A and B both create C202; B stores it first.
        StaleCase{"Create", "1C202\ry", "1C202\ryNEW NAME" + rest_of_form + "\x1bq",
                  "OTHER" + rest_of_form, " ERROR WRITING RECORD", "NEW NAME", true}),
    [](const auto &info) { return std::string(info.param.name); });

// Session A waits after its first keys while other programs resize COURSE and store C909 into
// the new file.
class ReplacedCourseFile : public testing::Test {
  protected:
    void SetUp() override { d.store({intro}); }
    void replace_after(const std::string &keys) {
        ASSERT_TRUE(a.send_and_settle(keys));
        auto rs = resize(d, "300");
        ASSERT_EQ(rs.status, 0) << rs.errors;
        d.store({{"C909", "LATER"}});
    }
    CourseDir d;
    testing_support::LiveProgram a = start(d);
};

// The save of the course A looked up in the old file is refused (the course on the screen is
// the old file's), and the next pass works on the new file.
TEST_F(ReplacedCourseFile, IsOpenedAgainAndTheOldCourseIsNotStored) {
    replace_after("1C101\r");
    a.send("\bX" + rest_of_form + " C909\r\bY" + rest_of_form);
    auto r = a.finish();

    EXPECT_EQ(row(r, 23), "");
    EXPECT_EQ(row(r, 1), " Course Number:");
    EXPECT_EQ(testing_support::KeyedFile(d.course_file()).header().records, 306);
    auto c101 = d.find("C101");
    ASSERT_TRUE(c101);
    EXPECT_STREQ(c101->cname, "INTRO");
    auto c909 = d.find("C909");
    ASSERT_TRUE(c909);
    EXPECT_STREQ(c909->cname, "LATEY");
}

TEST_F(ReplacedCourseFile, IsListedAsItIsNow) {
    replace_after("");
    a.send("2nn");
    auto r = a.finish();

    EXPECT_EQ(row(r, 4).substr(0, 15), "C101       INTR");
    EXPECT_EQ(row(r, 5).substr(0, 15), "C909       LATE");
    EXPECT_NE(r.screen.find("************* REPORT END"), std::string::npos);
}

} // namespace
