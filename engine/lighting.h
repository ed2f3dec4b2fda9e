// The lighting of the 3-D pipeline: the colour and depth-factor tables, the
// frame's lights, and the planar shadows they cast.
//
// A corner's light starts from the ambient colour plus the corner's colour
// code (three sign-and-magnitude nibbles, red in bits 0-3), gains what each
// light that reaches it adds, and is scaled by the depth factor of its
// distance. The state is one LightState (engine/lighting_state.h), held by
// the kernel (k.lights).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/matrix.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;
struct LightState;  // engine/lighting_state.h

// A point of one space in another: whole units in and out, the transform
// working on script units.
inline MtxPoint g3_xform_units(const Matrix& m, const MtxPoint& p) {
    const auto in = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 6); };
    const MtxPoint r = mtx_transform_point(m, {in(p[0]), in(p[1]), in(p[2])});
    return {r[0] >> 6, r[1] >> 6, r[2] >> 6};
}

// The lighting's state, with its scratch records in the kernel's statics.
std::unique_ptr<LightState> g3_new_light_state(Kernel& k);

// Light flags of a light object.
inline constexpr std::uint8_t LF_DIRECTIONAL = 0x01, LF_SHADOWS = 0x02, LF_EXCLUDABLE = 0x04;
// The screen's render flags that lighting reads.
inline constexpr std::uint16_t RF_SHADOW_RECEIVERS = 0x01, RF_SHADOW_GROUND = 0x02, RF_LIGHTING_1 = 0x04,
                               RF_LIGHTING_2 = 0x08;

// Rebuilds the depth factors and colour tables from a screen's fog.
void g3_set_lighting_params(Kernel& k, std::uint32_t screen);
// The frame's lights from the screen's scene; called by the frame set-up
// once the camera and the world view sphere are known.
void g3_prepare_lights(Kernel& k, Addr screen);
// The program's twin of it (its 3-D back end's).
void g3_prepare_program_lights(Kernel& k, Addr screen);
// The same for either build: the software build's lights have no colour.
void g3_prepare_lights_with(Kernel& k, Addr screen, bool colours);
// Adds the frame's shadow polygons to the buckets; the flush calls it when
// the screen's render flags ask for shadows.
void g3_draw_shadows(Kernel& k, Addr screen);

// The steps, for the tests.
std::int32_t g3_depth_factor_at(std::int32_t depth, std::int32_t far, std::int32_t slope);
// The software build's tables (engine/lighting_state.h): a colour code's
// offset, the shade of a depth and a light level (0 to 31), and both
// tables from a far distance and fog slope.
std::int8_t g3_shade_offset_of(std::uint32_t code);
std::uint8_t g3_depth_shade_at(std::int32_t depth, std::int32_t far, std::int32_t slope, std::uint32_t level);
void g3_fill_shade_tables(LightState& ls, std::int32_t far, std::int32_t slope);
// The shadow of a 17.15 camera-space corner from the light at l onto the
// plane n · p = D (relative to the light); false when it casts none.
struct G3ShadowCorner {
    std::int32_t x = 0, y = 0, depth = 0;  // 28.4 screen position, whole depth units
    MtxPoint cam{};                        // 17.15
};
bool g3_shadow_corner(const Kernel& k, const MtxPoint& p, const MtxPoint& l, const MtxPoint& n, std::int32_t d,
                      G3ShadowCorner& out);

}  // namespace orvane
