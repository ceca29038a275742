// What import, load and put do with a key that is there already (in the file, or earlier in the
// same input): refuse it before anything is written, rewrite the record that has it, keep that
// record and skip the new one, or add another record under the key.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vorntool {

enum class duplicate_rule { refuse, replace, keep, duplicates };

// --replace, --keep and --duplicates, at most one of them; `rule` keeps `fallback` without them.
// The flags' help says what each does for `what` ("row", "record").
void add_duplicate_flags(CLI::App *cmd, duplicate_rule &rule, duplicate_rule fallback,
                         const std::string &what);

// The keys of one input met so far, each with the line it came from and the record it went to.
class key_registry {
  public:
    enum class action { store, skip, rewrite, refuse };
    struct first {
        std::int64_t line = 0;
        std::int64_t where = -1; // the caller's: where its record went
    };

    explicit key_registry(duplicate_rule rule) : rule_(rule) {}
    // What to do with a record of `key` from `line`; for a key met before, `met` tells where it
    // came first. A new key is remembered; stored() then says where its record went.
    action meet(const std::string &key, std::int64_t line, first &met);
    void stored(const std::string &key, std::int64_t where);
    std::int64_t skipped() const { return skipped_; }

  private:
    duplicate_rule rule_;
    std::unordered_map<std::string, first> keys_;
    std::int64_t skipped_ = 0;
};

// The line on standard error after an import or load that skipped records under --keep.
// `what` is "row" or "record".
void report_skipped(const std::string &file, std::int64_t skipped, const std::string &what);

// The refusal of a key met twice: what a user can do about it.
std::string duplicate_refusal(const std::string &shown_key, const std::string &where);

} // namespace vorntool
