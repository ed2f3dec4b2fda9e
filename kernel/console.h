// The console's text conversions: numbers to text and text to numbers, the
// way every printing opcode, the number input and the string codes see them.
#pragma once

#include <cstdint>

#include "kernel/memory.h"

namespace orvane {

struct Kernel;

// The signed decimal text of n at dst: '-' for a negative number, the digits
// without leading zeros (at least one), a terminating zero; at most 12 bytes.
void con_int_to_text(Kernel& k, std::int32_t n, Addr dst);

// The number that the zero-terminated text at src starts with, in 16-bit
// arithmetic that wraps: an optional '-', then decimal digits, or '$' and
// hexadecimal digits; the first other byte ends it. At most `limit` bytes
// are read.
std::int32_t con_text_to_int(const Kernel& k, Addr src, std::uint32_t limit = 255);

}  // namespace orvane
