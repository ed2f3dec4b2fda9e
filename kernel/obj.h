// The Obj record: 96 bytes, stored raw in entities' variables and so in
// game-state files; these offsets are part of that format.
#pragma once

#include "kernel/memory.h"

namespace orvane::Obj {

inline constexpr std::int32_t kSize = 96;

inline constexpr Field<Addr> list_prev{0};
inline constexpr Field<Addr> list_next{4};
inline constexpr Field<Addr> parent{8};
inline constexpr Field<std::int32_t> x{12}, y{16}, z{20};
inline constexpr Field<std::int16_t> ax{24}, ay{26}, az{28};
inline constexpr Field<std::uint16_t> scale{30};
inline constexpr Field<std::uint8_t> kind{32};
inline constexpr Field<std::uint8_t> state{33};
inline constexpr Field<std::uint8_t> draw_flags{34};
inline constexpr Field<std::uint8_t> attributes{35};
inline constexpr Field<std::int16_t> report{36};
inline constexpr Field<std::uint16_t> klass{38};
inline constexpr Field<std::uint16_t> owner{40};
inline constexpr Field<std::uint16_t> scene{42};
inline constexpr Field<std::uint16_t> transform_slot{44};
inline constexpr Field<std::uint8_t> translucency{50};
inline constexpr Field<std::uint8_t> count{51};
inline constexpr Field<Addr> ring_prev{52};
inline constexpr Field<Addr> ring_next{56};
inline constexpr Field<Addr> item{60};
// Kind-specific pointers that the arena fixes when it moves the memory they
// point into: a shape's, volume's or pivot's current key pose, and an
// animation slot's frame pointer.
inline constexpr Field<Addr> key_pose{88};
inline constexpr Field<Addr> anim_frame{80};

// kind values (ObjType)
inline constexpr std::uint8_t K_EMPTY = 0x00, K_LIGHT = 0x10, K_INERT = 0x13, K_SOUND = 0x20, K_SHAPE = 0x30,
                              K_IMAGE = 0x32, K_VOLUME = 0x33, K_SPRITE = 0x34, K_BOX = 0x35, K_TEXT = 0x38,
                              K_BLANK = 0x39, K_ANIM = 0x3A, K_IMAGE_PTR = 0x7F;
// draw flag: the item pointer awaits a rebase after a program reload
inline constexpr std::uint8_t DF_RELOAD = 0x40;

static_assert(field_fits(item, 0, kSize) && field_fits(key_pose, 0, kSize) && field_fits(anim_frame, 0, kSize));

}  // namespace orvane::Obj
