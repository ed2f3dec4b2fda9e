// The 3-D shape item of a compiled program: the header fields that a put
// reads. Little-endian, inside the program's image; a file format.
#pragma once

#include "kernel/memory.h"

namespace orvane::ShapeItem {

inline constexpr Field<std::int16_t> centre_x{0x0C}, centre_y{0x0E}, centre_z{0x10};
inline constexpr Field<std::uint16_t> radius{0x12};
inline constexpr Field<std::uint8_t> model_kind{0x6C};
// The rest pose, a key-shaped record; an object's current key points at its
// pose part, 4 bytes in.
inline constexpr std::int32_t kRestKey = 0x84;
inline constexpr std::int32_t kRestPose = kRestKey + 4;
// Where the item sits relative to its placement: three signed dwords in
// whole units.
inline constexpr Field<std::int32_t> offset_x{0x9C}, offset_y{0xA0}, offset_z{0xA4};
inline constexpr std::uint32_t kSize = 0xA8;

inline constexpr std::uint8_t MODEL_ROOMS = 2;

}  // namespace orvane::ShapeItem
