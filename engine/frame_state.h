// The 3-D frame set-up's state: what one screen's frame and the object being
// drawn leave for the steps after them.
#pragma once

#include <cstdint>

#include "engine/rooms_state.h"

namespace orvane {

struct FrameSphere {
    std::int32_t x = 0, y = 0, z = 0;  // whole units
    std::int32_t radius = 0;
};

struct FrameState {
    // The software rasterizer's perspective sections: lines per section.
    static constexpr std::int32_t kPerspectiveLinesHigh = 48, kPerspectiveLinesLow = 24;

    std::int32_t perspective_lines = kPerspectiveLinesLow;
    // --- per screen frame ---
    std::uint16_t render_flags = 0;
    std::int32_t scroll_x = 0, scroll_z = 0;  // texture-scroll angles: the camera's x and -z, >> 8
    FrameSphere view_world{};                 // the view sphere in world coordinates
    std::uint32_t room_models = 0;            // room models drawn in this frame
    RoomState rooms{};
    // --- per object ---
    std::int32_t mip_factor = -1;  // the texture-size distance, -1 none
};

}  // namespace orvane
