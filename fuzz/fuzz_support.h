// Helpers shared by the fuzz targets: reading choices front to back from the input, a scratch
// directory for the run, and a check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

// Takes the input from the front, so that a seed can be written by hand; once the input is
// used up every further choice is 0.
class input_reader {
  public:
    input_reader(const std::uint8_t *data, std::size_t size) : p_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    std::size_t left() const { return left_; }

    std::uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    std::uint16_t u16() {
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    std::uint32_t u32() {
        std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    // Up to n bytes, fewer when the input ends first.
    std::string bytes(std::size_t n) {
        if (n > left_) n = left_;
        std::string out(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        left_ -= n;
        return out;
    }

  private:
    const std::uint8_t *p_;
    std::size_t left_;
};

// A directory of its own under the temporary directory, removed when the process ends
// normally (a crash leaves it for inspection).
class scratch_dir {
  public:
    scratch_dir() {
        std::string base = std::filesystem::temp_directory_path() / "vornfuzzXXXXXX";
        if (!mkdtemp(base.data())) {
            std::perror("fuzz: scratch directory");
            std::abort();
        }
        path_ = base;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

[[noreturn]] inline void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzzing

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) ::fuzzing::fail(__FILE__, __LINE__, #cond);                                   \
    } while (0)
