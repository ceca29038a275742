// A fresh directory under the system's temporary directory for one test, removed with
// everything in it when the test ends.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole-file helpers for fixtures and comparisons.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// The names in a directory, sorted, so that a test sees every file a program left behind.
std::vector<std::string> names_in(const std::string &dir);

} // namespace testing_support
