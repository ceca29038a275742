/*
 * Reads and checks the header of a keyed file and builds the engine's table entry from it. Both
 * constructors go through read_header; they differ in who closes the handle, which owned_ records.
 */
#include "vorntool/keyed_handle.h"

#include "dosio/dosio.h"
#include "vorn/file.h"
#include "vorn/rehash.h"

#include <cstring>

namespace vorntool {

void fail_engine(const std::string &file, int code) {
    throw vorn::error(vorn::engine_error(code), file);
}

keyed_handle::keyed_handle(const std::string &path) {
    int h = dosio::open_shared(path.c_str());
    if (h < 0) fail_engine(path, vorn::code::open_failed);
    read_header(h, path);
}

keyed_handle::keyed_handle(int borrowed, const std::string &name) : owned_(false) {
    read_header(borrowed, name);
}

void keyed_handle::read_header(int h, const std::string &name) {
    // The count pread returns goes to decode_header with the bytes, so a short read is judged
    // there too.
    unsigned char head[vorn::fildef_size];
    if (vorn::decode_header(head, dosio::pread(h, head, sizeof head, 0), header_) !=
        vorn::header_state::whole) {
        // A constructor that throws never reaches the destructor, so an owned handle must be
        // closed here.
        if (owned_) dosio::close(h);
        fail_engine(name, vorn::code::bad_header);
    }
    entry_ = vorn::table_entry(h, header_);
}

keyed_handle::~keyed_handle() {
    if (owned_ && entry_.handle >= 0) dosio::close(entry_.handle);
}

std::string keyed_handle::name() const {
    return std::string(header_.filename, strnlen(header_.filename, sizeof header_.filename));
}


} // namespace vorntool
