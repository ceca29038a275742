/*
 * Decides what becomes of a record whose key may have come before, and keeps the memory of keys
 * which that decision needs. A command-line flag picks the rule; a registry built with it is asked
 * through meet() about each key, and is told through stored() where the record of a newly
 * remembered one went. The slots are only an index: they can be rebuilt from the entries and the
 * key text whenever the table grows. Under the duplicates rule nothing is remembered.
 */
#include "vorntool/duplicates.h"

#include "vorntool/failure.h"

#include <cstdio>
#include <functional>

namespace vorntool {

// The callbacks hold a reference to `rule`, so it must live until the command line has been
// parsed.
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

namespace {

std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint64_t tag_of(std::uint64_t hash) { return hash & 0xffffffff00000000u; }

} // namespace

key_registry::key_registry(duplicate_rule rule, std::size_t expected) : rule_(rule) {
    if (rule_ == duplicate_rule::duplicates) return;
    // The count stays a power of two so that a mask can replace a modulo: 600 expected keys give
    // 2048 slots, since 1024 is less than 1200.
    std::size_t slots = 1024;
    while (slots < 2 * expected) slots *= 2;
    grow(slots);
}

key_registry::action key_registry::meet(std::string_view key, std::int64_t line, first &met) {
    remembered_ = false;
    if (rule_ == duplicate_rule::duplicates) return action::store;
    // At most half the slots are taken, so a free one ends every probe.
    if (2 * (entries_.size() + 1) > slots_.size()) grow(2 * slots_.size());
    const std::uint64_t hash = hash_of(key), tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    for (; slots_[s] != 0; s = (s + 1) & mask) {
        if (tag_of(slots_[s]) != tag) continue;
        const entry &e = entries_[(slots_[s] & 0xffffffffu) - 1];
        // Different keys can share a tag, so only the text decides.
        if (key_of(e) != key) continue;
        met = e.came;
        switch (rule_) {
        case duplicate_rule::refuse: return action::refuse;
        case duplicate_rule::keep: ++skipped_; return action::skip;
        case duplicate_rule::replace: return action::rewrite;
        case duplicate_rule::duplicates: break;
        }
        return action::store;
    }
    entries_.push_back({keys_.size(), key.size(), {line, -1}});
    keys_.append(key);
    // The entry is pushed first, so size() is its index + 1 and the slot cannot read as free.
    slots_[s] = tag | entries_.size();
    remembered_ = true;
    return action::store;
}

void key_registry::stored(std::int64_t where) {
    // Does nothing after a meet() that added no entry, so the place of a key's first record is not
    // overwritten.
    if (remembered_) entries_.back().came.where = where;
}

void key_registry::grow(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Hashed anew because a slot keeps only the high half, while the position comes from the
        // low bits.
        const std::uint64_t hash = hash_of(key_of(entries_[i]));
        std::size_t s = hash & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = tag_of(hash) | (i + 1);
    }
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
