// External tag sort: short character tags with 32-bit record positions are collected in one
// buffer, each full buffer is sorted and spilled as a block to a sort work file, the blocks are
// merged into a merge work file and the positions are fetched back in ascending tag order. A run
// that fits in the buffer never touches a file.
//
// Calling order: initsort, sort once per tag, merge, fetch until fetch_end, endsort (always, also
// after a failure). Every failure returns sort_failed with the code of the failed step in
// `sorterror`. Tag order: a to z taken as capitals, bytes unsigned, a zero byte ends a tag, and a
// tag that ends where another goes on sorts first. One run at a time; nothing here is re-entrant.
#pragma once

#include <cstdint>

namespace ssort {

constexpr std::int16_t sort_ok = 0;
constexpr std::int16_t sort_failed = -2;
constexpr std::int32_t fetch_end = -1; // fetch: every tag of the run has been delivered

// What `sorterror` holds after a failure.
enum sortcode : std::int16_t {
    no_sort_space = 1,            // not even the smallest sort buffer could be allocated
    sort_file_not_made = 2,       // no name for the sort work file, or it cannot be created
    block_not_written = 3,        // a block was not written whole to the sort work file
    merge_file_not_made = 4,      // no name for the merge work file, or it cannot be created
    too_many_blocks = 5,          // the blocks' slots leave no room for merge output
    sort_file_not_read = 6,       // reading an entry of the sort work file failed
    merge_output_not_written = 7, // merge output was not written whole
    merge_file_not_read = 8,      // loading the merge work file failed
    bad_tag_size = 9,             // initsort: the tag field size is not from 1 to 80
    merge_file_not_rewound = 9,   // initfetch: the merge work file cannot be positioned at 0
    call_refused = 10, // sort: tag too long or beginning with 0xFF, no run, or an earlier failure
};

// What went wrong, for a message: the text of a `sortcode` ("the sort failed" for any other).
const char *sort_error_text(std::int16_t code);

constexpr std::int16_t maxtaglen = 80;
constexpr int fetchtag_size = maxtaglen + 1;

std::int16_t initsort(std::int16_t taglength);
std::int16_t sort(const char *ss, std::int32_t srpos);
std::int16_t merge();
std::int16_t initfetch(); // after a successful merge: delivery starts again at the first tag
std::int32_t fetch();     // the next record position, fetch_end, or sort_failed
void endsort();

extern std::int16_t sorterror;
extern char fetchtag[fetchtag_size]; // tag of the entry fetched last, zero-terminated

} // namespace ssort
