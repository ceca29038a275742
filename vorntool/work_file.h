// Nothing half-written under any name: what a command makes goes into a work file beside its
// target and is renamed over it only when complete. A work file is removed when the command
// fails, and also when it is interrupted (SIGINT, SIGTERM, SIGHUP).
#pragma once

#include <string>

namespace vorntool {

class work_file {
  public:
    // A name beside `target` that nothing holds yet; the caller makes the file under it.
    explicit work_file(std::string target);
    ~work_file(); // removes the work file unless it was put in place
    work_file(const work_file &) = delete;
    work_file &operator=(const work_file &) = delete;

    const std::string &path() const { return path_; }
    const std::string &target() const { return target_; }

    // Renames the complete work file to the target and makes the rename durable.
    // replace_target: over an existing target; otherwise an existing target is refused
    // (status 1), also one that appeared while the work went on.
    void put_in_place(bool replace_target);
    // The work file was put in place by another routine (the resize's replacement).
    void mark_placed() { placed_ = true; }

  private:
    std::string target_;
    std::string path_;
    bool placed_ = false;
};

// Refuses, with status 1 and the engine's words, a target that exists already.
void refuse_existing(const std::string &target);

} // namespace vorntool
