#include "vorntool/sorted_records.h"

#include "vorntool/failure.h"

#include "ssort/sort.h"

#include <cstdio>

namespace vorntool {

namespace {

// Ends a sort run on every way out, as the sort asks.
struct sort_run {
    sort_run() = default;
    ~sort_run() { ssort::endsort(); }
    sort_run(const sort_run &) = delete;
    sort_run &operator=(const sort_run &) = delete;
};

// The key, a byte below every key character, and the record number in fixed-width hex: the
// sort itself is not stable, and this makes equal keys come back in record-number order.
constexpr int number_width = 8;

} // namespace

void for_each_sorted(const vorn::File &f, readable_records &scan,
                     const std::function<void(const vorn::record_ref &)> &each) {
    sort_run run;
    auto failed = [&f] {
        fail_trouble(f.path(),
                     std::string("sorting failed: ") + ssort::sort_error_text(ssort::sorterror));
    };
    if (ssort::initsort(static_cast<std::int16_t>(f.key_length() + 1 + number_width)) != 0)
        failed();
    char tag[ssort::maxtaglen + 1];
    scan.scan([&](const vorn::record_ref &r) {
        std::snprintf(tag, sizeof tag, "%.*s\x01%08X", static_cast<int>(r.key.size()),
                      r.key.data(), static_cast<unsigned>(r.number));
        if (ssort::sort(tag, r.number) != 0) failed();
    });
    if (ssort::merge() != 0) failed();
    std::int32_t n;
    while ((n = ssort::fetch()) >= 0)
        if (auto r = f.read(n)) each(*r);
    if (n != -1) failed();
}

} // namespace vorntool
