#include "vorntool/failure.h"

#include <cerrno>
#include <cstring>

namespace vorntool {

void fail_errno(const std::string &file, const std::string &doing) {
    int e = errno;
    fail_trouble(file, doing + ": " + std::strerror(e));
}

std::string failure_line(const std::string &file, const std::string &what) {
    return "vorn: " + (file.empty() ? what : file + ": " + what) + "\n";
}

} // namespace vorntool
