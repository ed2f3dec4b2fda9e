// Questions to the last drawn 3-D frame about a screen point or an object.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct Kernel;

struct G3Pick {
    Addr obj = 0;  // the object hit, 0 = none
    std::int32_t x = 0, y = 0, z = 0;  // the hit point, world
    std::uint32_t face_info = 0;       // the face's report (low) and class words
    std::int32_t depth = 0;
};

// The nearest polygon under screen point (x, y) at or beyond min_depth.
G3Pick g3_pick_at_point(Kernel& k, Addr screen, std::int32_t x, std::int32_t y, std::int32_t min_depth);
// The depth of the object's nearest polygon inside the screen's clip
// rectangle, 0 when it has none there.
std::int32_t g3_object_depth_in_rect(Kernel& k, Addr screen, Addr obj);

}  // namespace orvane
