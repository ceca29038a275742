// The catalogue through tkrzw's HashDBM (a memory-mapped file, no sync) with as many buckets as
// the engine's file has positions for: a new database per run, opened as part of the store.
// With its default of about a million buckets an iteration walks them all (100 ms for 5,000
// records).
#include "bench/catalogue.h"

#include <cstdio>
#include <memory>
#include <tkrzw_dbm_hash.h>

namespace bench {

// Gives run_phases one handler that does each phase on a tkrzw database and tells whether the
// answers were right. The store phase opens the database that the later phases read and change,
// and the default phase closes it, so the phases depend on that order. The reads share one buffer,
// value, which same compares with the expected record. CAT.tkh is removed before and after the
// run.
side_result run_tkrzw(const catalogue_data &d) {
    std::remove("CAT.tkh");
    tkrzw::HashDBM db;
    tkrzw::HashDBM::TuningParameters tuning;
    tuning.num_buckets = d.count;
    std::string value;
    auto same = [&](const cat_record &want) {
        return value.size() == cat_recsize &&
               std::memcmp(value.data(), want.data(), cat_recsize) == 0;
    };
    auto run = [&](phase p) {
        switch (p) {
        case store:
            if (db.OpenAdvanced("CAT.tkh", true, tkrzw::File::OPEN_TRUNCATE, tuning) !=
                tkrzw::Status::SUCCESS)
                return false;
            // The false refuses to overwrite, so a key that came twice in d.keys would fail the
            // phase.
            for (std::size_t i = 0; i < d.keys.size(); ++i)
                if (db.Set(d.keys[i], std::string_view(d.recs[i].data(), cat_recsize), false) !=
                    tkrzw::Status::SUCCESS)
                    return false;
            return true;
        case fetch:
            for (std::size_t i : d.order)
                if (db.Get(d.keys[i], &value) != tkrzw::Status::SUCCESS || !same(d.recs[i]))
                    return false;
            return true;
        case absent:
            for (const std::string &k : d.absent)
                if (db.Get(k, &value) != tkrzw::Status::NOT_FOUND_ERROR) return false;
            return true;
        case scan: {
            std::size_t n = 0;
            std::uint64_t sum = 0;
            std::unique_ptr<tkrzw::DBM::Iterator> it = db.MakeIterator();
            if (it->First() != tkrzw::Status::SUCCESS) return false;
            std::string key;
            // The loop ends when Get finds no record after the last one; an earlier error ends it
            // too, and the count below then falls short.
            while (it->Get(&key, &value) == tkrzw::Status::SUCCESS) {
                if (value.size() == cat_recsize) {
                    ++n;
                    sum += fingerprint(value.data());
                }
                if (it->Next() != tkrzw::Status::SUCCESS) return false;
            }
            // A sum of fingerprints does not depend on the order in which the buckets are walked.
            return n == d.keys.size() && sum == d.scan_sum;
        }
        case rewrite:
            for (std::size_t i : d.reorder) {
                if (db.Get(d.keys[i], &value) != tkrzw::Status::SUCCESS || !same(d.recs[i]))
                    return false;
                // value still holds the whole record just read, so only its last byte changes.
                value[cat_recsize - 1] = rewritten;
                if (db.Set(d.keys[i], value, true) != tkrzw::Status::SUCCESS) return false;
            }
            return true;
        default:
            return db.Close() == tkrzw::Status::SUCCESS;
        }
    };
    side_result r = run_phases("tkrzw", run);
    // Still open only if the close phase was not reached or did not succeed.
    if (db.IsOpen()) db.Close();
    std::remove("CAT.tkh");
    return r;
}

} // namespace bench
