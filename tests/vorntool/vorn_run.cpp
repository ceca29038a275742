#include "vorn_run.h"

#include <algorithm>
#include <filesystem>

namespace vorn_testing {

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace vorn_testing
