// The live records of a keyed file in key order, through the external tag sort: keys compared
// as the sort compares tags (a to z taken as capitals), records with equal keys in record-number
// order.
#pragma once

#include "vorntool/readable_records.h"

#include "vorn/file.h"

#include <functional>

namespace vorntool {

// The records `scan` gives (the readable ones), sorted.
void for_each_sorted(const vorn::File &f, readable_records &scan,
                     const std::function<void(const vorn::record_ref &)> &each);

} // namespace vorntool
