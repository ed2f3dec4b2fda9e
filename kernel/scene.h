// The Scene record: a ring of Obj records between two sentinels, kept in the
// main entity's variables and stored raw in game-state files.
#pragma once

#include "kernel/memory.h"
#include "kernel/obj.h"

namespace orvane::Scene {

inline constexpr std::int32_t kSize = 216;
inline constexpr std::int32_t kHead = 0;    // Obj + 8 spare
inline constexpr std::int32_t kTail = 104;  // Obj + 8 spare
inline constexpr Field<std::int32_t> reserved{208};
inline constexpr Field<Addr> chain_next{212};

static_assert(kTail - kHead == Obj::kSize + 8 && field_fits(chain_next, 0, kSize));

}  // namespace orvane::Scene
