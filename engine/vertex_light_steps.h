// The steps of a corner's light that both builds' twins take for every
// corner, inline: the face stage lights each model vertex it shows.
#pragma once

#include <algorithm>

#include "engine/face_record.h"
#include "engine/faces_state.h"
#include "engine/lighting_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/kernel.h"

namespace orvane {

// The lighting mode's switch: false when the corner is done, having taken
// `constant` (the constant-colour switch) or kept its bytes (mode 2, a face
// that is not lit).
inline bool g3_light_mode_lights(Kernel& k, Addr sv, std::uint32_t constant) {
    const FaceState& st = *k.g3;
    if (st.lighting != 2) return true;
    if (st.constant_colour) {
        k.mem.put32(sv + ScreenVertex::kLight, constant);
        return false;
    }
    return st.light_face_flags & ShapeFace::F_CASTER;
}

inline G3Normal g3_normal_of(std::uint32_t normal_bytes) {
    return {static_cast<std::int8_t>(normal_bytes >> 8), static_cast<std::int8_t>(normal_bytes >> 16),
            static_cast<std::int8_t>(normal_bytes >> 24)};
}

// The flicker factor of a point, 1 to 16.
inline std::int32_t g3_flicker_factor(const Kernel& k, const G3LightPoint& p) {
    const auto sum = static_cast<std::int16_t>(p.x + p.y + p.z);
    return ((sum + k.tick_clock.load(std::memory_order_relaxed)) & 15) + 1;
}

// The depth-table row of a lit corner: a corner a little behind the camera
// (its vertex's tolerance) takes the first.
inline std::int32_t g3_depth_row(const Memory& mem, Addr sv) {
    return std::clamp(mem.get(sv, ScreenVertex::depth) >> 6, 0, static_cast<std::int32_t>(LightState::kDepths) - 1);
}

}  // namespace orvane
