// The Font table: 16 records of 40 bytes in the kernel's data, saved whole
// with the game state.
#pragma once

#include "kernel/memory.h"

namespace orvane::Font {

inline constexpr std::int32_t kSize = 40;
inline constexpr int kCount = 16;

inline constexpr Field<std::uint32_t> flags{0};
inline constexpr Field<std::uint8_t> spare{4};
inline constexpr Field<std::int32_t> first{8};
inline constexpr Field<Addr> glyphs{12};
inline constexpr Field<std::int32_t> count{16};
inline constexpr Field<std::int32_t> line_height{20};
inline constexpr Field<std::int32_t> spacing{24};
inline constexpr Field<std::uint16_t> owner{28};
inline constexpr Field<std::uint16_t> item{30};
inline constexpr std::int32_t kOwnerName = 32;  // 8 bytes

static_assert(kOwnerName + 8 == kSize && field_fits(item, 0, kOwnerName));

}  // namespace orvane::Font
