// Code page 437 lookups beyond the public table, for the terminal back end.
#pragma once

#include <cstdint>

namespace console::detail {

char cp437_to_ascii(std::uint8_t c);
// The code page 437 byte that shows `u`, from the printable range and 80h-FFh; -1 if none.
int unicode_to_cp437(char32_t u);

} // namespace console::detail
