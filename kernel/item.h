// The items of a compiled program that the put family reads: the fields
// every item has, boxes, lights and volumes, and the form item whose 16-byte
// records build hierarchies and carry key poses. All little-endian, inside
// the program's image; a file format.
#pragma once

#include "core/memory.h"

namespace orvane::Item {

inline constexpr Field<std::uint8_t> kind{0};
inline constexpr Field<std::int16_t> report{8};
inline constexpr Field<std::uint16_t> klass{10};

}  // namespace orvane::Item

namespace orvane::BoxItem {

// Six signed words: the low corner's offset from the position, then the size.
inline constexpr Field<std::int16_t> off_x{12}, off_y{14}, off_z{16};
inline constexpr Field<std::int16_t> size_x{18}, size_y{20}, size_z{22};
inline constexpr std::uint32_t kSize = 24;

}  // namespace orvane::BoxItem

namespace orvane::PaletteItem {

// Count RGB triples of 8-bit components, for the indexes from the first.
inline constexpr Field<std::uint16_t> count{8};
inline constexpr Field<std::uint16_t> first{10};
inline constexpr std::int32_t kTriples = 12;

}  // namespace orvane::PaletteItem

namespace orvane::LightItem {

// A light, an inert volume or a collision volume, by the subtype.
inline constexpr Field<std::int16_t> centre_x{12}, centre_y{14}, centre_z{16};
inline constexpr Field<std::uint16_t> radius{18};
inline constexpr Field<std::uint8_t> red{20}, green{21}, blue{22};
inline constexpr Field<std::uint8_t> subtype{24};
inline constexpr Field<std::uint8_t> light_flags{25};
inline constexpr Field<std::int16_t> intensity{26};
inline constexpr Field<std::int8_t> dir_x{52}, dir_y{53}, dir_z{54};
inline constexpr Field<std::uint8_t> cone{55};
inline constexpr Field<std::uint16_t> falloff{56};
inline constexpr Field<std::int8_t> bias{58};
inline constexpr std::uint32_t kSize = 60;

inline constexpr std::uint8_t LIGHT = 1, INERT = 2, DIRECTIONAL = 3;

}  // namespace orvane::LightItem

namespace orvane::FormItem {

inline constexpr Field<std::uint16_t> record_count{8};
inline constexpr Field<std::uint16_t> frame_count{10};
inline constexpr std::int32_t kRecords = 12;
inline constexpr std::uint32_t kRecordSize = 16;

// Record types; every other type is a placement (type 0 as is, the others
// mirrored).
inline constexpr std::uint8_t T_PLACE = 0x00, T_SEPARATOR = 0x05, T_KEY = 0x0A, T_END = 0x0B;

// A placement record.
inline constexpr Field<std::uint8_t> type{0};
inline constexpr Field<std::uint8_t> parent{1};
inline constexpr Field<std::int16_t> item{2};
inline constexpr Field<std::int32_t> off_x{4}, off_y{8}, off_z{12};
inline constexpr std::uint8_t kNoParent = 0xFF;

// A separator: the offsets from it back to the previous separator (for the
// first, to 16 bytes before the first record) and forward to the next
// separator or the end record. The end record keeps the back offset alone.
inline constexpr Field<std::int32_t> sep_back{4}, sep_fwd{8};

// A key record: the element it poses and the pose, whose coordinates are
// scaled by 2^((shift + 7) mod 256). An object's current key points at the
// pose, 4 bytes into the record.
inline constexpr Field<std::uint8_t> key_index{1};
inline constexpr Field<std::uint8_t> key_byte{2};
inline constexpr std::int32_t kPose = 4;
inline constexpr std::uint8_t kNoElement = 0xFF;

}  // namespace orvane::FormItem

namespace orvane::KeyPose {

// From the pose's start (4 bytes into a key record): the shift byte lies
// just before it.
inline constexpr Field<std::uint8_t> shift{-1};
inline constexpr Field<std::int16_t> x{0}, ax{2}, y{4}, ay{6}, z{8}, az{10};

}  // namespace orvane::KeyPose

namespace orvane {

// A key coordinate in raw units: value x 2^((shift + 7) mod 256). The count
// goes to the shift as the processor takes it, its low five bits.
inline std::int32_t key_coord(std::int16_t v, std::uint8_t shift) {
    const unsigned n = (shift + 7u) & 0xFFu;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << (n & 31u));
}

}  // namespace orvane
