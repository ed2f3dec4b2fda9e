// Grid and room models: only the cells the camera's sphere meets, or the
// rooms it can see through their portals, are handed to the face stage.
// Every offset, count and index read from the item is checked first: a
// record outside memory ends its chain or list as empty, a face past the
// model's faces is passed over.
#include "engine/rooms.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/error.h"
#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/lighting.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/console.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"

namespace orvane {

namespace {

namespace SF = ShapeFace;
namespace SM = ShapeMaterial;
namespace SV = ScreenVertex;
namespace RR = RoomRecord;
namespace PE = PortalEntry;

RoomState& rooms(Kernel& k) { return k.frame3d->rooms; }

// The faces lie in two groups counted separately; indices run through both, so bounds checks need
// the sum.
std::uint32_t face_total(const Memory& mem, Addr shape) {
    return std::uint32_t{mem.get(shape, ShapeItem::face_count_first)} + mem.get(shape, ShapeItem::face_count_second);
}

}  // namespace

// An address an offset from a base names, 0 when it leaves the 32-bit space
// or the bytes are not mapped.
Addr room_addr_at(const Memory& mem, Addr base, std::int64_t offset, std::uint64_t size) {
    // The sum is made in 64 bits so that a negative offset or an overflow is seen instead of
    // wrapping. Base 0x1000 with offset -0x2000 is refused, and so is address 0, which is the
    // failure value.
    const std::int64_t a = std::int64_t{base} + offset;
    if (a <= 0 || a > std::numeric_limits<std::uint32_t>::max() || size > std::numeric_limits<std::uint32_t>::max())
        return 0;
    return mem.mapped(static_cast<Addr>(a), static_cast<std::uint32_t>(size)) ? static_cast<Addr>(a) : 0;
}

ModelArrays room_model_arrays(const Memory& mem, Addr shape) {
    ModelArrays a;
    a.vertex_count = mem.get(shape, ShapeItem::vertex_count);
    a.face_count = face_total(mem, shape);
    a.material_count = mem.get(shape, ShapeItem::material_count);
    // The byte sizes are multiplied in 64 bits, so a large count cannot wrap to a small size that
    // would pass the mapping test.
    a.vertices = room_addr_at(mem, shape, mem.get(shape, ShapeItem::vertices), std::uint64_t{a.vertex_count} * ShapeVertex::kSize);
    a.faces = room_addr_at(mem, shape, mem.get(shape, ShapeItem::faces), std::uint64_t{a.face_count} * SF::kSize);
    a.materials = room_addr_at(mem, shape, mem.get(shape, ShapeItem::materials), std::uint64_t{a.material_count} * SM::kSize);
    // An array outside memory gets a count of 0, so the usual test of an index against its count
    // refuses every access to it.
    if (a.vertices == 0) a.vertex_count = 0;
    if (a.faces == 0) a.face_count = 0;
    if (a.materials == 0) a.material_count = 0;
    return a;
}

namespace {

// A portal face's first vertex and its normal; false when the face or its
// vertex is not the model's.
struct Plane {
    // Kept in 64 bits so that plane_side forms its differences and products in that width.
    std::int64_t x = 0, y = 0, z = 0;
    std::int64_t nx = 0, ny = 0, nz = 0;
};
bool portal_plane(const Memory& mem, const ModelArrays& a, std::uint32_t face, Plane& out) {
    // The face index is tested before the face is read, and the vertex index before the vertex.
    // Corner 0 is enough, since any point of the plane serves plane_side.
    if (face >= a.face_count) return false;
    const Addr f = a.faces + face * SF::kSize;
    const std::uint32_t v = mem.get(f, SF::index(0));
    if (v >= a.vertex_count) return false;
    const Addr va = a.vertices + v * ShapeVertex::kSize;
    out = {mem.get(va, ShapeVertex::x), mem.get(va, ShapeVertex::y), mem.get(va, ShapeVertex::z),
           mem.get(f, SF::nx),          mem.get(f, SF::ny),          mem.get(f, SF::nz)};
    return true;
}

// Positive when the normal points from p towards the plane. With a vertex at z = 10 and normal (0,
// 0, 1), a point at z = 0 gives 10 and one at z = 15 gives -5.
std::int64_t plane_side(const Plane& pl, const MtxPoint& p) {
    return (pl.x - p[0]) * pl.nx + (pl.y - p[1]) * pl.ny + (pl.z - p[2]) * pl.nz;
}

}  // namespace

RoomPortals room_portals(const Memory& mem, Addr room) {
    const std::uint32_t n = mem.get(room, RR::portal_count);
    const Addr list = n ? room_addr_at(mem, room, mem.get(room, RR::portals), std::uint64_t{n} * PE::kSize) : 0;
    // A list outside memory also drops the count, so callers can loop on count without testing the
    // address.
    return list ? RoomPortals{list, n} : RoomPortals{};
}

// The room an entry leads to, 0 for none or a record outside memory.
Addr room_portal_target(const Memory& mem, Addr entry) {
    // The offset counts from the portal entry itself, not from the room or the shape.
    const std::int32_t off = mem.get(entry, PE::target);
    return off == 0 ? 0 : room_addr_at(mem, entry, off, RR::kSize);
}

namespace {

// Tests p against the plane of each usable portal and fails at the first one it is beyond.
// PE::side turns a face's normal to suit this room, and a sign of -1 reverses the whole test for
// the outer room. On success, distance tells how far p is from the nearest of these planes.
bool contains(const Memory& mem, const ModelArrays& a, Addr room, const MtxPoint& p, std::int32_t sign,
              std::int32_t& distance) {
    const RoomPortals ps = room_portals(mem, room);
    // The start value doubles as the mark for no portal tested; distance then becomes -16777216,
    // which is below any radius.
    std::int64_t largest = std::numeric_limits<std::int32_t>::min();
    for (std::uint32_t i = 0; i < ps.count; ++i) {
        const Addr e = ps.list + i * PE::kSize;
        Plane pl;
        // A portal that leads nowhere or names a bad face does not bound the room.
        if (room_portal_target(mem, e) == 0 || !portal_plane(mem, a, mem.get(e, PE::face), pl)) continue;
        const std::int64_t value = plane_side(pl, p) * mem.get(e, PE::side) * sign;
        if (value > 0) return false;
        largest = std::max(largest, value);
    }
    // Values are 0 or less here, so the largest belongs to the nearest plane. A largest value of
    // -1280 gives 1280 >> 7 = 10.
    const std::int64_t d = -largest >> 7;
    distance = largest == std::numeric_limits<std::int32_t>::min()
                   ? std::numeric_limits<std::int32_t>::min() >> 7
                   : static_cast<std::int32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::int32_t>::max()));
    return true;
}

// Both ends are inclusive, so a point on a wall shared by two boxes lies in both, and the room
// earlier in the chain is tested first.
bool in_box(const Memory& mem, Addr room, const MtxPoint& p) {
    return p[0] >= mem.get(room, RR::min_x) && p[0] <= mem.get(room, RR::max_x) && p[1] >= mem.get(room, RR::min_y) &&
           p[1] <= mem.get(room, RR::max_y) && p[2] >= mem.get(room, RR::min_z) && p[2] <= mem.get(room, RR::max_z);
}

// The offsets of a room model's records in chain order; a record outside
// memory or one met before ends the chain.
std::vector<std::uint32_t> chain_of(const Memory& mem, Addr shape) {
    std::vector<std::uint32_t> out;
    const std::int32_t first = mem.get(shape, ShapeItem::index_data);
    if (first == 0) return out;
    // Without this set, a chain that links back to an earlier record would never end.
    std::unordered_set<Addr> seen;
    for (Addr r = room_addr_at(mem, shape, first, RR::kSize); r != 0 && seen.insert(r).second;) {
        // Stored relative to the shape, the form in which hints and the 24-bit part of a room word
        // name a room.
        out.push_back(r - shape);
        const std::int32_t next = mem.get(r, RR::next);
        r = next == 0 ? 0 : room_addr_at(mem, r, next, RR::kSize);
    }
    return out;
}

// `sorted` holds the chain's offsets in ascending order, for the hint.
RoomHit find_in_chain(const Memory& mem, Addr shape, const std::vector<std::uint32_t>& chain,
                      const std::vector<std::uint32_t>& sorted, const MtxPoint& p, std::int32_t mode,
                      std::uint32_t hint) {
    if (mem.get(shape, ShapeItem::model_kind) == ShapeItem::MODEL_ROOM) {
        // A single-room model takes every point: no box or plane is tested, and room is 0 only if
        // its record is outside memory.
        const Addr r = room_addr_at(mem, shape, mem.get(shape, ShapeItem::index_data), RR::kSize);
        return {r, 0, 0};
    }
    // Hints come from stored words and may be stale. Only an offset found in this chain is kept,
    // so the record read through it is a checked one.
    if (hint != 0 && !std::binary_search(sorted.begin(), sorted.end(), hint)) hint = 0;
    const ModelArrays a = room_model_arrays(mem, shape);
    // The hint first, then the whole chain again (the hint in its place).
    const auto test = [&](std::uint32_t off, RoomHit& hit) -> int {  // 1 found, -1 search over, 0 go on
        const Addr r = shape + off;
        std::int32_t distance = 0;
        if (mem.get(r, RR::flags) & RR::R_OUTER) {
            // For objects an outer record ends the whole search without a room, so records after
            // it in the chain are not tried.
            if (mode == ROOM_MODE_OBJECTS) return -1;
            if (mem.get(r, RR::portal_count) == 0) return 0;
            // With the sign reversed, contains succeeds when p is on the outer room's side of none
            // of the tested portals. One portal with p on the outer side is enough to place it
            // outside.
            if (contains(mem, a, r, p, -1, distance)) return 0;
            hit = {r, off, 0};
            return 1;
        }
        // The box is the cheap test and goes first. It also bounds the room where it has no
        // portals, which the plane test alone would not.
        if (!in_box(mem, r, p) || !contains(mem, a, r, p, +1, distance)) return 0;
        hit = {r, off, distance};
        return 1;
    };
    RoomHit hit;
    if (hint != 0) {
        const int t = test(hint, hit);
        if (t == 1) return hit;
        if (t == -1) return {};
    }
    for (const std::uint32_t off : chain) {
        const int t = test(off, hit);
        if (t == 1) return hit;
        if (t == -1) return {};
    }
    // When no room matches, a valid hint is returned as the answer, so a point that slips into a
    // gap between rooms stays in its last room.
    return hint != 0 ? RoomHit{shape + hint, hint, 0} : RoomHit{};
}

// Takes its argument by value, so the caller's chain keeps the order in which rooms are searched.
std::vector<std::uint32_t> sorted_copy(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The search in a model drawn in this frame, whose chain is walked once
// per frame.
RoomHit find_in_entry(const Memory& mem, RoomModelEntry& e, const MtxPoint& p, std::int32_t mode,
                      std::uint32_t hint) {
    // Filled on first need and reused by later searches; room_begin_frame empties it. An empty
    // list stands for not walked yet.
    if (e.rooms.empty() && mem.get(e.shape, ShapeItem::model_kind) == ShapeItem::MODEL_ROOMS) {
        e.rooms = chain_of(mem, e.shape);
        e.sorted = sorted_copy(e.rooms);
    }
    return find_in_chain(mem, e.shape, e.rooms, e.sorted, p, mode, hint);
}

// --- marks ---

bool room_mark(RoomState& rs, std::uint32_t face) {
    std::uint32_t& w = rs.face_marks[face >> 5];
    const std::uint32_t b = 1u << (face & 31);
    const bool was = w & b;
    w |= b;
    return was;
}

// The same as room_mark, but on a bitmap in emulated memory, which grid models use.
bool test_and_set(Memory& mem, Addr bits, std::uint32_t i) {
    const Addr w = bits + (i >> 5) * 4;
    const std::uint32_t v = mem.u32(w), b = 1u << (i & 31);
    mem.put32(w, v | b);
    return v & b;
}

// A face the index names, handed to the face stage once its indices are
// known to be the model's.
void draw_checked(Kernel& k, std::uint32_t face) {
    // The face number must already be below the model's face count; only the face's own indices
    // are tested here.
    FaceState& st = *k.g3;
    const Addr f = st.faces + face * SF::kSize;
    if (g3_face_fits(k.mem, st, f)) g3_draw_program_face(k, f);
}

// --- cell ranges ---

}  // namespace

// The cells of one axis a sphere's extent meets; false when none. `widen`
// adds a cell on each side.
bool room_axis_range(std::int64_t c, std::int64_t r, std::int64_t lo, std::int64_t hi, std::uint8_t shift,
                std::uint64_t count, std::int64_t widen, RoomCellRange& out) {
    // With centre 100, radius 30, lower bound 0 and cells of 32 units (shift 5), the result is 70
    // >> 5 = 2 to 130 >> 5 = 4; a widen of 1 makes it 1 to 5.
    if (count == 0 || c - r > hi || c + r < lo) return false;
    // The shift is a byte from the model, and shifting a 64-bit value by 64 or more is undefined.
    const unsigned s = std::min<unsigned>(shift, 62);
    const std::int64_t first = std::max<std::int64_t>(((c - r - lo) >> s) - widen, 0);
    const std::int64_t last = std::min<std::int64_t>(((c + r - lo) >> s) + widen, static_cast<std::int64_t>(count) - 1);
    // The ends can cross when the cells cover less than the box and the sphere lies past the last
    // of them.
    if (first > last) return false;
    out = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
    return true;
}

namespace {

// The camera sphere in the current model's space.
RoomSphere camera_sphere(Kernel& k, bool centred) {
    // Builds the centre from the camera's sideways, depth and height values and turns it into
    // model space. A far model has depth and radius multiplied by 4. Room models ask for a centred
    // sphere, which lies straight ahead of the camera.
    const Memory& mem = k.mem;
    const FaceState& st = *k.g3;
    const Addr sc = k.mtx->camera;
    const bool far = st.model_flags & ShapeItem::M_FAR;
    const std::int32_t depth = std::int32_t{mem.get(sc, Screen::sphere_y)} * (far ? 4 : 1);
    const std::int32_t x = centred ? 0 : mem.get(sc, Screen::sphere_x);
    const std::int32_t z = centred ? 0 : mem.get(sc, Screen::sphere_z);
    const MtxPoint c = g3_xform_units(st.view[VIEW_CAMERA].m, {x, depth, z});
    return {c[0], c[1], c[2], std::int64_t{mem.get(sc, Screen::sphere_radius)} * (far ? 4 : 1)};
}

// Only reports; the callers go on and reuse the last slot of the full list.
void report_too_many(Kernel& k) { con_report_error(k, KernelError::TooManyRooms); }

}  // namespace

// --- the search ---

bool room_contains_point(const Memory& mem, Addr shape, Addr room, const MtxPoint& p, std::int32_t sign,
                         std::int32_t& distance) {
    return contains(mem, room_model_arrays(mem, shape), room, p, sign, distance);
}

// Stands alone from the frame's entries: the chain is walked and sorted again on every call, where
// find_in_entry keeps it.
RoomHit room_find(const Memory& mem, Addr shape, const MtxPoint& p, std::int32_t mode, std::uint32_t hint) {
    // The header must be mapped before its model kind can be read.
    if (!mem.mapped(shape, ShapeItem::kSize)) return {};
    const std::uint8_t kind = mem.get(shape, ShapeItem::model_kind);
    if (kind != ShapeItem::MODEL_ROOMS && kind != ShapeItem::MODEL_ROOM) return {};
    const std::vector<std::uint32_t> chain = kind == ShapeItem::MODEL_ROOMS ? chain_of(mem, shape) : std::vector<std::uint32_t>{};
    return find_in_chain(mem, shape, chain, sorted_copy(chain), p, mode, hint);
}

// --- frame state ---

void room_begin_frame(Kernel& k) {
    RoomState& rs = rooms(k);
    // Runs before the count is cleared, since the count tells which entries hold lists. An entry
    // left filled would make find_in_entry skip its walk.
    for (std::uint32_t i = 0; i < k.frame3d->room_models && i < RoomState::kModels; ++i) {
        rs.models[i].rooms.clear();
        rs.models[i].sorted.clear();
    }
    k.frame3d->room_models = 0;
    rs.visited_count = 0;
    rs.closed_count = 0;
}

// Also drops the camera's last room, which room_begin_frame keeps as the next frame's hint.
void room_reset(Kernel& k) {
    room_begin_frame(k);
    rooms(k).camera_room = 0;
    rooms(k).walks = 0;
}

// --- grid models ---

void room_draw_grid_model(Kernel& k) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const Addr shape = st.shape;
    // The sphere keeps its sideways and height offsets here, unlike the one for room models.
    const RoomSphere s = camera_sphere(k, false);
    const std::int64_t c[3] = {s.x, s.y, s.z};
    const std::int64_t lo[3] = {mem.get(shape, ShapeItem::grid_min_x), mem.get(shape, ShapeItem::grid_min_y),
                                mem.get(shape, ShapeItem::grid_min_z)};
    const std::int64_t hi[3] = {mem.get(shape, ShapeItem::grid_max_x), mem.get(shape, ShapeItem::grid_max_y),
                                mem.get(shape, ShapeItem::grid_max_z)};
    const std::uint8_t shift[3] = {mem.get(shape, ShapeItem::cell_shift_x), mem.get(shape, ShapeItem::cell_shift_y),
                                   mem.get(shape, ShapeItem::cell_shift_z)};
    const std::uint64_t count[3] = {mem.get(shape, ShapeItem::cells_x), mem.get(shape, ShapeItem::cells_y),
                                    mem.get(shape, ShapeItem::cells_z)};
    RoomCellRange range[3];
    for (int i = 0; i < 3; ++i)
        if (!room_axis_range(c[i], s.radius, lo[i], hi[i], shift[i], count[i], 0, range[i])) return;
    // The whole cell array must lie in memory before any cell is read.
    const std::uint64_t cells = count[0] * count[1] * count[2];
    // Dividing instead of multiplying finds a product past 32 bits before it is used. No count is
    // 0 here, because room_axis_range refuses an empty axis, so the divisions are defined.
    if (count[0] > 0xFFFFFFFFu / count[1] || count[0] * count[1] > 0xFFFFFFFFu / count[2]) return;
    const Addr grid = room_addr_at(mem, shape, mem.get(shape, ShapeItem::index_data), cells * GridCell::kSize);
    if (grid == 0) return;

    const std::uint32_t faces = face_total(mem, shape);
    // One bit per face in whole 32-bit words, with a word to spare at exact multiples: 100 faces
    // take 3 + 1 = 4 words, or 16 bytes.
    const std::uint32_t bitmap = ((faces >> 5) + 1) * 4;
    const Addr marks = g3_mark_block(k);
    if (marks == 0 || !g3_begin_indexed_model(k, st.obj, shape, marks, bitmap)) return;
    g3_gather_lights(k, st.obj, st.model_flags);
    const std::uint32_t fc = st.face_count;
    room_grid_faces(mem, shape, grid, count, range, [&](std::uint32_t face) {
        // A face can be listed in several cells; its bit lets it through once. The range test must
        // come first, as marking writes to memory.
        if (face < fc && !test_and_set(mem, marks, face)) draw_checked(k, face);
        return false;
    });
}

// --- room models ---

void room_draw_room_model(Kernel& k) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    FrameState& fs = *k.frame3d;
    RoomState& rs = fs.rooms;
    const Addr shape = st.shape, obj = st.obj;
    // The camera's forward axis in model space, which room_enter_portal uses to drop portals
    // wholly behind the camera.
    rs.forward = mtx_rotate_vector(st.view[VIEW_CAMERA].m, {0, 127, 0});
    rs.sphere = camera_sphere(k, true);
    const std::uint32_t faces = face_total(mem, shape);
    // Clears just the words this model's faces use, held to the array's size; draw_room_face
    // refuses faces past that size.
    std::fill_n(rs.face_marks.begin(), std::min<std::uint32_t>((faces >> 5) + 1, RoomState::kFaceMarks / 32), 0u);
    const Addr marks = g3_mark_block(k);
    // The grid model passes its bitmap size here. Room models pass 0 because their marks are in
    // rs.face_marks.
    if (marks == 0 || !g3_begin_indexed_model(k, obj, shape, marks, 0)) return;
    g3_gather_lights(k, obj, st.model_flags);

    // A room word has the model's tag in its top 8 bits and the room's offset in the lower 24: tag
    // 0x02000000 with offset 0x1A0 gives 0x020001A0.
    const std::uint32_t tag = mem.get(obj, Obj::room_state) & 0xFF000000u;
    RoomModelEntry entry{obj, tag, shape, {}, {}};
    // The last camera room is a hint only for the model it was found in; an offset from another
    // model would name an unrelated place.
    const std::uint32_t hint = (rs.camera_room & 0xFF000000u) == tag ? rs.camera_room & 0xFFFFFFu : 0;
    const RoomHit hit = find_in_entry(mem, entry, st.camera_in_model, ROOM_MODE_CAMERA, hint);
    // With the camera in no room nothing is drawn, the model is not listed for object searches,
    // and camera_room keeps its old value.
    if (hit.room == 0) return;
    rs.camera_room = tag | (hit.offset & 0xFFFFFFu);
    if (fs.room_models >= RoomState::kModels) {
        report_too_many(k);
        // A full table gives up its last entry, so the newest model can still be searched.
        rs.models[RoomState::kModels - 1] = std::move(entry);
    } else {
        rs.models[fs.room_models++] = std::move(entry);
    }
    // The window as it stands before any portal narrows it, used for portal corners that cannot be
    // projected.
    rs.clip_x1 = st.win_x1;
    rs.clip_y1 = st.win_y1;
    rs.clip_x2 = st.win_x2;
    rs.clip_y2 = st.win_y2;
    rs.start_room = hit.room;
    rs.depth = 0;
    room_walk(k, hit.room);
}

namespace {
void draw_room_face(Kernel& k, std::uint32_t face) {
    FaceState& st = *k.g3;
    if (face >= st.face_count || face >= RoomState::kFaceMarks) return;
    // This return comes before the mark on purpose. Marking a portal face here would make
    // room_walk take it as already entered and leave out the room behind it.
    if (k.mem.get(st.faces + face * SF::kSize, SF::flags) & SF::F_PORTAL) return;
    if (!room_mark(rooms(k), face)) draw_checked(k, face);
}
}  // namespace

// Lists the room as visited, hands over its faces, then tries its portals, so a room's own faces
// go ahead of those behind it. It and room_enter_portal call each other, which makes the walk
// depth first. A room reached through several portals is walked again, but the marks keep its
// faces from being drawn twice.
void room_walk(Kernel& k, Addr room) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    RoomState& rs = rooms(k);
    ++rs.walks;
    if (rs.visited_count >= RoomState::kRooms) {
        report_too_many(k);
        // When the list is full the last slot is overwritten, but the room is still walked.
        rs.visited[RoomState::kRooms - 1] = room;
    } else {
        rs.visited[rs.visited_count++] = room;
    }
    const std::uint32_t n = mem.get(room, RR::face_count);
    // A room with a face grid draws only the cells around the camera sphere. The cell size comes
    // from the shape, the box and cell counts from the room.
    if (n != 0 && (mem.get(room, RR::flags) & RR::R_FACE_GRID)) {
        const Addr shape = st.shape;
        const RoomSphere& s = rs.sphere;
        const std::int64_t c[3] = {s.x, s.y, s.z};
        const std::int64_t lo[3] = {mem.get(room, RR::min_x), mem.get(room, RR::min_y), mem.get(room, RR::min_z)};
        const std::int64_t hi[3] = {mem.get(room, RR::max_x), mem.get(room, RR::max_y), mem.get(room, RR::max_z)};
        const std::uint8_t shift[3] = {mem.get(shape, ShapeItem::cell_shift_x),
                                       mem.get(shape, ShapeItem::cell_shift_y),
                                       mem.get(shape, ShapeItem::cell_shift_z)};
        const std::uint32_t count[3] = {mem.get(room, RR::grid_x), mem.get(room, RR::grid_y),
                                        mem.get(room, RR::grid_z)};
        RoomCellRange range[3];
        bool meets = true;
        // Widened by one cell on each side, unlike the grid models. The loop stops at the first
        // axis the sphere misses.
        for (int i = 0; i < 3 && meets; ++i) meets = room_axis_range(c[i], s.radius, lo[i], hi[i], shift[i], count[i], 1, range[i]);
        const Addr grid =
            meets ? room_addr_at(mem, room, RR::kFaceGrid, std::uint64_t{count[0]} * count[1] * count[2] * FaceGridCell::kSize) : 0;
        // The address is 0 when the sphere misses the room or the grid is outside memory; the test
        // keeps the unset ranges from being used.
        for (std::uint32_t z = range[2].first; grid && z <= range[2].last; ++z)
            for (std::uint32_t y = range[1].first; y <= range[1].last; ++y)
                for (std::uint32_t x = range[0].first; x <= range[0].last; ++x) {
                    // x runs fastest, then y, then z. With counts 4, 3, 2 the cell (1, 2, 1) is
                    // number (1 x 3 + 2) x 4 + 1 = 21.
                    const Addr cell = grid + ((z * count[1] + y) * count[0] + x) * FaceGridCell::kSize;
                    const std::int32_t cn = mem.get(cell, FaceGridCell::count);
                    const std::uint32_t first = mem.get(cell, FaceGridCell::first);
                    // The count is signed, so one of 0 or less draws nothing. Faces out of range
                    // are refused in draw_room_face.
                    for (std::int32_t i = 0; i < cn; ++i) draw_room_face(k, first + static_cast<std::uint32_t>(i));
                }
    } else if (n != 0) {
        const std::uint32_t first = mem.get(room, RR::first_face);
        for (std::uint32_t i = 0; i < n; ++i) draw_room_face(k, first + i);
    }

    const RoomPortals ps = room_portals(mem, room);
    for (std::uint32_t i = 0; i < ps.count; ++i) {
        const Addr e = ps.list + i * PE::kSize;
        if (mem.get(e, PE::target) == 0) continue;
        const std::uint32_t face = mem.get(e, PE::face);
        // A portal face is tried once per model, even if that try fails, which also stops the walk
        // from circling through the same portals. The range tests must precede room_mark, which
        // does no checking.
        if (face >= st.face_count || face >= RoomState::kFaceMarks || room_mark(rs, face)) continue;
        room_enter_portal(k, e, st.faces + face * SF::kSize);
    }
}

// Drops the portal by the cheaper tests first: closed, seen from the wrong side, out of reach,
// behind the camera. What remains is projected, its box is intersected with the window, and the
// target room is walked inside the smaller window. The window is the same on return as on entry.
void room_enter_portal(Kernel& k, Addr entry, Addr face) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    RoomState& rs = rooms(k);
    const Addr target = room_portal_target(mem, entry);
    // The face must fit the model before its material and vertex indices are followed below.
    if (target == 0 || !g3_face_fits(mem, st, face)) return;
    const Addr mat = st.materials + std::uint32_t{mem.get(face, SF::material)} * SM::kSize;
    // A closed portal is not looked through, but its target is listed so that room_is_visible can
    // still show an object reaching across it.
    if (mem.get(mat, SM::flags) & SM::MF_CLOSED_PORTAL) {
        if (rs.closed_count < RoomState::kRooms)
            rs.closed[rs.closed_count++] = target;
        else
            rs.closed[RoomState::kRooms - 1] = target;
        return;
    }
    const std::uint32_t flags = mem.get(face, SF::flags);
    const int corners = (flags & SF::F_QUAD) ? 4 : 3;
    MtxPoint v[4];
    for (int i = 0; i < corners; ++i) {
        const Addr va = st.vertices + std::uint32_t{mem.get(face, SF::index(i))} * ShapeVertex::kSize;
        v[i] = {mem.get(va, ShapeVertex::x), mem.get(va, ShapeVertex::y), mem.get(va, ShapeVertex::z)};
    }
    const MtxPoint& cam = st.camera_in_model;
    // The camera on the far side of the portal's plane.
    const std::int64_t facing = ((std::int64_t{v[0][0]} - cam[0]) * mem.get(face, SF::nx) +
                                 (std::int64_t{v[0][1]} - cam[1]) * mem.get(face, SF::ny) +
                                 (std::int64_t{v[0][2]} - cam[2]) * mem.get(face, SF::nz)) *
                                mem.get(entry, PE::side);
    // Zero passes, so a camera exactly in the portal's plane can still look through it.
    if (facing > 0) return;
    // The portal out of the camera sphere's reach; a square past 32 bits
    // never is within it.
    const std::int64_t reach = (std::int64_t{flags >> SF::kReachShift} * 64 + rs.sphere.radius) / 4;
    // Reach and distances are both taken at a quarter of their size before squaring. A stored
    // reach of 10 with radius 360 gives (640 + 360) / 4 = 250, squared 62500.
    const std::uint64_t reach2 = static_cast<std::uint64_t>(reach * reach);
    // The middle between corners 0 and 2: a quad's diagonal, or one edge of a triangle.
    const std::int64_t mid[3] = {(std::int64_t{v[0][0]} + v[2][0]) >> 1, (std::int64_t{v[0][1]} + v[2][1]) >> 1,
                                 (std::int64_t{v[0][2]} + v[2][2]) >> 1};
    const std::int64_t centre[3] = {rs.sphere.x, rs.sphere.y, rs.sphere.z};
    std::uint64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t d = (mid[i] - centre[i]) >> 2;
        const std::uint64_t d2 = static_cast<std::uint64_t>(d * d);
        // One axis alone can rule the portal out, before the three squares are added.
        if (d2 > 0xFFFFFFFFu || d2 > reach2) return;
        sum += d2;
    }
    if (sum > reach2) return;
    // Wholly behind the camera.
    bool ahead = false;
    // One corner level with the camera or in front of it is enough, and the loop stops there.
    for (int i = 0; i < corners && !ahead; ++i)
        ahead = (std::int64_t{v[i][0]} - cam[0]) * rs.forward[0] + (std::int64_t{v[i][1]} - cam[1]) * rs.forward[1] +
                    (std::int64_t{v[i][2]} - cam[2]) * rs.forward[2] >=
                0;
    if (!ahead) return;
    // The portal's box on the screen; its vertices are projected without
    // their marks, so the faces that share them still light them.
    std::int32_t bx1 = 32000, by1 = 32000, bx2 = -32000, by2 = -32000;
    st.transform_near = st.screen_near;
    for (int i = 0; i < corners; ++i) {
        const std::uint32_t idx = mem.get(face, SF::index(i));
        const Addr sv = st.projected + idx * SV::kSize;
        // A vertex already projected for this model has its screen position reused; the others are
        // transformed into the same slot.
        const bool projected = (mem.u32(st.projected_bits + (idx >> 5) * 4) >> (idx & 31)) & 1;
        if (!projected &&
            g3_transform_vertex(k, g3_read_vertex(mem, st.vertices + idx * ShapeVertex::kSize), sv,
                                st.view[VIEW_OBJECT]) != G3Vertex::ACCEPTED) {
            // The corner has no usable screen position, so the box grows to the whole starting
            // window. Too large a box costs time, while one too small would cut off visible rooms.
            bx1 = std::min(bx1, rs.clip_x1);
            by1 = std::min(by1, rs.clip_y1);
            bx2 = std::max(bx2, rs.clip_x2);
            by2 = std::max(by2, rs.clip_y2);
            continue;
        }
        const std::int32_t x = mem.get(sv, SV::x), y = mem.get(sv, SV::y);
        bx1 = std::min(bx1, x);
        by1 = std::min(by1, y);
        bx2 = std::max(bx2, x);
        by2 = std::max(by2, y);
    }
    // Saved before narrowed, which may move some edges and then still report no overlap; the
    // restore below covers that case too.
    const std::int32_t saved[4] = {st.win_x1, st.win_y1, st.win_x2, st.win_y2};
    // Intersects the window with the portal's box, false when they do not meet. With a window of 0
    // to 639, a box of 200 to 900 leaves 200 to 639, and one of -50 to -10 fails. Touching edges
    // count as meeting.
    const auto narrowed = [&] {
        if (bx1 > st.win_x2) return false;
        if (bx1 >= st.win_x1) st.win_x1 = bx1;
        if (by1 > st.win_y2) return false;
        if (by1 >= st.win_y1) st.win_y1 = by1;
        if (bx2 < st.win_x1) return false;
        if (bx2 <= st.win_x2) st.win_x2 = bx2;
        if (by2 < st.win_y1) return false;
        if (by2 <= st.win_y2) st.win_y2 = by2;
        return true;
    };
    // The camera's own room is never entered again, and the depth limit bounds the recursion. The
    // window set by narrowed holds during the walk, so portals further on can only shrink it.
    if (narrowed() && target != rs.start_room && rs.depth < RoomState::kMaxDepth) {
        ++rs.depth;
        room_walk(k, target);
        --rs.depth;
    }
    st.win_x1 = saved[0];
    st.win_y1 = saved[1];
    st.win_x2 = saved[2];
    st.win_y2 = saved[3];
}

// --- ordinary objects ---

RoomHit room_find_for_model(Kernel& k, RoomModelEntry& model, Addr obj, const MtxPoint& centre64,
                            std::uint32_t hint) {
    // The centre comes in 64ths of a unit and is scaled down only after the transform, so the
    // rotation keeps the fraction. The search uses the object rules, under which an outer record
    // ends it.
    Matrix m;
    mtx_obj_to_obj(k.mem, *k.mtx, obj, model.obj, m);
    const MtxPoint p = mtx_transform_point(m, centre64);
    return find_in_entry(k.mem, model, {p[0] >> 6, p[1] >> 6, p[2] >> 6}, ROOM_MODE_OBJECTS, hint);
}

namespace {
// Returns false so that callers can mark the object and report it as not visible in one statement.
bool hide(Memory& mem, Addr obj) {
    mem.set(obj, Obj::state, static_cast<std::uint8_t>(mem.get(obj, Obj::state) | MTX_NO_ROOM));
    return false;
}
}  // namespace

bool room_is_visible(Kernel& k, Addr obj, const RoomModelEntry& model, const RoomHit& hit, std::int32_t radius) {
    Memory& mem = k.mem;
    const RoomState& rs = rooms(k);
    // Stored before the visibility test, so even a hidden object keeps its room as the hint for
    // its next search.
    mem.set(obj, Obj::room_state, model.tag | (hit.offset & 0xFFFFFFu));
    const auto listed = [&](const std::array<Addr, RoomState::kRooms>& list, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;)
            if (list[i] == hit.room) return true;
        return false;
    };
    if (listed(rs.visited, rs.visited_count)) return true;
    // In a room behind a closed portal the object shows only if its sphere crosses the nearest of
    // that room's portal planes: distance 10 passes with radius 12 but not with 10.
    if (hit.distance < radius && listed(rs.closed, rs.closed_count)) return true;
    return hide(mem, obj);
}

// Finds the object's room and asks room_is_visible about it. The model named by the stored word is
// tried first, with the old room as a hint, then all models of the frame. An object found in no
// room is marked hidden.
bool room_sphere_visible(Kernel& k, Addr obj, std::int16_t cx, std::int16_t cy, std::int16_t cz, std::uint16_t radius) {
    Memory& mem = k.mem;
    RoomState& rs = rooms(k);
    const std::uint32_t n = std::min<std::uint32_t>(k.frame3d->room_models, RoomState::kModels);
    // Scaled to 64ths, as room_find_for_model expects.
    const MtxPoint centre{std::int32_t{cx} * 64, std::int32_t{cy} * 64, std::int32_t{cz} * 64};
    const std::uint32_t word = mem.get(obj, Obj::room_state);
    const std::uint32_t tag = word & 0xFF000000u;
    if (tag != 0)
        for (std::uint32_t i = n; i-- > 0;) {
            if (rs.models[i].tag != tag) continue;
            const RoomHit hit = room_find_for_model(k, rs.models[i], obj, centre, word & 0xFFFFFFu);
            if (hit.room != 0) return room_is_visible(k, obj, rs.models[i], hit, radius);
            break;
        }
    // Cleared before the wider search, so an object found nowhere does not keep a stale room.
    // room_is_visible writes the new word when a room is found.
    mem.set(obj, Obj::room_state, 0u);
    // Newest model first and without a hint, so a hit here comes from a real match in the model
    // and not from the fallback to the hinted room.
    for (std::uint32_t i = n; i-- > 0;) {
        const RoomHit hit = room_find_for_model(k, rs.models[i], obj, centre, 0);
        if (hit.room != 0) return room_is_visible(k, obj, rs.models[i], hit, radius);
    }
    return hide(mem, obj);
}

}  // namespace orvane
