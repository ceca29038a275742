// Where a command's text goes: standard output ("-"), or a file that is made through a work
// file and put in place only when everything was written. Write errors keep the system's word
// for them and end the command with status 2.
#pragma once

#include "vorntool/work_file.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vorntool {

// Buffered writes to a file descriptor that remember why a write failed.
class fd_buffer : public std::streambuf {
  public:
    explicit fd_buffer(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    bool drain(); // false, with errno kept in error(), when a write failed
    int error() const { return error_; }
    // Bytes straight into the buffer: the way in for output made a line at a time.
    void put(std::string_view bytes) {
        if (bytes.size() <= static_cast<std::size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), bytes.data(), bytes.size());
            pbump(static_cast<int>(bytes.size()));
        } else {
            xsputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }

    // Room for n bytes (at most the buffer's size) to be written in place, then wrote() with
    // how many were: the way in for output made byte by byte.
    char *room(std::size_t n) {
        if (n > static_cast<std::size_t>(epptr() - pptr())) drain();
        return pptr();
    }
    void wrote(std::size_t n) { pbump(static_cast<int>(n)); }

  protected:
    int_type overflow(int_type c) override;
    int sync() override { return drain() ? 0 : -1; }

  private:
    int fd_;
    int error_ = 0;
    char buf_[1 << 17];
};

// How much text a command gathers before it hands it to write() in one piece.
constexpr std::size_t gathered_output = 1 << 16;

class text_output {
  public:
    // "-" is standard output. `input`, when given, is the file the command reads: an output
    // that would replace it is refused.
    explicit text_output(const std::string &out, const std::string &input = "");
    ~text_output();
    text_output(const text_output &) = delete;
    text_output &operator=(const text_output &) = delete;

    std::ostream &stream() { return stream_; }
    // The same output as stream()'s, without a stream's cost per call.
    void write(std::string_view bytes) { buffer_.put(bytes); }
    // Room for n bytes (at most 128 KiB) straight in the output's buffer; then wrote() with
    // how many were written there.
    char *room(std::size_t n) { return buffer_.room(n); }
    void wrote(std::size_t n) { buffer_.wrote(n); }
    bool is_terminal() const; // standard output on a terminal
    // Flushes everything; a file is synced and renamed into place (standard output is never
    // synced). Throws on a write error.
    void finish();

  private:
    std::string name_; // for messages
    std::unique_ptr<dosio::work_file> work_;
    int fd_;
    fd_buffer buffer_;
    std::ostream stream_;
};

} // namespace vorntool
