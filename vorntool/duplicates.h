// What import, load and put do with a key that is there already (in the file, or earlier in the
// same input): refuse it before anything is written, rewrite the record that has it, keep that
// record and skip the new one, or add another record under the key.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorntool {

enum class duplicate_rule { refuse, replace, keep, duplicates };

// --replace, --keep and --duplicates, at most one of them; `rule` keeps `fallback` without them.
// The flags' help says what each does for `what` ("row", "record").
void add_duplicate_flags(CLI::App *cmd, duplicate_rule &rule, duplicate_rule fallback,
                         const std::string &what);

// The keys of one input met so far, each with the line it came from and the record it went to.
// The keys lie one after another in one string, found through an open-addressed table of their
// hashes: a key met costs a hash and, unless it is there, one look into the table.
class key_registry {
  public:
    enum class action { store, skip, rewrite, refuse };
    struct first {
        std::int64_t line = 0;
        std::int64_t where = -1; // the caller's: where its record went
    };

    // `expected`: how many keys are likely to come, so that the table is made once.
    key_registry(duplicate_rule rule, std::size_t expected);
    // What to do with a record of `key` from `line`; for a key met before, `met` tells where it
    // came first. A new key is remembered; stored() then says where its record went.
    action meet(std::string_view key, std::int64_t line, first &met);
    // Where the record of the key that meet() remembered last went.
    void stored(std::int64_t where);
    std::int64_t skipped() const { return skipped_; }

  private:
    struct entry {
        std::size_t at = 0; // where the key begins in keys_
        std::size_t length = 0;
        first came;
    };
    std::string_view key_of(const entry &e) const { return {keys_.data() + e.at, e.length}; }
    void grow(std::size_t slots);

    duplicate_rule rule_;
    std::string keys_;
    std::vector<entry> entries_;
    // Per slot: 0 when free, else the entry's index + 1 in the low half and the high half of
    // its key's hash in the high half, which most keys that are not there differ in.
    std::vector<std::uint64_t> slots_;
    std::int64_t skipped_ = 0;
    bool remembered_ = false; // the last meet() added an entry
};

// The line on standard error after an import or load that skipped records under --keep.
// `what` is "row" or "record".
void report_skipped(const std::string &file, std::int64_t skipped, const std::string &what);

// The refusal of a key met twice: what a user can do about it.
std::string duplicate_refusal(const std::string &shown_key, const std::string &where);

} // namespace vorntool
