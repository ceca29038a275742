// Keyed files and keys for the workloads: a new file of the utility's create layout, random
// course numbers, and how many blocks a lookup walks in a given index.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace bench {

// Writes `name` (with its extension) as a new, empty keyed file: header, zeroed hash blocks,
// zeroed records, the geometry the utility's create gives for these entries. Returns false
// when the file cannot be written.
bool make_keyed_file(const std::string &name, int keylen, int recsize, long count);

// `n` distinct keys of 4 to 9 random capitals and digits, none of them in `taken`; each one
// made is added to `taken`.
std::vector<std::string> course_numbers(std::size_t n, std::mt19937 &rng,
                                        std::unordered_set<std::string> &taken);

// The course rows of `keys` as `vorn import` takes them (key, then the ten fields of the course
// layout), as CSV into `path`.
bool write_course_rows(const std::string &path, const std::vector<std::string> &keys,
                       std::mt19937 &rng);

// Blocks a new lookup reads in the index of the keyed file `name`, for every key given, and
// how many of the file's blocks are home to one of the keys.
struct walk_stats {
    double mean = 0;
    int max = 0;
    int homes = 0;
    int hblocks = 0;
};
walk_stats lookup_walks(const std::string &name, const std::vector<std::string> &keys);

} // namespace bench
