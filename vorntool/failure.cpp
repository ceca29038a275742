/*
 * Turns failures into exceptions and words the single line that reports them.
 */
#include "vorntool/failure.h"

#include "vorn/file.h"

#include <cerrno>
#include <cstring>

namespace vorntool {

void fail_errno(const std::string &file, const std::string &doing) {
    // errno is read only here, so callers must not let another call change it after the one that
    // failed.
    fail_trouble(file, with_reason(doing, errno));
}

void fail_engine(const std::string &file, int code) {
    throw vorn::error(vorn::engine_error(code), file);
}

std::string with_reason(const std::string &what, int sys_errno) {
    return sys_errno == 0 ? what : what + ": " + std::strerror(sys_errno);
}

std::string failure_line(const std::string &file, const std::string &what) {
    return "vorn: " + (file.empty() ? what : file + ": " + what) + "\n";
}

} // namespace vorntool
