// What a keyed file holds when it is whole: its records by key (data without trailing zeros),
// or nothing when there is no file of that name, it does not open or the checker finds fault
// with it. Header only, so that it goes with whichever build of the engine a test links.
#pragma once

#include "dosio/dosio.h"
#include "vorn/file.h"
#include "vorn/vorn.h"

#include <map>
#include <optional>
#include <string>

namespace testing_support {

using keyed_records = std::map<std::string, std::string>;

inline std::optional<keyed_records> whole_file(const std::string &path) {
    if (!dosio::exists(path.c_str())) return std::nullopt;
    try {
        if (!vorn::check_file(path.c_str()).empty()) return std::nullopt;
        const vorn::File f = vorn::File::open(path, vorn::open_mode::read_only);
        keyed_records out;
        for (const vorn::record &r : f.records())
            out[r.key] = r.data.substr(0, r.data.find_last_not_of('\0') + 1);
        return out;
    } catch (const vorn::error &) {
        return std::nullopt;
    }
}

} // namespace testing_support
