// Engine and sort failures met by course maintenance and the course list, reached through the
// fault switch: each is shown through the program's error line, and nothing is stored or
// claimed that did not happen.
#include "course_files.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using demo_tests::Course;
using demo_tests::CourseDir;
using demo_tests::row;

const std::string menu_title = std::string(27, ' ') + "VORN - Vornstore";
const std::string report_end = "************* REPORT END";

const std::vector<Course> three = {
    {"C300", "CHEMISTRY", "DR WATSON", 10, 9.99f, "THIRD"},
    {"A100", "ALGEBRA", "SMITH", 3, 12.5f, "FIRST", 'Y'},
    {"B200", "BIOLOGY", "JONES", 2, 100.0f},
};

std::vector<std::string> faults(const std::string &setting) {
    return {"DOSIO_FAULTS=" + setting};
}

bool claims_complete(const testing_support::ProgramRun &r) {
    return r.screen.find(report_end) != std::string::npos;
}

// The first seek of a run is the lookup's hash block read.
TEST(FailedLookup, ShowsAnErrorAndStoresNoSecondCourse) {
    CourseDir d;
    d.store(three);

    auto shown = d.run("1A100\r", faults("seek:1"));
    EXPECT_EQ(row(shown, 23), " ERROR READING RECORD");
    EXPECT_EQ(row(shown, 14), "") << "the create question must not be asked";

    auto next = d.run("1A100\rk", faults("seek:1"));
    EXPECT_EQ(row(next, 1), " Course Number:");
    EXPECT_EQ(row(next, 23), "");

    d.run("1A100\ryDUPLICATE\r\r\r\r\r\r\r\r\r", faults("seek:1"));
    EXPECT_EQ(d.live_count(), 3);
    auto kept = d.find("A100");
    ASSERT_TRUE(kept);
    EXPECT_STREQ(kept->cname, "ALGEBRA");
}

struct ListFault {
    const char *name;
    const char *setting;
    const char *message;
    bool listing_begun; // the failure falls after the list's title was written
};

void PrintTo(const ListFault &c, std::ostream *os) {
    *os << c.name;
}

class CourseListFault : public ::testing::TestWithParam<ListFault> {};

// Read 1 is the header at start-up, reads 2 to 11 the scan, 12 on the records read back.
TEST_P(CourseListFault, StopsWithAnErrorAndNoEndLine) {
    const ListFault &c = GetParam();
    CourseDir d;
    d.store(three);
    auto r = d.run("2nn", faults(c.setting));
    EXPECT_EQ(row(r, 23), std::string(" ") + c.message) << r.screen;
    EXPECT_EQ(row(r, 0) == "COURSE LIST", c.listing_begun) << r.screen;
    EXPECT_FALSE(claims_complete(r)) << r.screen;
    EXPECT_TRUE(d.work_files().empty());

    auto back = d.run("2nnk", faults(c.setting));
    EXPECT_EQ(row(back, 0), menu_title);
    EXPECT_TRUE(d.work_files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CourseList, CourseListFault,
    ::testing::Values(ListFault{"FirstScanRead", "read:2", "ERROR READING COURSE FILE", false},
                      ListFault{"LastScanRead", "read:11", "ERROR READING COURSE FILE", false},
                      ListFault{"ScanSeek", "seek:1", "ERROR READING COURSE FILE", false},
                      ListFault{"RecordReadBack", "read:12", "ERROR READING COURSE FILE", true}),
    [](const auto &info) { return std::string(info.param.name); });

// 3,700 courses: the fetch reloads its buffer from the merge work file after 3657 tags. With
// this file that reload is read 14726 of the run.
TEST(CourseListFetch, FailureStopsTheListWithAnError) {
    CourseDir d{40};
    std::vector<Course> courses;
    char num[16];
    for (int n = 0; n < 3700; ++n) {
        std::snprintf(num, sizeof num, "C%05d", n);
        courses.push_back({num, "NAME", "TEACHER", 1, 2.0f});
    }
    d.store(courses);
    auto r = d.run("2nn", faults("read:14726"));
    EXPECT_EQ(row(r, 23).substr(1, 10), "SORT ERROR") << r.screen;
    EXPECT_FALSE(claims_complete(r));
    EXPECT_EQ(row(d.run("2nnk", faults("read:14726")), 0), menu_title);
    EXPECT_TRUE(d.work_files().empty());
}

} // namespace
