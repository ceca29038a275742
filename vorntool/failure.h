// How `vorn` ends: exit status 0 on success, 1 for a plain "no" (key not found, problems found,
// the file exists, the index is full), 2 for trouble (usage, a value out of range, a file that
// cannot be opened or read or written). A failure is one line on standard error:
// "vorn: FILE: what went wrong".
#pragma once

#include <stdexcept>
#include <string>

namespace vorntool {

enum exit_status { status_ok = 0, status_no = 1, status_trouble = 2 };

class failure : public std::runtime_error {
  public:
    failure(exit_status status, std::string file, const std::string &what)
        : std::runtime_error(what), status_(status), file_(std::move(file)) {}
    exit_status status() const { return status_; }
    const std::string &file() const { return file_; } // empty when no file is concerned

  private:
    exit_status status_;
    std::string file_;
};

[[noreturn]] inline void fail_no(const std::string &file, const std::string &what) {
    throw failure(status_no, file, what);
}
[[noreturn]] inline void fail_trouble(const std::string &file, const std::string &what) {
    throw failure(status_trouble, file, what);
}
// The operating system's word for errno, for a failed call on `file`.
[[noreturn]] void fail_errno(const std::string &file, const std::string &doing);

// Throws the engine's error `code` (a code or a result) for `file`, as the engine's own
// failures end a command.
[[noreturn]] void fail_engine(const std::string &file, int code);

// `what`, followed by ": " and the system's words for sys_errno when it is not 0.
std::string with_reason(const std::string &what, int sys_errno);

// The one line for a failure, as written to standard error.
std::string failure_line(const std::string &file, const std::string &what);

} // namespace vorntool
