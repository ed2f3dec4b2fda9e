// What the 3-D view's frame keeps between its calls: the render-state
// shadows of one frame, the viewport, the colour tables, the fog and the
// sky. Records only; host/d3_frame.h and host/sky.cpp own the operations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "engine/backend.h"
#include "host/d3_clip.h"
#include "platform/gl_device.h"

namespace orvane::host {

inline constexpr std::size_t kDeferredFaces = 2000;
inline constexpr float kShadowBias = -0.002f;

// A flat or textured rectangle: bands, backgrounds and sky tiles.
struct D3Box {
    std::uint32_t slot = 0;
    std::int32_t x = 0, y = 0, z = 0, width = 0, height = 0;
    float u = 0, v = 0, texel_width = 0, texel_height = 0;
    std::int32_t red = 0, green = 0, blue = 0, alpha = 255;
};

// The last fog a script set, applied again at each viewport change.
struct D3FogArgs {
    std::int32_t flags = 0, density = 0, red = 0, green = 0, blue = 0;
};

struct D3Sky {
    std::uint32_t mode = 0;
    Addr image = 0;   // remembered by skyload
    Addr loaded = 0;  // whose tiles are in the cache
    Addr asked = 0;   // named by this frame's skyparam
    bool on = false, this_frame = false, halved = false;
    std::array<std::uint32_t, 64> tiles{};  // row x 8 + column; 0: not loaded
    std::uint32_t across = 0, down = 0;
    float tile_size = 256;
    std::int32_t width = 0, height = 0;
    float pow_width = 0, pow_height = 0;
    std::uint8_t top_colour = 0, bottom_colour = 0;
    // first-segment width, start column, top row, clip x1, y1, x2, y2
    std::array<std::int32_t, 7> param{};
};

struct D3State {
    // One frame's.
    bool drawing = false;  // between a begin that could draw and its end
    std::uint64_t frames = 0;  // drawn since the start
    std::vector<G3Polygon> deferred;
    bool replay = false;
    std::int32_t bound_slot = -2;  // 0: none bound
    std::int32_t address = -1;     // 0 clamp, 0x20 wrap
    bool untextured = false, colour_key = false, shadow = false, second = false;
    std::uint8_t face_alpha = 255;
    std::uint32_t repeat_shift = 0;
    float repeat = 1, tex_width = 1, tex_height = 1;
    std::uint8_t flat = 0;
    std::array<std::int32_t, 3> multiplier{};
    platform::DrawState rs;  // what the device draws with next

    // The viewport; the depth divisor stays 0 until the first one, and no
    // face is drawn while it is.
    std::int32_t vp_x = 0, vp_y = 0, vp_width = 640, vp_height = 400, vp_near = 0, vp_far = 0;
    ClipRect clip{0, 0, 639, 399};
    std::array<float, 4> box{0, 0, 640, 400};
    float divisor = 0;
    std::array<std::int32_t, 4> clear{0, 0, 640, 400};

    // The colour tables: red, green, blue, N + 1 entries used.
    std::array<std::array<std::int32_t, 257>, 3> table{};
    std::int32_t levels = 0;
    std::array<float, 4> factor{256, 256, 256, 256};
    std::int32_t offset = 0;
    std::array<float, 3> slope{1, 1, 1};

    // Fog.
    D3FogArgs fog_args;
    std::int32_t fog_density = 0;
    float fog_start = 0, fog_end = 0;
    std::uint8_t shadow_alpha = 0;
    float bias = kShadowBias;

    D3Sky sky;
};

}  // namespace orvane::host
