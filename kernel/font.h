// The Font table: 16 records of 40 bytes in the kernel's data, saved whole
// with the game state.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"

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

// flags: the low byte 2 spaces proportionally; 0x100 centres each glyph on
// the line height.
inline constexpr std::uint32_t F_PROPORTIONAL = 2, F_CENTRED = 0x100;

}  // namespace orvane::Font

namespace orvane {

// The debug console's font, packed at build time from console_font.txt:
// 8 rows of 256 bytes, row r of character c at r x 256 + (c xor 1), bit 7
// the leftmost pixel. Only 0x20 to 0x7F have glyphs.
inline constexpr std::uint32_t kConsoleFontBytes = 2048;
extern const std::array<std::uint8_t, kConsoleFontBytes> kConsoleFont;

inline std::uint8_t con_font_row(std::uint8_t c, int row) {
    return kConsoleFont[static_cast<std::size_t>(row) * 256 + (c ^ 1u)];
}

}  // namespace orvane
