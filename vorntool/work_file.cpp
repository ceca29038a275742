/*
 * Puts dosio's work file results and the checks on target names into the command's failure
 * messages. A target is checked before its work file is made, as text_output does, and the work
 * file is placed when its content is complete.
 */
#include "vorntool/work_file.h"

#include "vorntool/failure.h"

#include "dosio/dosio.h"
#include "vorn/format.h"

#include <cstdio>
#include <filesystem>

namespace vorntool {

namespace {

void say_removed(const std::string &path, long pid) {
    std::fputs(failure_line(path, "removed this work file, left by process " +
                                      std::to_string(pid) + ", which has ended")
                   .c_str(),
               stderr);
}

} // namespace

dosio::work_file make_work_file(const std::string &target) {
    dosio::work_file work(target);
    if (!work.ok())
        fail_trouble(target, with_reason("cannot make its work file", dosio::last_errno()));
    return work;
}

void place_new(dosio::work_file &work, const std::string &target) {
    const int rc = work.place(target);
    // A name can be taken after refuse_existing has passed, so this outcome gets the same words as
    // that check.
    if (rc == dosio::name_taken) fail_no(target, vorn::error_text(vorn::code::file_exists));
    if (rc != 0)
        fail_trouble(target, with_reason("cannot put the new file in place", dosio::last_errno()));
}

void refuse_existing(const std::string &target) {
    if (dosio::env().status(target, false).exists)
        fail_no(target, vorn::error_text(vorn::code::file_exists));
}

void refuse_output_onto_input(const std::string &out, const std::string &input) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // fs::equivalent compares the files themselves and needs an existing `out`; otherwise the
    // resolved paths are compared as text.
    const bool same = fs::exists(out, ec) ? fs::equivalent(out, input, ec)
                                          : fs::weakly_canonical(out, ec) ==
                                                fs::weakly_canonical(input, ec);
    if (same) fail_trouble(out, "this is the file being read; choose another output");
}

void report_leftovers() {
    dosio::on_leftover_removed(say_removed);
}

} // namespace vorntool
