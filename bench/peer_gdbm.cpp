// The catalogue through GNU gdbm: a new database per run, no sync; the open belongs to the
// store, as the engine's file exists before the engine opens it.
#include "bench/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <gdbm.h>

namespace bench {

// The phases share db: store opens it, the phases after it need it open, and the default case
// closes it. A phase that fails leaves it open for the cleanup after run_phases.
side_result run_gdbm(const catalogue_data &d) {
    std::remove("CAT.gdbm");
    GDBM_FILE db = nullptr;
    auto as_datum = [](const void *p, std::size_t n) {
        return datum{static_cast<char *>(const_cast<void *>(p)), static_cast<int>(n)};
    };
    auto same = [](const datum &v, const cat_record &want) {
        return v.dptr && v.dsize == cat_recsize &&
               std::memcmp(v.dptr, want.data(), cat_recsize) == 0;
    };
    auto run = [&](phase p) {
        switch (p) {
        case store:
            db = gdbm_open("CAT.gdbm", 0, GDBM_NEWDB, 0600, nullptr);
            if (!db) return false;
            // GDBM_INSERT refuses a key that is already present, so a duplicate in d.keys fails
            // the phase.
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (gdbm_store(db, as_datum(d.keys[i].data(), d.keys[i].size()),
                               as_datum(d.recs[i].data(), cat_recsize), GDBM_INSERT) != 0)
                    return false;
            return true;
        case fetch:
            for (std::size_t i : d.order) {
                datum v = gdbm_fetch(db, as_datum(d.keys[i].data(), d.keys[i].size()));
                bool ok = same(v, d.recs[i]);
                // gdbm_fetch returns malloc'd memory that the caller owns, so the comparison is
                // done before this free. After a miss the pointer is null and the free does
                // nothing.
                std::free(v.dptr);
                if (!ok) return false;
            }
            return true;
        case absent:
            for (const std::string &k : d.absent) {
                datum v = gdbm_fetch(db, as_datum(k.data(), k.size()));
                if (v.dptr) {
                    std::free(v.dptr);
                    return false;
                }
            }
            return true;
        case scan: {
            std::size_t n = 0;
            // gdbm hands out keys in hash order, so the fingerprints are added up, which gives the
            // same sum in any order. A value of the wrong size is left out and makes n fall short.
            std::uint64_t sum = 0;
            datum k = gdbm_firstkey(db);
            while (k.dptr) {
                datum v = gdbm_fetch(db, k);
                if (v.dptr && v.dsize == cat_recsize) {
                    ++n;
                    sum += fingerprint(v.dptr);
                }
                std::free(v.dptr);
                // The next key is found from the current one, so k is freed after this call.
                datum next = gdbm_nextkey(db, k);
                std::free(k.dptr);
                k = next;
            }
            return n == d.keys.size() && sum == d.scan_sum;
        }
        case rewrite:
            for (std::size_t i : d.reorder) {
                datum k = as_datum(d.keys[i].data(), d.keys[i].size());
                datum v = gdbm_fetch(db, k);
                if (!same(v, d.recs[i])) {
                    std::free(v.dptr);
                    return false;
                }
                // This changes the fetched copy; the database keeps the old byte until the store
                // below. The check above compares with the original record, so a second visit to a
                // changed record would fail.
                v.dptr[cat_recsize - 1] = rewritten;
                int rc = gdbm_store(db, k, v, GDBM_REPLACE);
                std::free(v.dptr);
                if (rc != 0) return false;
            }
            return true;
        default: {
            int rc = gdbm_close(db);
            // Cleared even when the close reports an error, so that the cleanup below does not
            // close the handle twice.
            db = nullptr;
            return rc == 0;
        }
        }
    };
    side_result r = run_phases("gdbm", run);
    if (db) gdbm_close(db);
    std::remove("CAT.gdbm");
    return r;
}

} // namespace bench
