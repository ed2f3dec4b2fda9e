// The software build's lighting: one intensity per corner instead of three
// colours, ending in the depth-and-level table's shade. The lights, their
// tests and the shadow lists are the accelerated build's.
#include <algorithm>
#include <cstdlib>

#include "engine/face_record.h"
#include "engine/faces_state.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "engine/vertex_light_steps.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"

namespace orvane {

namespace SV = ScreenVertex;

void g3_set_lighting_params_soft(Kernel& k, std::uint32_t sc) {
    const Memory& mem = k.mem;
    LightState& ls = *k.lights;
    ls.ambient_level = mem.get(sc, Screen::fog_distance);
    g3_fill_shade_tables(ls, mem.get(sc, Screen::far), mem.get(sc, Screen::fog_step));
}

void g3_prepare_lights_soft(Kernel& k, Addr sc) { g3_prepare_lights_with(k, sc, false); }

void g3_light_vertex_mode_soft(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                               std::uint16_t colour) {
    if (!g3_light_mode_lights(k, sv, (normal_bytes & 0xFFFFFF00u) | LightState::kDefaultShade)) return;
    const std::uint8_t shade = g3_light_vertex_calc_soft(k, p, sv, normal_bytes, colour);
    // Mode 2 reuses the stored byte unchanged as the corner's shade.
    if (k.g3->lighting != 0 && p.vertex != 0) k.mem.set(p.vertex, ShapeVertex::stored_light, shade);
}

std::uint8_t g3_light_vertex_calc_soft(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                                       std::uint16_t colour) {
    Memory& mem = k.mem;
    const LightState& ls = *k.lights;
    mem.put32(sv + SV::kLight, normal_bytes);
    const G3Normal n = g3_normal_of(normal_bytes);
    // Summed in 64 bits, so that many bright lights saturate at the clamp
    // instead of wrapping dark.
    std::int64_t i = ls.shade_offset[colour & 0xFFF];
    const bool flickers = p.flags & ShapeVertex::V_FLICKER;
    const std::int32_t fk = flickers ? g3_flicker_factor(k, p) : 0;
    if (flickers) i = (i + ((fk * i) >> 4)) >> 1;
    const bool camera_space = p.flags & ShapeVertex::V_CAMERA_SPACE;
    for (std::uint32_t g = 0; g < ls.gathered_count; ++g) {
        const LightRecord& L = ls.lights[ls.gathered[g]];
        if (L.flags & LF_DIRECTIONAL) {
            const MtxPoint& d = camera_space ? L.pos_cam : L.pos;
            const std::int64_t e0 = std::int64_t{n[0]} * d[0] + std::int64_t{n[1]} * d[1] + std::int64_t{n[2]} * d[2];
            const std::int64_t e = ((p.flags & ShapeVertex::V_TWO_SIDED) ? 16129 + std::abs(e0) : 16129 - e0) >> 1;
            i += (e * L.intensity) >> 14;
            continue;
        }
        std::int64_t a = 0;
        if (g3_point_light_amount(k, g, p, n, fk, a)) i += a;
    }
    i = std::clamp<std::int64_t>(i + ls.ambient_level, 0, 127);
    const std::uint8_t shade = ls.depth_shade[static_cast<std::uint32_t>(g3_depth_row(mem, sv))][i >> 2];
    mem.set(sv, SV::red, shade);
    return shade;
}

}  // namespace orvane
