// The catalogue through vorn::File, the engine's C++ face, on the same file geometry as the
// DOS interface's side: the File path against the DOS path, phase by phase.
#include "bench/catalogue.h"
#include "bench/keyfile.h"

#include "vorn/file.h"

#include <cstdio>
#include <optional>
#include <string_view>

namespace bench {

// The phases share one open file through `f`: store fills it, fetch to rewrite use it without
// checking, and the close empties it. They depend on run_phases calling them in order and stopping
// at the first failure.
side_result run_file(const catalogue_data &d) {
    std::optional<vorn::File> f;
    vorn::record r;
    // The size is compared first, so memcmp never reads past a shorter record.
    auto same = [](const std::string &got, const cat_record &want) {
        return got.size() == cat_recsize && std::memcmp(got.data(), want.data(), cat_recsize) == 0;
    };
    auto view = [](const cat_record &r) { return std::string_view(r.data(), cat_recsize); };
    auto run = [&](phase p) {
        try {
            switch (p) {
            case store:
                if (!make_keyed_file("CAT.vrn", 9, cat_recsize, d.count)) return false;
                f = vorn::File::open("CAT");
                for (std::size_t i = 0; i < d.keys.size(); ++i)
                    f->insert(d.keys[i], view(d.recs[i]));
                return true;
            case fetch:
                for (std::size_t i : d.order)
                    if (!f->find(d.keys[i], r) || !same(r.data, d.recs[i])) return false;
                return true;
            case absent:
                for (const std::string &k : d.absent)
                    if (f->find(k, r)) return false;
                return true;
            case scan: {
                std::size_t n = 0;
                std::uint64_t sum = 0;
                for (const vorn::record &each : f->records()) {
                    ++n;
                    sum += fingerprint(each.data.data());
                }
                return n == d.keys.size() && sum == d.scan_sum;
            }
            case rewrite:
                for (std::size_t i : d.reorder) {
                    if (!f->find(d.keys[i], r) || !same(r.data, d.recs[i])) return false;
                    // `reorder` holds each index once, so the record just found still has its
                    // stored bytes, and the compare must come before the last byte changes. The
                    // number found with it tells write which record to replace.
                    r.data[cat_recsize - 1] = rewritten;
                    f->write(r.number, r.data);
                }
                return true;
            default:
                f.reset();
                return true;
            }
        } catch (const vorn::error &e) {
            // An engine error becomes a wrong result, which ends this side's run.
            std::fprintf(stderr, "catalogue: %s\n", e.what());
            return false;
        }
    };
    side_result result = run_phases("File", run);
    // A failed phase skips the close, so the file may still be open here; after a close this does
    // nothing.
    f.reset();
    std::remove("CAT.vrn");
    return result;
}

} // namespace bench
