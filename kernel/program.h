// The compiled program image: a header of self-relative offsets, the item
// slots, then byte code and item data. The loader copies the file whole into
// one block, so the image works wherever the arena puts it.
#pragma once

#include "core/memory.h"

namespace orvane::Program {

inline constexpr Field<std::uint32_t> image_size{0};
inline constexpr Field<std::uint8_t> flags{7};
inline constexpr std::int32_t kName = 8;  // 8 bytes, zero-padded
inline constexpr Field<std::uint16_t> extra_handles{0x10};
inline constexpr Field<std::int32_t> main_code{0x18};
inline constexpr Field<std::int32_t> before{0x1C};
inline constexpr Field<std::int32_t> after{0x20};
inline constexpr Field<std::int32_t> message{0x24};
inline constexpr Field<std::uint32_t> var_size{0x30};
inline constexpr Field<std::uint16_t> stack_size{0x34};
inline constexpr Field<std::uint16_t> queue_size{0x36};
inline constexpr Field<std::uint16_t> item_count{0x3E};
inline constexpr std::int32_t kSlots = 0x40;
inline constexpr std::int32_t kLoadHeader = 24;  // what the loader reads before it allocates

inline constexpr std::uint8_t FLAG_STREAM_UNLOAD = 0x40;

// A self-relative field resolves to its own address plus its contents.
inline Addr resolve(const Memory& m, Addr prog, Field<std::int32_t> f) {
    return prog + static_cast<Addr>(f.off) + static_cast<Addr>(m.get(prog, f));
}

}  // namespace orvane::Program

namespace orvane::Item {
inline constexpr std::uint8_t IMAGE = 1, FORM = 2, PALETTE = 3, BOX = 4, SPRITE = 5, VOLUME = 7, SHAPE = 8;
}  // namespace orvane::Item
