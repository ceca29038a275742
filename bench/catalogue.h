// The course catalogue workload: the same keys and 118-byte records, in the same order, through
// the engine and through each peer, phase by phase. Each side lives in a file of its own and
// checks every result it gets.
#pragma once

#include "bench/harness.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

constexpr int cat_recsize = 118;
using cat_record = std::array<char, cat_recsize>;

struct catalogue_data {
    std::string title;               // "catalogue" or "catalogue 50,000"
    long count = 0;                  // the count the file is made for (its positions follow)
    std::vector<std::string> keys;   // stored, 4 to 9 characters
    std::vector<std::string> absent; // never stored
    std::vector<cat_record> recs;    // recs[i] belongs to keys[i]
    std::vector<std::size_t> order, reorder; // random orders of fetch and rewrite
    std::uint64_t scan_sum = 0;              // the sum of fingerprint() over all records
};

// A cheap sum over a record's bytes, so that a scan checks what it read at little cost; the
// sum over a scan is the same in any order.
inline std::uint64_t fingerprint(const char *rec) {
    std::uint64_t sum = 0;
    for (int at = 0; at + 8 <= cat_recsize; at += 8) {
        std::uint64_t w;
        std::memcpy(&w, rec + at, sizeof w);
        sum += w;
    }
    std::uint64_t tail;
    std::memcpy(&tail, rec + cat_recsize - 8, sizeof tail);
    return sum + tail;
}

// The byte a rewrite puts last into each record.
constexpr char rewritten = 'R';

// The phases a side runs; the close is timed with the rewrite before it, since some sides put
// off their writes until the close.
enum phase { store, fetch, absent, scan, rewrite, close };
constexpr int timed_phases = 5; // store to rewrite (with the close)
extern const char *const phase_names[timed_phases];

struct side_result {
    double ms[timed_phases] = {};
    cpu_times cpu[timed_phases];
    bool ok = true;
};

// Times the phases in turn (store first, from the making or opening of the file on); each
// returns false when its results are wrong, which ends the side's run.
side_result run_phases(const char *side, const std::function<bool(phase)> &run);

// The sides: each makes its files in the current directory and removes them at the end.
side_result run_engine(const catalogue_data &d);
side_result run_engine_held(const catalogue_data &d); // one turn held across stores, rewrites
side_result run_file(const catalogue_data &d); // the engine through vorn::File
side_result run_gdbm(const catalogue_data &d);
side_result run_tkrzw(const catalogue_data &d);
side_result run_lmdb(const catalogue_data &d);
side_result run_kyoto(const catalogue_data &d);

} // namespace bench
