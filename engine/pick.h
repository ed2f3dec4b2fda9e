// Questions to the last drawn 3-D frame about a screen point or an object.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "engine/backend.h"

namespace orvane {

struct Kernel;

struct G3Pick {
    Addr obj = 0;  // the object hit, 0 = none
    std::int32_t x = 0, y = 0, z = 0;  // the hit point, world
    std::uint32_t face_info = 0;       // the face's report (low) and class words
    std::int32_t depth = 0;
};

// The pick's back end: its draw answers whether the polygon covers the
// frame's draw rectangle, which the pick makes the one point it asks about.
extern const G3Backend g3_pick_backend;
// Whether a screen point (28.4) lies inside a record's polygon, edges
// included: the pick's coverage test.
bool g3_polygon_covers(const Memory& mem, Addr record, std::int32_t x16, std::int32_t y16);

// The nearest polygon under screen point (x, y) at or beyond min_depth.
G3Pick g3_pick_at_point(Kernel& k, Addr screen, std::int32_t x, std::int32_t y, std::int32_t min_depth);
// The depth of the object's nearest polygon inside the screen's clip
// rectangle, 0 when it has none there.
std::int32_t g3_object_depth_in_rect(Kernel& k, Addr screen, Addr obj);

}  // namespace orvane
