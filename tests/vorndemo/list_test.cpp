// The course list, run on key scripts against course files in scratch directories.
#include "course_files.h"
#include "support/vorn_fixture.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using demo_tests::Course;
using demo_tests::CourseDir;
using demo_tests::row;

// The parentheses matter: in braces 77 and '-' would be taken as two characters, not as a count
// and a fill.
const std::string dashes(77, '-');
const std::string report_end = "************* REPORT END ************";
const std::string invoicing_heading =
    "COURSE #   COURSE NAME                    UNITS COST   WSONLY  QRTAMT  WSOAMT";
const std::string plain_heading =
    "COURSE #   COURSE NAME                     INSTRUCTOR            UNITS  COST";

// Stored in this order so that neither the order of storing nor of the file is the list's.
const std::vector<Course> three = {
    {"C300", "CHEMISTRY FOR BEGINNERS", "DR WATSON", 10, 9.99f, "THIRD", 'N', 74.9f, 12.25f, 3.5f},
    {"A100", "ALGEBRA", "SMITH", 3, 12.5f, "FIRST", 'Y', 12.5f, 1.0f, 2.0f},
    {"B200", "BIOLOGY", "JONES", 2, 100.0f, "", 'N', 175.0f, 0.0f, 0.0f},
    {"D400", "DELETED COURSE", "NOBODY", 1, 1.0f, "GONE", 'N', 0.0f, 0.0f, 0.0f},
};

// Builds all 25 screen rows: the title, a blank row, the body, the end line and empty rows as
// padding. A body may have at most 22 rows, since resize would cut the end line off a longer one.
std::vector<std::string> expected_screen(std::vector<std::string> body) {
    std::vector<std::string> rows = {"COURSE LIST", ""};
    rows.insert(rows.end(), body.begin(), body.end());
    rows.push_back(report_end);
    rows.resize(25);
    return rows;
}

// Stores all four courses and then deletes D400, so the file holds a deleted record which the list
// has to pass over.
void store_three(const CourseDir &d) {
    d.store(three);
    d.remove("D400");
}

struct LayoutCase {
    const char *name;
    std::string keys;
    std::vector<std::string> body; // below the title, up to the end line
};

void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

class CourseListLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares the whole screen, so a stray line or a listed D400 fails as surely as a wrong amount.
// The keys run out after the last answer, which leaves the finished list on the screen.
TEST_P(CourseListLayout, ListsTheLiveCoursesInCourseOrder) {
    const LayoutCase &c = GetParam();
    CourseDir d;
    store_three(d);
    auto r = d.run(c.keys);
    EXPECT_EQ(r.lines(), expected_screen(c.body));
    EXPECT_TRUE(d.work_files().empty());
}

// The COST column is units times cost per unit: C300 has 10 units at 9.99, so 99.90. A yes to
// invoicing leaves no second question, hence two keys there and three in the others. With notes,
// B200 has an empty note and gets just the blank line, without a NOTES line.
INSTANTIATE_TEST_SUITE_P(
    CourseList, CourseListLayout,
    ::testing::Values(
        LayoutCase{
            "InvoicingAsksNoMore",
            "2y",
            {
                invoicing_heading,
                dashes,
                "A100       ALGEBRA                          3   37.50   12.50    1.00    2.00",
                "B200       BIOLOGY                          2  200.00  175.00    0.00    0.00",
                "C300       CHEMISTRY FOR BEGINNERS         10   99.90   74.90   12.25    3.50",
            }},
        LayoutCase{
            "PlainWithoutNotes",
            "2nn",
            {
                plain_heading,
                dashes,
                "A100       ALGEBRA                         SMITH                   3    37.50",
                "B200       BIOLOGY                         JONES                   2   200.00",
                "C300       CHEMISTRY FOR BEGINNERS         DR WATSON              10    99.90",
            }},
        LayoutCase{
            "PlainWithNotesUnderEachCourse",
            "2NY",
            {
                plain_heading,
                dashes,
                "A100       ALGEBRA                         SMITH                   3    37.50",
                "          NOTES: FIRST",
                "",
                "B200       BIOLOGY                         JONES                   2   200.00",
                "",
                "C300       CHEMISTRY FOR BEGINNERS         DR WATSON              10    99.90",
                "          NOTES: THIRD",
                "",
            }}),
    [](const auto &info) { return std::string(info.param.name); });

// The ? is passed over without an echo and the n is shown as N. No key is left for the second
// question, so it stands there unanswered.
TEST(CourseList, QuestionsEchoTheirAnswers) {
    CourseDir d;
    store_three(d);
    auto r = d.run("2?n");
    EXPECT_EQ(row(r, 4), " DO YOU WANT INVOICING INFORMATION (Y/N)? N");
    EXPECT_EQ(row(r, 6), " DO YOU WANT COURSE NOTES PRINTED (Y/N)?");
}

// The second script answers the first question before Esc, so both waiting points are covered.
TEST(CourseList, EscAtEitherQuestionReturnsToTheMenu) {
    for (std::string keys : {"2\x1b", "2n\x1b"}) {
        CourseDir d;
        store_three(d);
        auto r = d.run(keys);
        EXPECT_EQ(row(r, 0), std::string(27, ' ') + "VORN - Vornstore") << keys;
        EXPECT_TRUE(d.work_files().empty());
    }
}

// A file that never held a course and one whose single course was deleted must end alike, so the
// message depends on live records and not on used space.
TEST(CourseList, NoLiveCourseGivesNoRecordsToSort) {
    CourseDir empty;
    auto r = empty.run("2nn");
    EXPECT_EQ(row(r, 8), "                        SORT IN PROGRESS");
    EXPECT_EQ(row(r, 23), " NO RECORDS TO SORT");

    CourseDir all_deleted;
    all_deleted.store({three[3]});
    all_deleted.remove("D400");
    EXPECT_EQ(row(all_deleted.run("2y"), 23), " NO RECORDS TO SORT");
}

TEST(CourseList, NoSortSpaceIsShown) {
    CourseDir d;
    store_three(d);
    auto r = d.run("2nn", {"DOSIO_FAULTS=alloc:1+"});
    EXPECT_EQ(row(r, 23), " NO SORT SPACE");
    EXPECT_TRUE(d.work_files().empty());
}

// 3e38f prints as 39 digits before the point, so three such amounts far exceed a screen row. The
// line is cut after 131 characters: 80 fill row 4 and 51 go to row 5, ending within the second
// amount. X2 must then start on a row of its own.
TEST(CourseList, OverlongLinesAreCut) {
    CourseDir d;
    d.store({{"X1", "HUGE", "", 1, 1.0f, "", 'N', 3e38f, 3e38f, 3e38f}, {"X2", "NEXT", "", 1}});
    auto r = d.run("2y");
    EXPECT_EQ(row(r, 4), "X1         HUGE                             1    1.00  "
                         "3000000005497755757778039");
    EXPECT_EQ(row(r, 5), "94281145270272.00  30000000054977557577780399428114");
    EXPECT_EQ(row(r, 6).substr(0, 15), "X2         NEXT");
}

// 3,700 courses: more than one sort buffer of 3657 tags, so the list goes through the merge.
// The 24 highest course numbers, the last screenful, lie half in the first hash block (the
// first spilled block of the sort) and half at the end of the last one (the part that stays in
// the buffer until the merge), so the last screen shows the two merged together.
class LargeCourseList : public ::testing::Test {
  protected:
    static constexpr int hblocks = 40;
    static constexpr int total = 3700;

    void SetUp() override {
        std::vector<std::vector<std::string>> blocks(hblocks);
        char num[16];
        int low = 0, high = 0;
        // Looks for 12 numbers whose home is block 0 and 12 whose home is the last block. Their Z
        // sorts them after all the C numbers, which makes them the 24 highest. The loop runs until
        // both dozens are full, and each branch checks its own count so that neither gets a
        // thirteenth.
        for (int n = 0; low < 12 || high < 12; ++n) {
            std::snprintf(num, sizeof num, "Z%04d", n);
            int b = testing_support::home_block(num, hblocks);
            if (b == 0 && low < 12) {
                blocks[0].push_back(num);
                top.push_back(num);
                ++low;
            } else if (b == hblocks - 1 && high < 12) {
                last_block_top.push_back(num);
                top.push_back(num);
                ++high;
            }
        }
        // The last block gets 61 C numbers and later its 12 Z numbers, 73 in all; the other 39 are
        // filled to 93, block 0 with its dozen included. 39 * 93 + 73 = 3700. All stay below the
        // 102 keys a block holds, so no course has to leave its home block.
        auto wanted = [](int b) { return b == hblocks - 1 ? 61 : 93; };
        for (int n = 0, placed = 0; placed < total - 24; ++n) {
            std::snprintf(num, sizeof num, "C%05d", n);
            int b = testing_support::home_block(num, hblocks);
            if (static_cast<int>(blocks[b].size()) < wanted(b)) {
                blocks[b].push_back(num);
                ++placed;
            }
        }
        // Added after the block's C numbers so that they are stored last. They then fall among the
        // 43 tags that remain when 3657 of the 3700 have filled the first buffer.
        for (auto &k : last_block_top)
            blocks[hblocks - 1].push_back(k);
        std::vector<Course> courses;
        for (const auto &b : blocks)
            for (const auto &k : b)
                courses.push_back({k, "COURSE " + k, "TEACHER", 1, 2.0f});
        ASSERT_EQ(static_cast<int>(courses.size()), total);
        auto recs = dir.store(courses);
        // Every course sits in its home block; the last twelve are the last ones scanned.
        int kpb = 102;
        // Dividing a record number by the 102 keys of a block gives its block: records 0 to 101
        // lie in block 0, 102 in block 1. A course outside its home block would upset the scan
        // order that the tests rely on, so the setup stops here.
        for (std::size_t i = 0; i < courses.size(); ++i)
            ASSERT_EQ(recs[i] / kpb, testing_support::home_block(courses[i].cnum, hblocks));
        std::sort(top.begin(), top.end());
    }

    CourseDir dir{hblocks};
    std::vector<std::string> top;
    std::vector<std::string> last_block_top;
};

// The 24 highest courses and the end line fill the 25 rows; the title and all earlier courses have
// scrolled away. The run stops for want of keys and ends with status 3, not the 0 that follows q.
TEST_F(LargeCourseList, GoesThroughTheMergeInOrder) {
    auto r = dir.run("2nn");
    std::vector<std::string> expected;
    for (const auto &k : top) {
        char line[100];
        std::snprintf(line, sizeof line, "%-9s  %-31s %-21s %3d   %6.2f", k.c_str(),
                      ("COURSE " + k).c_str(), "TEACHER", 1, 2.0);
        expected.push_back(line);
    }
    expected.push_back(report_end);
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(dir.work_files().empty());
}

TEST_F(LargeCourseList, SortFailureStopsTheListAndLeavesNoWorkFile) {
    // The k answers the error message, so this run shows the return to the menu and the second
    // one, without it, keeps the message on the screen.
    auto r = dir.run("2nnk", {"DOSIO_FAULTS=write:1"});
    EXPECT_EQ(row(r, 0), std::string(27, ' ') + "VORN - Vornstore");
    EXPECT_TRUE(dir.work_files().empty());
    auto shown = dir.run("2nn", {"DOSIO_FAULTS=write:1"});
    EXPECT_EQ(row(shown, 23), " SORT ERROR");
}

TEST_F(LargeCourseList, MergeFailureIsShown) {
    // The second work file made is the merge work file.
    auto r = dir.run("2nn", {"DOSIO_FAULTS=create:2"});
    EXPECT_EQ(row(r, 23), " MERGE ERROR");
    // After k dismisses the message, q leaves the program, and the top row is then empty instead
    // of showing the menu title.
    EXPECT_EQ(row(dir.run("2nnkq", {"DOSIO_FAULTS=create:2"}), 0), "");
    EXPECT_TRUE(dir.work_files().empty());
}

} // namespace
