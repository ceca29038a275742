/*
 * Runs the utility with menu key 8 in a directory of known contents and reads file names and the
 * count line from its window. The fixture fills a fresh directory before each test. Names start in
 * row 4 and the count stands directly below the last one, so its row also shows how many names
 * were listed.
 */
#include "adm_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace adm_test;

namespace {

// Window rows from 4 down to the count line, the names sorted (the search has no order).
std::vector<std::string> listing(const adm_test::AdmRun &r, int names) {
    std::vector<std::string> out;
    for (int row = 4; row < 4 + names; ++row)
        out.push_back(r.win(row, 1));
    std::sort(out.begin(), out.end());
    return out;
}

class Directory : public testing::Test {
  protected:
    void SetUp() override {
        // Only the first three names count. The rest must be passed over: another extension, a
        // hidden file and, below, a directory that bears the extension.
        for (const char *name : {"a.vrn", "B.VRN", "c.Vrn", "notes.dat", ".hidden.vrn"})
            write_file(dir.file(name), "x");
        std::filesystem::create_directory(dir.file("sub.vrn"));
        std::filesystem::create_directory(dir.file("empty"));
        std::filesystem::create_directory(dir.file("more"));
        write_file(dir.file("more/d.vrn"), "");
    }
    ScratchDir dir;
};

TEST_F(Directory, ListsTheKeyedFilesOfTheCurrentDirectory) {
    auto r = run_adm(dir.path(), "8" + enter);
    EXPECT_EQ(r.win(1, 1), "Enter Directory to check for VRN files:");
    // Sorting by bytes puts capitals before small letters, so B.VRN comes ahead of a.vrn.
    EXPECT_EQ(listing(r, 3), (std::vector<std::string>{"B.VRN", "a.vrn", "c.Vrn"}));
    EXPECT_EQ(r.win(7, 1), "**** 3 VORNLINK FILES FOUND ****");
}

TEST_F(Directory, OffersTheCurrentDirectory) {
    auto r = run_adm(dir.path(), "8");
    std::string cwd = std::filesystem::canonical(dir.path()).string();
    // A path of at most 77 characters leaves a cell for the cursor within 78.
    ASSERT_LT(cwd.size(), 78u);
    EXPECT_EQ(r.win(2, 1), cwd + "\u2588");
}

// The x only dismisses the first listing; it does not become part of the directory typed after it.
TEST_F(Directory, OtherDirectoriesAfterAKey) {
    // A directory without keyed files, then one given with a trailing separator.
    auto none = run_adm(dir.path(), "8" + enter + "x" + "empty" + enter);
    EXPECT_EQ(none.win(4, 1), "**** 0 VORNLINK FILES FOUND ****");
    EXPECT_EQ(none.win(5, 1), "");

    for (const char *more_dir : {"more/", "more\\", "more"}) {
        auto more = run_adm(dir.path(), "8" + enter + "x" + more_dir + enter);
        EXPECT_EQ(more.win(4, 1), "d.vrn") << more_dir;
        EXPECT_EQ(more.win(5, 1), "**** 1 VORNLINK FILES FOUND ****") << more_dir;
    }

    // A directory that does not exist gives the same zero count as an empty one.
    auto missing = run_adm(dir.path(), "8" + enter + "x" + "nowhere" + enter);
    EXPECT_EQ(missing.win(4, 1), "**** 0 VORNLINK FILES FOUND ****");
}

TEST_F(Directory, EscEnds) {
    auto r = run_adm(dir.path(), "8" + esc);
    EXPECT_EQ(r.row(3), "");
    EXPECT_EQ(r.at(17, 27), "8. Directory Check" + std::string(10, ' ') + "\u2551");
}

} // namespace
