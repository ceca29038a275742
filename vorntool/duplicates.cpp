#include "vorntool/duplicates.h"

#include "vorntool/failure.h"

#include <cstdio>

namespace vorntool {

void add_duplicate_flags(CLI::App *cmd, duplicate_rule &rule, duplicate_rule fallback,
                         const std::string &what) {
    rule = fallback;
    auto *replace = cmd->add_flag_callback(
        "--replace", [&rule] { rule = duplicate_rule::replace; },
        "a key that is there already: the later " + what + " rewrites its record");
    auto *keep = cmd->add_flag_callback(
        "--keep", [&rule] { rule = duplicate_rule::keep; },
        "a key that is there already: its record stays, the " + what + " is skipped and counted");
    auto *dups = cmd->add_flag_callback(
        "--duplicates", [&rule] { rule = duplicate_rule::duplicates; },
        "a key that is there already: the " + what + " is added as one more record of the key");
    replace->excludes(keep)->excludes(dups);
    keep->excludes(dups);
}

key_registry::action key_registry::meet(const std::string &key, std::int64_t line, first &met) {
    if (rule_ == duplicate_rule::duplicates) return action::store;
    auto [it, added] = keys_.try_emplace(key, first{line, -1});
    if (added) return action::store;
    met = it->second;
    switch (rule_) {
    case duplicate_rule::refuse: return action::refuse;
    case duplicate_rule::keep: ++skipped_; return action::skip;
    case duplicate_rule::replace: return action::rewrite;
    case duplicate_rule::duplicates: break;
    }
    return action::store;
}

void key_registry::stored(const std::string &key, std::int64_t where) {
    if (auto it = keys_.find(key); it != keys_.end()) it->second.where = where;
}

std::string duplicate_refusal(const std::string &shown_key, const std::string &where) {
    return "the key \"" + shown_key + "\" is there already, " + where +
           " (--replace rewrites it, --keep skips the new one, --duplicates adds both)";
}

void report_skipped(const std::string &file, std::int64_t skipped, const std::string &what) {
    std::fputs(failure_line(file, std::to_string(skipped) + " " + what + (skipped == 1 ? "" : "s") +
                                      " skipped: the key was there already (--keep)")
                   .c_str(),
               stderr);
}

} // namespace vorntool
