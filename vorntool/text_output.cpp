/*
 * Gathers a command's text in one buffer and sends it to standard output or to a work file's
 * handle. A full buffer, a flush of the stream and finish() all end in drain(), which keeps the
 * errno of a failed write. In this class finish() alone puts a work file over its target, so it
 * must be the last call.
 */
#include "vorntool/text_output.h"

#include "vorntool/failure.h"

#include "dosio/dosio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorntool {

namespace {

// The work file of an output, after refusing one that would replace the command's input.
std::unique_ptr<dosio::work_file> output_work_file(const std::string &out,
                                                   const std::string &input) {
    if (out == "-") return nullptr;
    if (!input.empty()) refuse_output_onto_input(out, input);
    return std::make_unique<dosio::work_file>(make_work_file(out));
}

} // namespace

bool fd_buffer::drain() {
    // write() may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // sent.
    for (char *p = pbase(); p < pptr();) {
        ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so ENOSPC stands for it.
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

// Members are built in the header's order: fd_ needs work_, and stream_ needs buffer_.
text_output::text_output(const std::string &out, const std::string &input)
    : name_(out == "-" ? "standard output" : out), work_(output_work_file(out, input)),
      fd_(work_ ? work_->handle() : STDOUT_FILENO), buffer_(fd_), stream_(&buffer_) {}

text_output::~text_output() = default;

bool text_output::is_terminal() const { return !work_ && ::isatty(fd_); }

void text_output::finish() {
    stream_.flush();
    // Text given to write() bypasses stream_, which can stay good after a failed drain, so the
    // buffer's error is tested too.
    if (!stream_ || buffer_.error() != 0) {
        errno = buffer_.error() ? buffer_.error() : EIO;
        fail_errno(name_, "write failed");
    }
    if (work_ && work_->place_over(name_) != 0)
        fail_trouble(name_, with_reason("cannot put the output in place", dosio::last_errno()));
}

} // namespace vorntool
