// The live records of a keyed file in key order, through the external tag sort: keys compared
// as the sort compares tags (a to z taken as capitals), records with equal keys in record-number
// order.
#pragma once

#include "vorn/file.h"

#include <functional>

namespace vorntool {

void for_each_sorted(const vorn::File &f, const std::function<void(const vorn::record &)> &each);

} // namespace vorntool
