// Nothing half-written under any name: what a command makes goes into a dosio work file beside
// its target (dosio/work_file.h) and takes the name only when complete. These put the command's
// words to the outcomes.
#pragma once

#include "dosio/work_file.h"

#include <string>

namespace vorntool {

// The work file for `target`; trouble, with the system's reason, when it cannot be made.
dosio::work_file make_work_file(const std::string &target);

// Gives the complete work file the name `target`, which must be free: a file of that name, also
// one made while the command ran, is refused with status 1 and the engine's words.
void place_new(dosio::work_file &work, const std::string &target);

// Refuses, with status 1 and the engine's words, a target that exists already.
void refuse_existing(const std::string &target);

// Refuses, as trouble, an output `out` that is the file `input` the command reads: the same file
// (device and inode, through links), or, while `out` does not exist, the same path once
// resolved.
void refuse_output_onto_input(const std::string &out, const std::string &input);

// From now on, a work file that an ended process left and that a command removes is named on
// standard error, one line each.
void report_leftovers();

} // namespace vorntool
