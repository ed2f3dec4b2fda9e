// The animation module's state: the mode of the animating opcode and the
// root's pose saved before its step.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct AnimState {
    std::uint32_t mode = 0;
    Addr root = 0;  // the animated array's first record
    std::int32_t x = 0, y = 0, z = 0;
    std::int16_t ax = 0, ay = 0, az = 0;
};

}  // namespace orvane
