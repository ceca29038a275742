#include "vorntool/text_output.h"

#include "vorntool/failure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorntool {

namespace {

int open_work(const work_file &w) {
    int fd = ::open(w.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail_errno(w.target(), "cannot create");
    return fd;
}

} // namespace

bool fd_buffer::drain() {
    for (char *p = pbase(); p < pptr();) {
        ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            setp(buf_, buf_ + sizeof buf_);
            return false;
        }
        p += n;
    }
    setp(buf_, buf_ + sizeof buf_);
    return true;
}

fd_buffer::int_type fd_buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

text_output::text_output(const std::string &out)
    : name_(out == "-" ? "standard output" : out),
      work_(out == "-" ? nullptr : std::make_unique<work_file>(out)),
      fd_(work_ ? open_work(*work_) : STDOUT_FILENO), buffer_(fd_), stream_(&buffer_) {}

text_output::~text_output() {
    if (work_) ::close(fd_);
}

bool text_output::is_terminal() const { return !work_ && ::isatty(fd_); }

void text_output::finish() {
    stream_.flush();
    if (!stream_ || buffer_.error() != 0) {
        errno = buffer_.error() ? buffer_.error() : EIO;
        fail_errno(name_, "write failed");
    }
    if (!work_) return;
    if (::fsync(fd_) != 0) fail_errno(name_, "write failed");
    work_->put_in_place(true);
}

} // namespace vorntool
