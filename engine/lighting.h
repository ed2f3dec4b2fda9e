// The lighting of the 3-D pipeline: the colour and depth-factor tables, the
// frame's lights, and the planar shadows they cast.
//
// A corner's light starts from the ambient colour plus the corner's colour
// code (three sign-and-magnitude nibbles, red in bits 0-3), gains what each
// light that reaches it adds, and is scaled by the depth factor of its
// distance. The state is one LightState, held by the kernel (k.lights).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/matrix.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

// A point of one space in another: whole units in and out, the transform
// working on script units.
inline MtxPoint g3_xform_units(const Matrix& m, const MtxPoint& p) {
    const auto in = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 6); };
    const MtxPoint r = mtx_transform_point(m, {in(p[0]), in(p[1]), in(p[2])});
    return {r[0] >> 6, r[1] >> 6, r[2] >> 6};
}

// One light of the frame, as prepared and then gathered for an object.
// Positions are whole units; a directional light keeps its direction
// (largest component 128) where the others keep their positions.
struct LightRecord {
    static constexpr std::uint32_t kCasters = 400, kReceivers = 200;

    std::uint8_t kind = 0;
    std::int32_t intensity = 0;
    std::int32_t largest = 0;  // the largest of the three colour components
    std::array<std::int32_t, 3> colour{};
    std::int32_t reach = 0;  // 0xFFFF: unlimited for the camera test
    // Past the inner radius the intensity falls linearly to 0 at the reach.
    std::int32_t slope = 0, inner = 0;
    std::int32_t intensity_256 = 0;
    std::int32_t bias = 0;      // added to the facing term
    MtxPoint centre_cam{};      // the light's centre in camera space (17.15 while shadows are drawn)
    MtxPoint pos{}, pos_cam{};  // position (directional: direction) in the lit object's space and camera space
    MtxPoint offset{}, dir{};   // the centre offset, the spot direction (directional: the world direction)
    MtxPoint tip{}, tip_cam{};  // a spot light's position plus its direction
    std::uint8_t gathered = 0, spot = 0, flags = 0;
    std::int32_t cone = 0;  // the cone's cosine, 128 = straight ahead
    Addr obj = 0;
    Matrix m;
    std::array<Addr, kCasters> casters{};
    std::array<Addr, kReceivers> receivers{};
    std::uint32_t caster_count = 0, receiver_count = 0;
};

struct LightState {
    static constexpr std::uint32_t kMaxLights = 31;
    static constexpr std::uint32_t kCodes = 4096, kDepths = 1024;
    static constexpr std::uint32_t kDefaultColour = 0xFFFFFF;
    // Kernel memory of the shadow builder: its face, material, built-in
    // solid image and four corners.
    static constexpr std::uint32_t kShadowFace = 0, kShadowMaterial = 32, kShadowImage = 64;
    static constexpr std::uint32_t kShadowCorners = kShadowImage + 0x40;
    static constexpr std::uint32_t kScratchSize = kShadowCorners + 4 * 32;

    LightState();

    Addr scratch = 0;  // kScratchSize bytes, given once by the kernel

    // The tables, shared by all screens: those of the screen whose fog was
    // computed last. Until a screen's fog is computed they light every
    // colour code 0 corner in full.
    std::array<std::int32_t, kCodes> red{}, green{}, blue{};
    std::array<std::int32_t, kDepths> depth_factor{};

    // --- per screen frame ---
    std::array<LightRecord, kMaxLights> lights{};
    std::uint32_t count = 0;
    std::uint16_t render_flags = 0;
    MtxPoint camera_origin{};  // the world origin in camera space

    // --- per object: the lights that reach it, by index ---
    std::array<std::uint8_t, kMaxLights> gathered{};
    std::uint32_t gathered_count = 0;
};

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
// Adds the frame's shadow polygons to the buckets; the flush calls it when
// the screen's render flags ask for shadows.
void g3_draw_shadows(Kernel& k, Addr screen);

// The steps, for the tests.
std::int32_t g3_depth_factor_at(std::int32_t depth, std::int32_t far, std::int32_t slope);
// The shadow of a 17.15 camera-space corner from the light at l onto the
// plane n · p = D (relative to the light); false when it casts none.
struct G3ShadowCorner {
    std::int32_t x = 0, y = 0, depth = 0;  // 28.4 screen position, whole depth units
    MtxPoint cam{};                        // 17.15
};
bool g3_shadow_corner(const Kernel& k, const MtxPoint& p, const MtxPoint& l, const MtxPoint& n, std::int32_t d,
                      G3ShadowCorner& out);

}  // namespace orvane
