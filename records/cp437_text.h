// Text of the keyed files (code page 437 bytes) to and from UTF-8. As data, bytes below 80h are
// ASCII, control codes included, so that a tab or a line feed in a record stays one; the upper
// half maps through the code page's table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace records {

void append_cp437_as_utf8(std::string &out, std::string_view cp437);

// The code page 437 bytes of `utf8`, or nothing with the reason in `why` (text that is not
// UTF-8, or a character the code page cannot hold).
std::optional<std::string> utf8_to_cp437(std::string_view utf8, std::string &why);

} // namespace records
