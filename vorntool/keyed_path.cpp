/*
 * Turns a file argument into a path and derives or checks descriptive names. The directory part is
 * kept out of both derivations by base_start.
 */
#include "vorntool/keyed_path.h"

#include "dosio/dosio.h"
#include "vorn/format.h"

#include <algorithm>

namespace vorntool {

namespace {

std::string::size_type base_start(const std::string &path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

std::string keyed_path(const std::string &arg) {
    std::string path = arg;
    // Only the last part is searched, so "old.d/course" becomes "old.d/course.vrn".
    if (path.find('.', base_start(path)) == std::string::npos) path += ".vrn";
    return dosio::resolve(path.c_str());
}

std::string default_descriptive_name(const std::string &path) {
    std::string base = path.substr(base_start(path));
    // Cuts at the first dot: "dir/course.old.vrn" gives "COURSE".
    base = base.substr(0, base.find('.'));
    // Only a to z change, whatever the locale; other bytes stay as they are.
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    return base.substr(0, vorn::max_descriptive_name);
}

CLI::Validator descriptive_name_rule() {
    return CLI::Validator(
        [](const std::string &n) {
            return n.empty() || n.size() > static_cast<std::size_t>(vorn::max_descriptive_name)
                       ? std::string("a descriptive name has 1 to 15 characters")
                       : std::string();
        },
        "TEXT");
}

} // namespace vorntool
