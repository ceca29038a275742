// Work on a keyed file that another program may replace meanwhile (a resize puts a new file
// under the name): work that meets the replaced file is done again, once, on the file that now
// has the name, so that a command that waited out a resize goes on in the new file.
#pragma once

#include "vorn/file.h"

namespace vorntool {

// `work` must leave nothing half done when it throws the replaced file's error: it meets that
// error when it takes the writers' turn or at a read, before anything is written.
template <class Work> decltype(auto) on_current_file(vorn::File &f, Work &&work) {
    try {
        return work();
    } catch (const vorn::error &e) {
        if (e.code() != vorn::engine_error(vorn::code::file_replaced)) throw;
    }
    f.reopen();
    return work();
}

} // namespace vorntool
