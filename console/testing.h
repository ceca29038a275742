// The console in a test's own process: an in-memory back end whose keys come from
// feed_keys(), with the bells counted. The screen is read through console::screen().
#pragma once

#include <string>

namespace console {

// Thrown by getch() when the fed keys have run out, instead of ending the process.
struct keys_exhausted {};

// Puts the memory back end in place (once) and starts afresh on every call: blanks in 07h,
// the cursor at the top left, no keys, no bells. Fed keys are read as on the script back end
// (0Ah is Enter, 00h and a code an extended key).
void use_memory();
void feed_keys(const std::string &keys);
int bell_count();

} // namespace console
