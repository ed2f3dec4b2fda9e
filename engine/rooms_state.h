// The grid and room walks' state: what one frame's room models leave for
// the objects drawn after them, and the walk in progress.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "engine/matrix.h"

namespace orvane {

struct RoomModelEntry {
    Addr obj = 0;
    std::uint32_t tag = 0;  // the top byte of the object's room word
    Addr shape = 0;
    std::vector<std::uint32_t> rooms;   // offsets of its chain's records, in chain order
    std::vector<std::uint32_t> sorted;  // the same, ascending, for the hints
};

struct RoomSphere {
    std::int64_t x = 0, y = 0, z = 0, radius = 0;  // model units
};

struct RoomState {
    static constexpr std::uint32_t kModels = 64, kRooms = 512, kFaceMarks = 65536;
    // Portals crossed in one walk at most: data cannot use up the host stack.
    static constexpr std::uint32_t kMaxDepth = kRooms;

    // --- per frame ---
    std::array<RoomModelEntry, kModels> models{};  // the count is FrameState::room_models
    std::array<Addr, kRooms> visited{};
    std::uint32_t visited_count = 0;
    std::array<Addr, kRooms> closed{};
    std::uint32_t closed_count = 0;
    std::uint32_t walks = 0;  // rooms walked this frame, over every screen's room models

    // --- kept from frame to frame, as a hint ---
    std::uint32_t camera_room = 0;  // tag << 24 | room offset

    // --- the room model being drawn ---
    Addr start_room = 0;
    std::uint32_t depth = 0;
    MtxPoint forward{};  // the camera's forward direction, model space
    RoomSphere sphere{};
    std::int32_t clip_x1 = 0, clip_y1 = 0, clip_x2 = 0, clip_y2 = 0;  // 28.4
    std::array<std::uint32_t, kFaceMarks / 32> face_marks{};
};

}  // namespace orvane
