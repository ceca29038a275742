// The sample data of the run command: made by key scripts through the programs themselves,
// sound, reused as it is on a second run, and the screens the README shows of it are real.
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::ProgramOptions;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::ScratchDir;

namespace {

testing_support::ProgramRun make_sample(const ScratchDir &data) {
    ProgramOptions opts;
    opts.args = {MAKE_SAMPLE, BUILD_DIR, data.path()};
    return run_program("/bin/bash", "", opts);
}

// The live course numbers of COURSE.vrn in `dir`, read through the engine.
std::set<std::string> course_numbers(const std::string &dir) {
    std::set<std::string> keys;
    auto cwd = fs::current_path();
    fs::current_path(dir);
    char record[118];
    if (vorn::vr_open(1, "COURSE") == 0) {
        vorn::rec = -1;
        while (vorn::read_seq(1, record) == 0)
            keys.insert(vorn::key);
        vorn::vr_close(1);
    }
    fs::current_path(cwd);
    return keys;
}

// The lines of the first code block in README that follows the line `after`.
std::vector<std::string> readme_block_after(const std::string &after) {
    std::string text = read_file(README);
    std::vector<std::string> lines;
    auto at = text.find(after);
    if (at == std::string::npos) return lines;
    at = text.find("```\n", at);
    auto end = text.find("```", at + 4);
    std::string block = text.substr(at + 4, end - at - 4);
    for (std::size_t s = 0, e; s < block.size(); s = e + 1) {
        e = block.find('\n', s);
        lines.push_back(block.substr(s, e - s));
    }
    return lines;
}

TEST(Sample, MadeOnceWithTwentySoundCoursesAndTheSortTestSource) {
    ScratchDir data;
    auto first = make_sample(data);
    ASSERT_EQ(first.status, 0) << first.screen << first.errors;
    ASSERT_TRUE(fs::exists(data.file("COURSE.vrn")));
    EXPECT_TRUE(vorn::check_file(data.file("COURSE.vrn").c_str()).empty());
    auto courses = course_numbers(data.path());
    EXPECT_EQ(courses.size(), 20u);
    EXPECT_EQ(courses.count("ACC101"), 1u);
    EXPECT_EQ(read_file(data.file("TAGDEMO.CPP")), read_file(TAGDEMO_SOURCE));

    // What the user changed stays: a second run touches neither file.
    testing_support::write_file(data.file("TAGDEMO.CPP"), "my own text\n");
    auto cwd = fs::current_path();
    fs::current_path(data.path());
    ASSERT_EQ(vorn::vr_open(1, "COURSE"), 0);
    vorn::rec = -1;
    char record[118];
    ASSERT_EQ(vorn::read_key(1, "ACC101", record), 0);
    ASSERT_EQ(vorn::rdelete(1, vorn::rec), 0);
    vorn::vr_close(1);
    fs::current_path(cwd);
    const std::string before = read_file(data.file("COURSE.vrn"));

    auto second = make_sample(data);
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(read_file(data.file("COURSE.vrn")), before);
    EXPECT_EQ(read_file(data.file("TAGDEMO.CPP")), "my own text\n");
}

TEST(Sample, ReadmeShowsTheUtilityAsItIs) {
    ScratchDir data;
    ASSERT_EQ(make_sample(data).status, 0);
    ProgramOptions opts;
    opts.dir = data.path();

    auto menu = run_program(VORNADM_EXE, "", opts).lines();
    auto shown = readme_block_after("## The utility");
    ASSERT_FALSE(shown.empty());
    // The README leaves out the empty rows between the title and the menu window.
    std::vector<std::string> nonblank;
    for (const auto &row : menu)
        if (!row.empty()) nonblank.push_back(row);
    EXPECT_EQ(nonblank, shown);

    auto status = run_program(VORNADM_EXE, "2COURSE\r", opts).lines();
    auto report = readme_block_after("The status");
    ASSERT_GE(status.size(), 1 + report.size());
    EXPECT_EQ(std::vector<std::string>(status.begin() + 1, status.begin() + 1 + report.size()),
              report);
}

} // namespace
