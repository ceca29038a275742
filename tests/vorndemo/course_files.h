// Course files for the demonstration's tests: a COURSE.VRN in a scratch directory, filled and
// read back through the engine in this process, and runs of the program on key scripts.
#pragma once

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"
#include "vorndemo/courserec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace demo_tests {

struct Course {
    std::string cnum{}, cname{}, inst{};
    std::int16_t units = 0;
    float pucost = 0;
    std::string note{};
    char comm = 'N';
    float wsonly = 0, qrtamt = 0, qrtwso = 0;
};

vorndemo::courserec to_record(const Course &c);

// A directory with an empty course file of `hblocks` hash blocks (key slots of `keysize` bytes).
class CourseDir {
  public:
    explicit CourseDir(std::int32_t hblocks = 4, int recsize = vorndemo::course_recsize,
                       int keysize = 10);

    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string course_file() const { return dir_.file("COURSE.VRN"); }
    std::string bytes() const { return testing_support::read_file(course_file()); }
    // The same without the writers' change counter in the reserved header bytes.
    std::string content() const { return testing_support::KeyedFile(course_file()).content(); }

    // Stores each course under its number; returns the record numbers.
    std::vector<std::int32_t> store(const std::vector<Course> &courses) const;
    void remove(const std::string &cnum) const;
    std::optional<vorndemo::courserec> find(const std::string &cnum) const;
    int live_count() const;

    // The program in this directory; TMP names the directory's tmp/ for the sort's work files.
    testing_support::ProgramRun run(const std::string &keys,
                                    std::vector<std::string> env = {}) const;
    // Names of the files left in tmp/.
    std::vector<std::string> work_files() const;

  private:
    std::string engine_name() const { return dir_.file("COURSE"); }
    testing_support::ScratchDir dir_;
};

// The screen rows of a run, 0-based, trailing spaces removed.
std::string row(const testing_support::ProgramRun &r, int index);

} // namespace demo_tests
