// Terminal keys turned into the codes a DOS program reads: plain keys as one byte, extended
// keys as 00h followed by the scan code. Pure functions, so that the table can be tested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console::detail {

// A key that ncurses reports by its KEY_ code; "" for keys a DOS keyboard does not have.
std::string dos_key_for_code(int code);
// A character from the terminal (ASCII, or Unicode that code page 437 can show); "" if none.
std::string dos_key_for_char(char32_t ch);
// An Esc that ncurses did not recognise as the start of a key, with the bytes that arrived
// straight after it: cursor and function key sequences become their DOS keys (unknown ones
// are dropped), an Esc with a printable key straight after it is Alt with that key, any other
// Esc is the Esc key, and the bytes after a sequence are keys as typed.
std::string dos_keys_for_escape(std::string_view after_esc);

} // namespace console::detail
