// The one way a new file is made or an old one replaced: the contents go into a work file beside
// the file they are to become, through its open handle only, and take the name only when whole.
// A work file is created exclusively (never through a link), readable by its owner only, held
// (a lock that tells other processes it is in use) and registered for removal at exit and on
// SIGINT, SIGTERM and SIGHUP; it reaches the device before it is renamed, and the directory
// after. An interrupted program leaves the old file or the new one, never half of one.
//
// Paths are Linux paths (dosio::resolve gives one for a DOS name). Every step goes through the
// Env in use and its fault switch.
#pragma once

#include <string>

namespace dosio {

class work_file {
  public:
    // Makes the work file for `target` in target's directory, named ".NAME.PID-N.new" (NAME
    // target's own name, PID this process), after removing the work files of that directory
    // whose process has ended and that nothing holds. ok() is false when no file can be made.
    explicit work_file(const std::string &target);
    // The work file under the fixed name `path`, held for this object's life by a hold of its
    // directory, which every fixed work file of that directory shares: a file of that name left
    // by an ended holder is replaced, and ok() is false while another one is held (the file is
    // then not touched) or when none can be made.
    static work_file fixed(const std::string &path);
    work_file() = default; // no work file
    ~work_file(); // removes the work file unless it was placed or kept
    work_file(work_file &&other) noexcept;
    work_file &operator=(work_file &&other) noexcept;
    work_file(const work_file &) = delete;
    work_file &operator=(const work_file &) = delete;

    bool ok() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    const std::string &path() const { return path_; }

    // Syncs the file, gives it the mode of a plain create and the name `target`, only while no
    // file has that name (also one made meanwhile), and syncs the directory. 0; name_taken
    // (env.h) when target exists; -1. The handle stays open, on the placed file.
    int place(const std::string &target);
    // The same over an existing target, which is replaced whatever it is (an output file).
    int place_over(const std::string &target);
    // Syncs the file and renames it over `target`, the file open on old_handle (whose writers'
    // lock the caller holds), only while `target` still names that very file and the work name
    // still names the work file; the directory is synced after. 0, or -1 with both files as
    // they were. The work file's mode and owner are the caller's to set before.
    int replace(const std::string &target, int old_handle);
    // Leaves the file on disk under its work name as far as it was written.
    void keep();
    // The handle, closed by the caller from now on (this object keeps its other duties).
    int release();

  private:
    int finish_placing(const std::string &target, int renamed);
    void drop() noexcept;

    int handle_ = -1;
    bool own_handle_ = true;
    bool done_ = false; // placed or kept
    int dir_hold_ = -1;
    std::string path_;
};

// Called for each work file that an ended process left and that was removed, with its path and
// that process's number; a program that may print says so. Set it once at the program's start.
void on_leftover_removed(void (*report)(const std::string &path, long pid));

} // namespace dosio
