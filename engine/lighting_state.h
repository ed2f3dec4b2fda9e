// The lighting's state: the colour and depth-factor tables, and the
// frame's lights with the casters and receivers of their shadows.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "engine/matrix.h"

namespace orvane {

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

// The lighting's record, held by the kernel.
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

    // The software build's tables, one intensity instead of three colours:
    // each colour code's offset, and the shade of a depth row (64 units a
    // row) and a light level (0 to 31); the ambient level added to every
    // corner. Until a screen's fog is computed they light a colour code 0
    // corner in full.
    static constexpr std::uint32_t kLevels = 32;
    static constexpr std::uint8_t kDefaultShade = 0x80;
    std::array<std::int8_t, kCodes> shade_offset{};
    std::array<std::array<std::uint8_t, kLevels>, kDepths> depth_shade{};
    std::int32_t ambient_level = 127;

    // --- per screen frame ---
    std::array<LightRecord, kMaxLights> lights{};
    std::uint32_t count = 0;
    std::uint16_t render_flags = 0;
    MtxPoint camera_origin{};  // the world origin in camera space

    // --- per object: the lights that reach it, by index ---
    std::array<std::uint8_t, kMaxLights> gathered{};
    std::uint32_t gathered_count = 0;
};

}  // namespace orvane
