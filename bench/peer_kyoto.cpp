// The catalogue through Kyoto Cabinet's HashDB (no transactions, no sync) with as many buckets
// as the engine's file has positions for: a new database per run, opened as part of the store.
#include "bench/catalogue.h"

#include <cstdio>
#include <kchashdb.h>
#include <memory>

namespace bench {

side_result run_kyoto(const catalogue_data &d) {
    using kyotocabinet::HashDB;
    std::remove("CAT.kch");
    HashDB db;
    bool open = false;
    // One buffer serves every lookup: get fills it, same compares it, and the rewrite edits it.
    // Its contents last until the next get.
    char value[cat_recsize + 1];
    auto get = [&](const std::string &k) {
        // Returns the size of the value, or -1 on failure, which is how a missing key shows up in
        // the absent phase.
        return db.get(k.data(), k.size(), value, sizeof value);
    };
    auto same = [&](std::int32_t got, const cat_record &want) {
        return got == cat_recsize && std::memcmp(value, want.data(), cat_recsize) == 0;
    };
    auto run = [&](phase p) {
        switch (p) {
        case store:
            // The bucket count must be set before the file is opened, as it fixes the layout of
            // the new file. open becomes true when both calls succeed.
            open = db.tune_buckets(d.count) &&
                   db.open("CAT.kch", HashDB::OWRITER | HashDB::OCREATE | HashDB::OTRUNCATE);
            if (!open) return false;
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (!db.add(d.keys[i].data(), d.keys[i].size(), d.recs[i].data(), cat_recsize))
                    return false;
            return true;
        case fetch:
            for (std::size_t i : d.order)
                if (!same(get(d.keys[i]), d.recs[i])) return false;
            return true;
        case absent:
            for (const std::string &k : d.absent)
                if (get(k) != -1) return false;
            return true;
        case scan: {
            std::size_t n = 0;
            std::uint64_t sum = 0;
            std::unique_ptr<HashDB::Cursor> cur(db.cursor());
            // The jump to the first record fails on an empty database, so a scan without records
            // counts as a failure.
            if (!cur->jump()) return false;
            std::size_t ksiz = 0, vsiz = 0;
            const char *vbuf = nullptr;
            // The last argument moves the cursor on after each read. Key and value share one new[]
            // block with vbuf pointing into it, so the fingerprint is taken before kbuf is
            // deleted, and that one delete releases both.
            while (char *kbuf = cur->get(&ksiz, &vbuf, &vsiz, true)) {
                if (vsiz == cat_recsize) {
                    ++n;
                    sum += fingerprint(vbuf);
                }
                delete[] kbuf;
            }
            return n == d.keys.size() && sum == d.scan_sum;
        }
        case rewrite:
            for (std::size_t i : d.reorder) {
                if (!same(get(d.keys[i]), d.recs[i])) return false;
                // The lookup just above left the record in value, so changing its last byte gives
                // the new record without another copy.
                value[cat_recsize - 1] = rewritten;
                if (!db.replace(d.keys[i].data(), d.keys[i].size(), value, cat_recsize))
                    return false;
            }
            return true;
        default:
            // Cleared before closing, so the cleanup after run_phases closes the database just
            // when an earlier phase failed and left it open.
            open = false;
            return db.close();
        }
    };
    side_result r = run_phases("Kyoto Cabinet", run);
    if (open) db.close();
    std::remove("CAT.kch");
    return r;
}

} // namespace bench
