// Kernel text for a terminal: the kernel keeps its messages and the
// scripts' strings in code page 437, a UTF-8 terminal shows them as such.
#pragma once

#include <string>
#include <string_view>

namespace orvane::host {

// Bytes 0x80 to 0xFF become the UTF-8 of their code page 437 letters; the
// control bytes (below 0x20, and 0x7F) become "\xNN", so that one log line
// stays one terminal line; the rest of ASCII is kept.
std::string cp437_to_utf8(std::string_view text);

}  // namespace orvane::host
