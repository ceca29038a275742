/*
 * Gives a test its own uniquely named directory and simple ways to read, write and list files.
 */
#include "support/scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
    std::string base = std::filesystem::temp_directory_path() / "vornXXXXXX";
    // mkdtemp overwrites the six X's in place, so base holds the real name only after it succeeds.
    if (!mkdtemp(base.data()))
        throw std::runtime_error("cannot make a scratch directory");
    path_ = base;
}

ScratchDir::~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // The iterator promises no order, so sorting makes comparisons repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace testing_support
