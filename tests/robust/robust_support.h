// Shared pieces of the reliability tests: sample files for the three programs, a program run
// that can be interrupted by a signal, and the checks made after every run (the keyed files
// still sound, no sort work file left, no sanitizer report).
#pragma once

#include "support/live_program.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace robust {

// A scratch directory with a tmp/ inside it for the sort's work files.
class Workspace {
  public:
    Workspace();
    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    std::string tmp() const { return dir_.file("tmp"); }
    // TMP for the sort, plus whatever else is given.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const;

    // Every problem of every keyed file (*.vrn in any case) in the directory, each prefixed
    // with the file's name.
    std::vector<std::string> keyed_file_problems() const;
    // Sort work files (SORT*.$$$, MERGE*.$$$) in tmp/ or in the directory itself.
    std::vector<std::string> work_files() const;

  private:
    testing_support::ScratchDir dir_;
};

// Stores courses C0000, C0001, ... (118-byte records as the demonstration keeps them) through the
// engine into a new COURSE.VRN of `hblocks` blocks in `dir`; returns the file's bytes.
std::string make_course_file(const std::string &dir, int courses, int hblocks);
// A keyed file NAME.vrn in `dir` with `count` records stored through the engine under the keys
// K0000, K0001, ...; returns the file's bytes.
std::string make_keyed_file(const std::string &dir, const std::string &name, int keysize,
                            int recsize, int hblocks, int count);
// The live keys of the keyed file `path` with their record bytes, in key order, read straight
// from the file.
std::vector<std::pair<std::string, std::string>> live_records(const std::string &path);

// A source text for the sort test program of `lines` lines, some indented, some long.
std::string tagdemo_source(int lines);

// Something the run printed on standard error that only a sanitizer prints.
bool sanitizer_report(const std::string &errors);

using testing_support::LiveProgram;
using testing_support::sleep_briefly;
using testing_support::wait_until;

} // namespace robust
