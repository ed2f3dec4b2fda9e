// The image item of a compiled program (sprites, pointer images, textures,
// glyphs, loaded pictures): a little-endian record that starts with its
// kind byte, with the texels at 0x40.
#pragma once

#include "core/memory.h"

namespace orvane::ImageItem {

inline constexpr Field<std::uint8_t> kind{0x00};  // 1: 8-bit palette-index texels
// The collision report (low) and class words.
inline constexpr Field<std::uint32_t> report_words{0x08};
inline constexpr Field<std::uint16_t> tex_handle{0x0C};
inline constexpr Field<std::uint8_t> translucency{0x0F};
inline constexpr Field<std::uint16_t> width{0x10};
inline constexpr Field<std::uint16_t> height{0x12};
inline constexpr Field<std::int16_t> hot_x{0x14};
inline constexpr Field<std::int16_t> hot_y{0x16};
inline constexpr Field<std::uint8_t> log2_width{0x18};
inline constexpr Field<std::uint8_t> log2_height{0x19};
inline constexpr Field<std::uint8_t> blank_columns{0x1A};
inline constexpr Field<std::uint8_t> flags{0x1B};
inline constexpr Field<std::uint8_t> flat_colour{0x1C};
inline constexpr Field<std::uint16_t> tex_handle2{0x1E};
inline constexpr std::int32_t kMipLevels = 0x20;  // 8 signed offsets from the item
inline constexpr int kMipCount = 8;
inline constexpr std::int32_t kPixels = 0x40;

// Mip level n's texels lie this many bytes from the item's first byte
// (read only with F_MIPS); the level's size follows from the log2 fields.
constexpr Field<std::int32_t> mip_level(int n) { return {kMipLevels + 4 * n}; }

inline constexpr std::uint8_t KIND_8BIT = 1;
inline constexpr std::uint8_t F_OPAQUE = 0x01, F_MIPS = 0x10, F_TEX2 = 0x40, F_TEX1 = 0x80;
// Set and cleared by scripts (item setting 11); no drawing routine reads it.
inline constexpr std::uint8_t F_SCRIPT = 0x08;

static_assert(field_fits(tex_handle2, 0, kMipLevels) && mip_level(kMipCount - 1).off + 4 == kPixels);

}  // namespace orvane::ImageItem

// A bitmap variable's header: the 1,024 bytes below its pixels, offsets
// from the variable. The define and rect opcodes fill it; the drawer reads
// the row length (bytes, one per pixel) and the rows, the show opcode the
// half row length and the rows; the rest is there for the scripts.
namespace orvane::BitmapHeader {

inline constexpr std::int32_t kSize = 0x400;
// define
inline constexpr Field<std::uint8_t> first{-0x400};
inline constexpr Field<std::uint8_t> zero{-0x3FF};
inline constexpr Field<std::uint8_t> second_high{-0x3FE}, second_low{-0x3FD};
inline constexpr Field<std::uint16_t> owner{-0x3FC};
inline constexpr Field<std::uint16_t> first_index{-0x3FA}, last_index{-0x3F8};
inline constexpr Field<std::uint16_t> size_a{-0x3F4}, size_b{-0x3F2}, size_c{-0x3F0};
inline constexpr Field<std::uint16_t> four{-0x3DC}, zero_word{-0x3DA};
inline constexpr Field<std::uint8_t> kind{-0x3D8};  // 0x7F, the object kind of a bitmap
inline constexpr Field<std::uint16_t> half_row_length{-0x3CC};
inline constexpr Field<std::uint16_t> rows{-0x3CA};
inline constexpr Field<std::uint16_t> row_length{-0x3C6};
inline constexpr Field<std::uint16_t> rows_again{-0x3C4};
inline constexpr Field<std::uint16_t> bit_a{-0x3C0}, bit_b{-0x3BE}, bit_c{-0x3BC};
inline constexpr Field<std::uint16_t> zero_word_end{-0x3B6};
// rect
inline constexpr Field<std::int16_t> centre_x{-0x3EE}, second{-0x3EC}, centre_y{-0x3EA};
inline constexpr Field<std::int16_t> width{-0x3E8}, fifth{-0x3E6}, height{-0x3E4};
inline constexpr Field<std::int16_t> last_x{-0x3D6}, last_y{-0x3D4};

// The whole header lies well below the array's descriptor.
static_assert(zero_word_end.off + 2 <= -12 && first.off == -kSize);

}  // namespace orvane::BitmapHeader
