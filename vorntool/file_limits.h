// The size limit of a keyed file in the numbers a user gives: how many records fit for a key
// length and a record size, for the messages of create, import, load and resize.
#pragma once

#include <cstdint>
#include <string>

namespace vorntool {

// The most records a new file (create, import, load) or a resized one may be asked for.
std::int64_t most_records_created(int key_length, int record_size);
std::int64_t most_records_resized(int key_length, int record_size);

// Ends the command with status 2 when `records` wanted gives a file beyond the size limit,
// saying how large it would be and how many records fit.
void check_created_size(const std::string &file, int key_length, int record_size,
                        std::int64_t records);
void check_resized_size(const std::string &file, int key_length, int record_size,
                        std::int64_t records);

} // namespace vorntool
