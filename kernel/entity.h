// The Entity block: stack, message queue and a 64-byte header below the
// context point, the entity's own Obj and its variables above it. Byte code
// addresses all of these by their offset from the context, so they are fixed.
#pragma once

#include "core/memory.h"

namespace orvane::Entity {

inline constexpr std::int32_t kHeaderSize = 64;

inline constexpr Field<std::uint8_t> state{-1};
inline constexpr Field<std::uint8_t> flags{-2};
inline constexpr Field<std::uint8_t> cf_byte{-3};
inline constexpr Field<std::uint8_t> obj_size{-4};
inline constexpr Field<Addr> pc{-8};
inline constexpr Field<Addr> program{-12};
inline constexpr Field<std::int32_t> next_run{-16};
inline constexpr Field<std::uint16_t> period{-18};
inline constexpr Field<std::uint16_t> group{-20};
inline constexpr Field<std::uint16_t> scene{-22};
inline constexpr Field<std::uint16_t> screen{-24};
inline constexpr Field<std::uint8_t> font{-28};
inline constexpr std::int32_t kArrTail = -36;  // object-array list tail sentinel: prev, next
inline constexpr std::int32_t kArrHead = -44;  // head sentinel: prev, next
inline constexpr Field<Addr> checkpoint_pc{-48};
inline constexpr Field<std::int16_t> checkpoint_sp{-50};
inline constexpr Field<std::uint16_t> var_size{-54};
inline constexpr Field<std::int16_t> stack_limit{-56};
inline constexpr Field<std::int16_t> stack_base{-58};
inline constexpr Field<std::int16_t> stack_pos{-60};
inline constexpr Field<std::int16_t> queue_read{-62};
inline constexpr Field<std::int16_t> queue_write{-64};

// state bits
inline constexpr std::uint8_t SLEEP = 0x01, FREEZE = 0x02, HALT = 0x08, MSG_PENDING = 0x80;
// flag bits
inline constexpr std::uint8_t F_BEFORE = 0x01, F_AFTER = 0x02, F_ACCEPTS = 0x04, F_MESSAGE = 0x08,
                              F_SENSITIVE = 0x10;

// Variable area, above the context.
inline constexpr std::int32_t kOwnObj = 0;
// In the own Obj: the entity's name (its program's, 8 bytes) in the first
// kind-specific bytes, the mark-all request ("moved") byte and the speeds.
inline constexpr std::int32_t kOwnName = 64;
inline constexpr Field<std::uint8_t> mark_all{89};
inline constexpr std::int32_t kSpeed = 90;  // three signed 16-bit, whole units
inline constexpr Field<std::uint16_t> creator{0x6C};
inline constexpr Field<std::int32_t> par1{0x70};
inline constexpr Field<std::int32_t> par2{0x74};
inline constexpr Field<std::uint16_t> klass{0x78};
inline constexpr Field<std::uint16_t> action{0x7A};
inline constexpr std::uint32_t kOwnVars = 0x7C;

static_assert(field_fits(queue_write, -kHeaderSize, 0) && field_fits(state, -kHeaderSize, 0));
static_assert(kArrHead + 8 == kArrTail && kArrTail + 8 <= font.off);

}  // namespace orvane::Entity
