// Code page 437, the character set of the text screen, and its way to Unicode text.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// Code page 437 to Unicode, as the screen draws each byte.
char32_t cp437_to_unicode(std::uint8_t c);
// `u` (a code point below U+10000, as every code page 437 character is) appended as UTF-8.
void append_utf8(std::string &out, char32_t u);

namespace detail {

// For the terminal back end.
char cp437_to_ascii(std::uint8_t c);
// The code page 437 byte that shows `u`, from the printable range and 80h-FFh; -1 if none.
int unicode_to_cp437(char32_t u);

} // namespace detail

} // namespace console
