/*
 * Works out how many records fit into the largest file the engine allows and refuses counts that
 * do not. Creating and resizing lay a file out differently, so each has its own maximum and its
 * own check. The engine's layout gives the verdict; the maximum only serves the message.
 */
#include "vorntool/file_limits.h"

#include "vorntool/failure.h"

#include "vorn/format.h"

namespace vorntool {

namespace {

// The most hash blocks a file of this key length and record size can have.
std::int64_t most_blocks(int key_length, int record_size) {
    // A key takes one byte more than the longest key length, and each block is counted with room
    // for one record per key. Both divisions drop the remainder, as part of a block or key holds
    // nothing.
    const std::int64_t kpb = vorn::hblock_size / (key_length + 1);
    return (vorn::max_file_size - vorn::header_area) / (vorn::hblock_size + kpb * record_size);
}

// 32000000 as "32,000,000".
std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 1234567 becomes "1,234,567",
        // and i > 0 keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void check_size(const std::string &file, const vorn::geometry &g, std::int64_t most,
                std::int64_t records) {
    if (g.fits()) return;
    fail_trouble(file, std::to_string(records) + " records of " + std::to_string(g.recsize) +
                           " bytes with key length " + std::to_string(g.keysize - 1) +
                           " make a file of " + grouped(g.total) +
                           " bytes, more than " + grouped(vorn::max_file_size) + ": at most " +
                           std::to_string(most) + " records fit");
}

} // namespace

// With room for 10 blocks of 50 keys this gives 499, where most_records_resized() gives 500.
std::int64_t most_records_created(int key_length, int record_size) {
    // The create layout always adds a block to what the count needs.
    return most_blocks(key_length, record_size) * (vorn::hblock_size / (key_length + 1)) - 1;
}

std::int64_t most_records_resized(int key_length, int record_size) {
    return most_blocks(key_length, record_size) * (vorn::hblock_size / (key_length + 1));
}

void check_created_size(const std::string &file, int key_length, int record_size,
                        std::int64_t records) {
    check_size(file, vorn::create_layout(key_length, record_size, records),
               most_records_created(key_length, record_size), records);
}

void check_resized_size(const std::string &file, int key_length, int record_size,
                        std::int64_t records) {
    check_size(file, vorn::resize_layout(key_length, record_size, records),
               most_records_resized(key_length, record_size), records);
}

} // namespace vorntool
