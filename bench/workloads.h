// The workloads, each run side by side with its peer; every one appends its rows to the table
// and returns false when a result came out wrong.
#pragma once

#include "bench/harness.h"

#include <string>
#include <vector>

namespace bench {

struct settings {
    int reps = 5;
    std::string self_exe;    // this harness, re-run as the tag sort's child process
    std::string vornadm_exe; // the utility, run on the script console back end
    std::string vorn_exe;    // the command-line tool
};

bool catalogue(const settings &s, std::vector<row> &rows);
bool largest_create(const settings &s, std::vector<row> &rows);
bool resize(const settings &s, std::vector<row> &rows);
bool tag_sort(const settings &s, std::vector<row> &rows);
bool course_export(const settings &s, std::vector<row> &rows);
bool tool(const settings &s, std::vector<row> &rows);

// The tag sort's side, run in a process of its own so that its memory is its own: records of
// `in` (20 characters and a line feed each) sorted through the tag sort, written as lines to
// standard output; its memory figures go to `stats`. Returns the exit status.
int tag_sort_child(const char *in, const char *stats);

// One run of catalogue side `side` (its number in the catalogue's table) over the goal or the
// "large" data set, stopping after phase `upto` (-1: only the data made), for strace to count
// its calls. Returns the exit status.
int catalogue_child(int side, const char *set, int upto);

} // namespace bench
