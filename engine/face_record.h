// The projected polygon and its corners, as the model walk files them and
// the flush, the lighting and the back ends read them. They live in a
// screen's 3-D work buffer, inside the kernel's address space, so every
// field is a byte offset read through the checked accessors; links between
// records are 32-bit addresses (0 = none).
#pragma once

#include "core/memory.h"

namespace orvane {

namespace ScreenVertex {
inline constexpr Field<std::int32_t> x{0x00};  // 28.4, clamped to ±512,000
inline constexpr Field<std::uint8_t> u{0x04}, v{0x05};
// Red, green, blue and a spare byte; before lighting, the shape vertex's
// stored light and normal bytes. The software build keeps its shade in the
// first byte.
inline constexpr std::int32_t kLight = 0x06;
inline constexpr Field<std::uint32_t> light{kLight};  // the four bytes at once
inline constexpr Field<std::uint8_t> red{0x06}, green{0x07}, blue{0x08}, spare{0x09};
inline constexpr Field<std::int32_t> depth{0x0C};  // whole units, at most 64,000
inline constexpr Field<std::int32_t> y{0x10};      // 28.4, clamped to ±512,000
inline constexpr Field<std::int32_t> cam_x{0x14}, cam_depth{0x18}, cam_z{0x1C};  // 17.15
inline constexpr std::int32_t kSize = 0x20;
inline constexpr std::int32_t kScreenClamp = 512000;
inline constexpr std::int32_t kMaxDepth = 64000;
static_assert(field_fits(cam_z, 0, kSize));
}  // namespace ScreenVertex

namespace FaceRecord {
inline constexpr Field<std::uint32_t> next{0x00};  // the next record of the same bucket
inline constexpr Field<std::uint32_t> face{0x04};  // the ShapeFace it came from
inline constexpr std::int32_t kCorners = 0x08;     // four ScreenVertex; a triangle repeats corner 2
inline constexpr std::int32_t corner(int i) { return kCorners + i * ScreenVertex::kSize; }
inline constexpr Field<std::uint32_t> facflag{0x88};
inline constexpr Field<std::uint16_t> depth{0x8C};  // mean depth, whole units
inline constexpr Field<std::uint8_t> translucency{0x8E};
inline constexpr Field<std::uint8_t> facdmode{0x8F};  // RenderFlags
inline constexpr Field<std::uint32_t> obj{0x90};
inline constexpr Field<std::uint32_t> factex{0x94};  // the ShapeMaterial
inline constexpr Field<std::uint32_t> facbmp{0x98};  // the texture ImageItem, 0 = none
// The screen box in 28.4.
inline constexpr Field<std::int16_t> x_min{0x9C}, y_min{0x9E}, x_max{0xA0}, y_max{0xA2};
inline constexpr std::int32_t kSize = 0xA4;
static_assert(kSize == 164);
static_assert(corner(4) == facflag.off);
static_assert(field_fits(y_max, 0, kSize));
}  // namespace FaceRecord

// facdmode.
namespace RenderFlags {
inline constexpr std::uint8_t OPAQUE = 0x01;  // no colour key
inline constexpr std::uint8_t TEXTURED = 0x02;
inline constexpr std::uint8_t PIXEL_LIGHT = 0x04;
inline constexpr std::uint8_t TRANSLUCENT = 0x10;
inline constexpr std::uint8_t HALF_RES = 0x20;  // 2 x 2 pixels
inline constexpr std::uint8_t PERSPECTIVE = 0x40;
inline constexpr std::uint8_t DMSHAD = 0x80;  // background remap: shadows and tints
}  // namespace RenderFlags

// A 3-D screen's work buffer: the polygon pool, then the division table.
namespace WorkBuffer {
inline constexpr std::int32_t kPoolRecords = 3500;
inline constexpr std::int32_t kPoolBytes = kPoolRecords * FaceRecord::kSize;
inline constexpr std::int32_t kDivisionBytes = 131072;
inline constexpr std::int32_t kSize = kPoolBytes + kDivisionBytes;
static_assert(kPoolBytes == 574000);
static_assert(kSize == 705072);
inline constexpr std::uint8_t kArenaType = 0x0B;
}  // namespace WorkBuffer

}  // namespace orvane
