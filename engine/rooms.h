// The spatial index of large models (levels, buildings, terrain): a grid
// model's cells listing the faces that cross them, a room model's rooms
// joined by portals. Drawing walks only the cells and rooms the camera
// meets; the room search also serves collisions.
//
// The formats below are part of the program file's shape items; offsets
// are from the start of the record named, little-endian.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "engine/matrix.h"

namespace orvane {

struct Kernel;

namespace GridCell {
// A cell is one dword: 0 = no face, else the offset from the item's start
// of its face list: a count, then that many face indices.
inline constexpr std::uint32_t kSize = 4;
inline constexpr Field<std::uint16_t> count{0x00};
inline constexpr std::uint32_t kFaces = 0x02;
inline constexpr std::uint16_t kNoFace = 0xFFFF;
}  // namespace GridCell

namespace RoomRecord {
inline constexpr Field<std::uint8_t> flags{0x00};
inline constexpr Field<std::uint8_t> portal_count{0x04};
inline constexpr Field<std::uint8_t> grid_x{0x05}, grid_y{0x06}, grid_z{0x07};  // face-grid cells per axis
inline constexpr Field<std::uint16_t> first_face{0x08}, face_count{0x0A};
inline constexpr Field<std::int32_t> portals{0x10};  // from this record
inline constexpr Field<std::int32_t> min_x{0x14}, min_y{0x18}, min_z{0x1C};
inline constexpr Field<std::int32_t> max_x{0x20}, max_y{0x24}, max_z{0x28};
inline constexpr Field<std::int32_t> next{0x2C};  // from this record, 0 = the last room
inline constexpr std::uint32_t kSize = 48;
inline constexpr std::uint32_t kFaceGrid = kSize;  // the face grid follows the record
static_assert(field_fits(next, 0, kSize));

inline constexpr std::uint8_t R_OUTER = 0x01, R_FACE_GRID = 0x02;
}  // namespace RoomRecord

namespace PortalEntry {
inline constexpr Field<std::uint16_t> face{0x00};
inline constexpr Field<std::int8_t> side{0x02};
inline constexpr Field<std::int32_t> target{0x04};  // from this entry, 0 = leads nowhere
inline constexpr std::uint32_t kSize = 8;
static_assert(field_fits(target, 0, kSize));
}  // namespace PortalEntry

namespace FaceGridCell {
inline constexpr Field<std::uint16_t> first{0x00};
inline constexpr Field<std::int16_t> count{0x02};  // 0 or below: empty
inline constexpr std::uint32_t kSize = 4;
static_assert(field_fits(count, 0, kSize));
}  // namespace FaceGridCell

// A room search's answer. `room` is 0 when no room holds the point; a
// single-room model's room is found at offset 0.
struct RoomHit {
    Addr room = 0;
    std::uint32_t offset = 0;   // from the item's start
    std::int32_t distance = 0;  // to the nearest portal plane, when found by the planes
};

inline constexpr std::int32_t ROOM_MODE_CAMERA = -1, ROOM_MODE_OBJECTS = 0;

// The room of a room or single-room model (its ShapeItem) holding a point
// in model units. A hint that names no room of the model's chain counts as 0.
RoomHit room_find(const Memory& mem, Addr shape, const MtxPoint& p, std::int32_t mode, std::uint32_t hint);
// True when the point is on the inner side of every portal plane of the
// room (sign +1; -1 for outer rooms); the distance is set when inside.
bool room_contains_point(const Memory& mem, Addr shape, Addr room, const MtxPoint& p, std::int32_t sign,
                         std::int32_t& distance);

// --- what the collision tests share with the drawing ---

// An address an offset from a base names, 0 when it leaves the 32-bit space
// or the bytes are not mapped.
Addr room_addr_at(const Memory& mem, Addr base, std::int64_t offset, std::uint64_t size);

// A model's arrays as read outside any draw; an array outside memory counts
// as empty.
struct ModelArrays {
    Addr vertices = 0, faces = 0, materials = 0;
    std::uint32_t vertex_count = 0, face_count = 0, material_count = 0;
};
ModelArrays room_model_arrays(const Memory& mem, Addr shape);

// A room's portal entries; none when the list leaves memory.
struct RoomPortals {
    Addr list = 0;
    std::uint32_t count = 0;
};
RoomPortals room_portals(const Memory& mem, Addr room);
// The room an entry leads to, 0 for none or a record outside memory.
Addr room_portal_target(const Memory& mem, Addr entry);

// The cells of one axis a sphere's extent meets; false when none. `widen`
// adds a cell on each side.
struct RoomCellRange {
    std::uint32_t first = 0, last = 0;
};
bool room_axis_range(std::int64_t c, std::int64_t r, std::int64_t lo, std::int64_t hi, std::uint8_t shift,
                     std::uint64_t count, std::int64_t widen, RoomCellRange& out);

// Each face index the listed cells of a grid model name, in cell order
// (x fastest), passed to `face` until it returns true; the empty marker is
// passed over. `grid` is the model's whole cell array, known to be in memory.
template <class Face>
bool room_grid_faces(const Memory& mem, Addr shape, Addr grid, const std::uint64_t count[3],
                     const RoomCellRange range[3], Face&& face) {
    for (std::uint64_t z = range[2].first; z <= range[2].last; ++z)
        for (std::uint64_t y = range[1].first; y <= range[1].last; ++y)
            for (std::uint64_t x = range[0].first; x <= range[0].last; ++x) {
                const std::uint32_t off = mem.u32(grid + static_cast<Addr>(((z * count[1] + y) * count[0] + x) * 4));
                if (off == 0) continue;
                const Addr list = room_addr_at(mem, shape, static_cast<std::int32_t>(off), 2);
                if (list == 0) continue;
                const std::uint32_t n = mem.get(list, GridCell::count);
                if (n == 0 || !mem.mapped(list + GridCell::kFaces, n * 2)) continue;
                const std::uint8_t* faces = mem.bytes(list + GridCell::kFaces, n * 2).data();
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint32_t index = le16(faces + 2 * i);
                    if (index != GridCell::kNoFace && face(index)) return true;
                }
            }
    return false;
}

// Walks of the model being drawn (the face stage's current model).
void room_walk(Kernel& k, Addr room);
void room_enter_portal(Kernel& k, Addr entry, Addr face);
struct RoomModelEntry;
bool room_is_visible(Kernel& k, Addr obj, const RoomModelEntry& model, const RoomHit& hit, std::int32_t radius);
RoomHit room_find_for_model(Kernel& k, RoomModelEntry& model, Addr obj, const MtxPoint& centre64,
                            std::uint32_t hint);

// Loading a saved game forgets the frame's room models, walks and the
// camera's room.
void room_reset(Kernel& k);

}  // namespace orvane
