// The matrix module's state: the cache of object matrices and the frame's
// camera matrices.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "engine/matrix.h"

namespace orvane {

// The matrix cache and the frame matrices: engine state, held by the kernel
// through a pointer.
struct MatrixCache {
    static constexpr std::uint32_t kSlots = 512;
    // A slot word: the slot number plus one above the two valid bits.
    static constexpr std::uint16_t kForward = 0x01, kInverse = 0x02;

    struct Slot {
        Addr owner = 0;  // the object the slot was handed to in this pool
        Matrix forward, inverse;
    };

    std::uint16_t mode = 0;  // 0 direct, 1 nearest cached ancestor first, 2 topmost stale ancestor first
    std::uint8_t between_frames = 0;
    // The global minimum object-sphere radius, set from the far distance.
    std::int32_t min_sphere_radius = 300;

    Addr camera = 0;  // the camera placement of the frame (a Screen's first bytes)
    Matrix world_to_camera = mtx_identity, camera_to_world = mtx_identity;

    std::uint32_t used = 0;  // slots handed out since the last reset
    std::array<Slot, kSlots> slots{};
};

}  // namespace orvane
