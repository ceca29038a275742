// The figures of `vorn info`, also shown under the picture of `vorn map`.
#pragma once

#include "vorn/file.h"

#include <ostream>

namespace vorntool {

void write_info_text(std::ostream &out, const vorn::File &f, const vorn::file_stats &s);

} // namespace vorntool
