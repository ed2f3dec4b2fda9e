// Transforms and the geometry services built on them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/tables.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

// The wraps of the original's 32-bit registers, stated once: positions and
// translations add and subtract modulo 2^32.
constexpr std::int32_t mtx_wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t mtx_wrap_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// A wider result kept to its low 32 bits, as a 32-bit register holds it.
constexpr std::int32_t mtx_wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint64_t>(v)); }
// A 64-bit sum of 8.24 products back to a 32-bit value: just under one half
// is added before the arithmetic shift, and the result keeps its low 32 bits.
constexpr std::int32_t mtx_round_824(std::int64_t sum) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>((sum + 0x7FFFFF) >> 24)));
}

// p ↦ R·p + t: R in 8.24, row-major (row 0 gives x, 1 the depth y, 2 the
// height z), t in script units. The attribute and scale are those of the
// source object of an object-to-object matrix; the rotations, products and
// transforms leave them alone.
struct Matrix {
    std::array<std::array<std::int32_t, 3>, 3> r{};
    std::uint8_t attr = 0;
    std::array<std::int32_t, 3> t{};
    std::int32_t scale = 0x100;  // 8.8
};

// A fresh identity: one unit short of 2^24 on the diagonal. The product
// recognises this very record and copies the other factor instead.
inline constexpr std::int32_t kMtxOne = 0xFFFFFF;
extern const Matrix mtx_identity;

// Attribute bits of an object that the transforms read.
inline constexpr std::uint8_t MTX_NO_X = 0x02, MTX_NO_Z = 0x08, MTX_ABSOLUTE = 0x10, MTX_STOP_BELOW_TOP = 0x20,
                              MTX_TRANSLATE_ONLY = 0x40, MTX_SCREEN_ALIGNED = 0x80;
// Any of these sends an object past the cache.
inline constexpr std::uint8_t MTX_DIRECT_ONLY = 0xEA;
// State bits: the room-visibility mark and the three transform short-cuts.
inline constexpr std::uint8_t MTX_NO_ROOM = 0x08, MTX_OWN_POSITION = 0x10, MTX_COMPACT = 0x20,
                              MTX_TRANSLATION_ONLY = 0x40;

struct MatrixCache;  // engine/matrix_state.h
std::unique_ptr<MatrixCache> mtx_new_state();

// The rotations by an angle of 65,536 to the turn; a table index of 0
// leaves the matrix as it is. Row forms: M ← R(a)·M, translation included;
// column forms: M ← M·R(a), rotation only.
void mtx_rotate_rows_x(Matrix& m, std::uint16_t a);
void mtx_rotate_rows_y(Matrix& m, std::uint16_t a);
void mtx_rotate_rows_z(Matrix& m, std::uint16_t a);
void mtx_rotate_cols_x(Matrix& m, std::uint16_t a);
void mtx_rotate_cols_y(Matrix& m, std::uint16_t a);
void mtx_rotate_cols_z(Matrix& m, std::uint16_t a);

// c ← a∘b (b first); c may be a or b.
void mtx_multiply(const Matrix& a, const Matrix& b, Matrix& c);

using MtxPoint = std::array<std::int32_t, 3>;
MtxPoint mtx_transform_point(const Matrix& m, const MtxPoint& p);
MtxPoint mtx_rotate_vector(const Matrix& m, const MtxPoint& v);

// From the space of src into the space of dst; 0 is the world. The result
// carries src's attribute and scale.
void mtx_obj_to_obj(Memory& mem, MatrixCache& mc, Addr src, Addr dst, Matrix& out);
void mtx_obj_to_obj_direct(const Memory& mem, Addr src, Addr dst, Matrix& out);

// The matrix part of the camera set-up: the frame matrices on the direct path.
void mtx_set_camera(const Memory& mem, MatrixCache& mc, Addr camera);
void mtx_reset_pool(MatrixCache& mc);
// Clears the transform slot of each object given (every entity's own Obj).
void mtx_clear_slots(Memory& mem, std::span<const Addr> objs);
// Released objects need nothing from the cache: a slot word is checked
// against its slot's owner before use.
inline void mtx_empty_hook(Kernel&, Addr) {}

// Cheap nearness of an object and a sphere (centre and radius in whole units).
bool mtx_sphere_near(const Memory& mem, Addr obj, std::int32_t cx, std::int32_t cy, std::int32_t cz, std::int32_t r);

// Recomputes the transform short-cut bits (state 0x10, 0x20, 0x40) of an
// object from its chain.
void mtx_set_chain_flags(Memory& mem, std::int32_t min_sphere_radius, Addr obj);
void mtx_set_chain_flags(Kernel& k, Addr obj);
// The between-frames transform cache switch, and the smallest sphere radius
// an object is culled with.
void mtx_set_frame_cache(Kernel& k, bool on);
void mtx_set_min_sphere_radius(Kernel& k, std::int32_t radius);

// Three Newton rounds from a guess of half the bit length, and no more: the
// answer is not always floor(√x) (3 gives 2, 8 gives 3, 0xFFFFFFFF gives
// 65,555), and callers rely on exactly these answers. Inline, since distances
// and collisions call it per object.
constexpr std::uint32_t mtx_isqrt(std::uint32_t x) {
    if (x == 0) return 0;
    const auto n = static_cast<unsigned>(std::bit_width(x)) - 1;
    std::uint32_t g = x >> (n >> 1);
    // x / g + g stays below 2^18 from the first round on: no wrap.
    for (int round = 0; round < 3; ++round) g = (x / g + g) >> 1;
    return g;
}

// --- services for the object and motion opcodes ---

struct MtxAngleLength {
    std::uint16_t angle = 0;
    std::uint32_t length = 0;
};
// atan2(y, x) from +x toward +y in 65,536 to the turn (low four bits 0), and
// the length of (x, y).
MtxAngleLength mtx_atan2_length(std::int32_t x, std::int32_t y);

struct MtxVectorAngles {
    std::uint16_t heading = 0, elevation = 0;
    std::uint32_t length = 0;
};
// The z angle and x angle that turn +y onto (a, b, c), and its length.
MtxVectorAngles mtx_vector_angles(std::int32_t a, std::int32_t b, std::int32_t c);

MtxPoint mtx_point_to_world(Memory& mem, MatrixCache& mc, Addr obj, const MtxPoint& p);
MtxPoint mtx_point_obj_to_obj(Memory& mem, MatrixCache& mc, Addr src, Addr dst, const MtxPoint& p);

struct MtxAngles {
    std::uint16_t x = 0, y = 0, z = 0;
};
// The orientation of a (0 the world) seen from b (0 the world), a's angles
// first reduced by the offsets. Always on the direct path: cached matrices
// would not show the angles it changes for its own duration.
MtxAngles mtx_relative_angles(Memory& mem, Addr a, Addr b, std::int16_t ox, std::int16_t oy, std::int16_t oz);

struct MtxPixel {
    std::int32_t x = 0, y = 0;
};
// A camera-space point (x across, depth ahead, z up) in pixels of the
// screen, each coordinate held within +-512,000. Depth 0 is the caller's to
// avoid; it answers the screen's centre rather than divide by it.
MtxPixel mtx_project_to_screen(const Memory& mem, Addr screen, std::int32_t x, std::int32_t depth, std::int32_t z);

// Moves an object by d turned by its own rotation, on the direct path
// whatever the cache mode.
void mtx_move_local(Memory& mem, Addr obj, const MtxPoint& d);

// Shape c := a + (b - a) x f / 256: vertices and their normals, face
// normals and, with c's morph flag, face colours, within the smallest
// counts of the three.
void mtx_morph_models(Memory& mem, std::int32_t f, Addr a, Addr b, Addr c);

}  // namespace orvane
