// Little-endian fields written into byte blobs that tests build items from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::test {

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

}  // namespace orvane::test
