// The 3-D shape item of a compiled program and the three arrays it points
// to: vertices, faces and materials. Little-endian, inside the program's
// image; a file format. Offsets are from the start of the record named.
#pragma once

#include "core/memory.h"

namespace orvane::ShapeItem {

inline constexpr Field<std::uint16_t> report{0x08}, klass{0x0A};  // collision defaults
inline constexpr Field<std::int16_t> centre_x{0x0C}, centre_y{0x0E}, centre_z{0x10};
inline constexpr Field<std::uint16_t> radius{0x12};
// Added twice to the sort depth of faces sorted by their farthest corner
// with the bias bit.
inline constexpr Field<std::int16_t> depth_bias{0x26};
inline constexpr Field<std::uint32_t> model_flags{0x28};
inline constexpr Field<std::uint16_t> vertex_count{0x2C};
// The faces number the sum of both parts; the second follows the first.
inline constexpr Field<std::uint16_t> face_count_first{0x2E}, face_count_second{0x30};
inline constexpr Field<std::uint16_t> material_count{0x32};
// Signed offsets of the three arrays from the start of the item.
inline constexpr Field<std::int32_t> vertices{0x38}, faces{0x3C}, materials{0x44};
inline constexpr Field<std::int16_t> sort_bias{0x4E};  // the software build's second bias
// A grid model's box, whole units, both ends included.
inline constexpr Field<std::int32_t> grid_min_x{0x50}, grid_max_x{0x54}, grid_min_y{0x58}, grid_max_y{0x5C};
inline constexpr Field<std::int32_t> grid_min_z{0x60}, grid_max_z{0x64};
inline constexpr Field<std::int32_t> index_data{0x68};  // grid or room index, 0 = none
inline constexpr Field<std::uint8_t> model_kind{0x6C};
// log2 of the cell size along x, y and z (grid models and rooms' face grids).
inline constexpr Field<std::uint8_t> cell_shift_x{0x6D}, cell_shift_y{0x6E}, cell_shift_z{0x6F};
inline constexpr Field<std::uint32_t> cells_x{0x70}, cells_y{0x74}, cells_z{0x78};  // a grid model's cell counts
static_assert(field_fits(cells_z, 0, 0x84));
// The rest pose, a key-shaped record; an object's current key points at its
// pose part, 4 bytes in.
inline constexpr std::int32_t kRestKey = 0x84;
inline constexpr std::int32_t kRestPose = kRestKey + 4;
inline constexpr Field<std::int16_t> coll_x{0x94}, coll_y{0x96}, coll_z{0x98};
inline constexpr Field<std::uint16_t> coll_radius{0x9A};
// Where the item sits relative to its placement: three signed dwords in
// whole units.
inline constexpr Field<std::int32_t> offset_x{0x9C}, offset_y{0xA0}, offset_z{0xA4};
inline constexpr std::uint32_t kSize = 0xA8;
static_assert(field_fits(offset_z, 0, kSize));

inline constexpr std::uint8_t MODEL_ORDINARY = 0, MODEL_GRID = 1, MODEL_ROOMS = 2, MODEL_ROOM = 3;

// Model flags.
inline constexpr std::uint32_t M_PARENT_VERTICES = 0x01;  // some vertices follow the parent object
inline constexpr std::uint32_t M_FACING_QUADS = 0x02;
inline constexpr std::uint32_t M_FAR = 0x08;  // distance thresholds taken four times
inline constexpr std::uint32_t M_NO_DIRECTIONAL = 0x10, M_NO_POINT = 0x20;
// Facing quads centred between corners 0 and 2 and blind to x rotations;
// with the object's attribute 0x40, no perspective, half resolution or
// texture-size choice either.
inline constexpr std::uint32_t M_FLAT_FACING = 0x40;
inline constexpr std::uint32_t M_CONSTANT_COLOUR = 0x80, M_LIGHT_MODE_0 = 0x100, M_MORPH = 0x200;

}  // namespace orvane::ShapeItem

namespace orvane::ShapeVertex {

inline constexpr Field<std::int16_t> x{0x00}, y{0x02}, z{0x04};
inline constexpr Field<std::uint8_t> flags{0x06};
// The vertex may lie up to tolerance x 64 units behind the camera plane
// before its face is dropped rather than clipped.
inline constexpr Field<std::uint8_t> tolerance{0x07};
// Stored light and the normal (length 127): the four bytes a corner carries
// until it is lit.
inline constexpr std::int32_t kLight = 0x08;
inline constexpr Field<std::uint8_t> stored_light{0x08};
inline constexpr Field<std::int8_t> nx{0x09}, ny{0x0A}, nz{0x0B};
inline constexpr std::int32_t kSize = 12;
static_assert(field_fits(nz, 0, kSize));

inline constexpr std::uint8_t V_PARENT = 0x01, V_WAVE_XY = 0x02, V_WAVE_Z = 0x04;
inline constexpr std::uint8_t V_TWO_SIDED = 0x08, V_CAMERA_SPACE = 0x10, V_POINT_LIT = 0x20, V_FLICKER = 0x40;

}  // namespace orvane::ShapeVertex

namespace orvane::ShapeFace {

inline constexpr std::int32_t kIndices = 0x00;  // four unsigned 16-bit vertex indices
inline constexpr Field<std::uint16_t> index(int corner) { return {kIndices + corner * 2}; }
inline constexpr Field<std::uint8_t> material{0x08};
inline constexpr Field<std::int8_t> nx{0x09}, ny{0x0A}, nz{0x0B};
inline constexpr Field<std::uint32_t> flags{0x0C};
inline constexpr std::int32_t kUV = 0x10;  // four (u, v) byte pairs
inline constexpr Field<std::uint8_t> u(int corner) { return {kUV + corner * 2}; }
inline constexpr Field<std::uint8_t> v(int corner) { return {kUV + corner * 2 + 1}; }
inline constexpr std::int32_t kColours = 0x18;  // four unsigned 16-bit colour codes
inline constexpr Field<std::uint16_t> colour(int corner) { return {kColours + corner * 2}; }
inline constexpr std::int32_t kSize = 32;
static_assert(field_fits(colour(3), 0, kSize) && field_fits(v(3), 0, kSize));

inline constexpr std::uint32_t F_SCREEN_BACKFACE = 0x00000004;  // back-face test on the projected corners
inline constexpr std::uint32_t F_FACE_LIT = 0x00000008;         // every corner lit with the face normal
inline constexpr std::uint32_t F_SORT_FARTHEST = 0x00000010;
inline constexpr std::uint32_t F_WRAP = 0x00000020;         // FCwrap
inline constexpr std::uint32_t F_SHADOW_ONLY = 0x00000080;
inline constexpr std::uint32_t F_FACING = 0x00000200;
inline constexpr std::uint32_t F_VERTEX_WAVE = 0x00000400;  // also tested on the projected corners
inline constexpr std::uint32_t F_DOUBLE_SIDED = 0x00000800;
inline constexpr std::uint32_t F_PERSPECTIVE_2 = 0x00001000;
inline constexpr std::uint32_t F_DEPTH_BIAS = 0x00002000;  // with F_SORT_FARTHEST
inline constexpr std::uint32_t F_PERSPECTIVE_1 = 0x00004000;
inline constexpr std::uint32_t F_QUAD = 0x00008000;
inline constexpr std::uint32_t F_CASTER = 0x00010000;  // shadow receiver, lit in lighting mode 2
inline constexpr std::uint32_t F_RECEIVER = 0x00020000;
inline constexpr std::uint32_t F_REMAP = 0x00040000;  // background remap, never lit
inline constexpr std::uint32_t F_UNLIT = 0x00080000;
inline constexpr std::uint32_t F_PORTAL = 0x00400000;
inline constexpr unsigned kReachShift = 24;  // reach radius in units of 64

}  // namespace orvane::ShapeFace

namespace orvane::ShapeMaterial {

// Texture ImageItem, relative to this field; 0 none, -1 the tint marker.
inline constexpr Field<std::int32_t> texture{0x00};
// The colour an untextured material is drawn in; scripts set it with the
// untextured flag.
inline constexpr Field<std::uint8_t> solid_colour{0x04};
inline constexpr Field<std::uint8_t> flags{0x08};
inline constexpr Field<std::uint8_t> repeat_shift{0x09};
inline constexpr Field<std::uint8_t> translucency{0x0A};  // 0 = the image's default
inline constexpr Field<std::uint8_t> vertex_wave{0x0B};
// Without an image, the default translucency: this byte for no texture, the
// next lower one for the tint marker.
inline constexpr Field<std::uint8_t> default_translucency{0x0F};
inline constexpr Field<std::uint8_t> tint_translucency{0x0E};
// The item slot of the texture image, relative to the material's start,
// and the two values a script gives with a new texture (the byte between
// them is cleared).
inline constexpr Field<std::int32_t> texture_slot{0x0C};
inline constexpr Field<std::uint8_t> texture_b{0x10}, texture_cleared{0x11}, texture_c{0x12};
inline constexpr Field<std::uint8_t> uv_wave{0x13};
inline constexpr Field<std::uint32_t> collision_words{0x14};  // 0 = the texture image's
inline constexpr Field<std::uint16_t> report{0x14}, klass{0x16};
inline constexpr Field<std::uint16_t> id{0x18};
inline constexpr Field<std::int8_t> scroll_speed{0x1A};
inline constexpr Field<std::uint8_t> scroll_scale{0x1B};  // the mip byte without a scroll speed
inline constexpr Field<std::uint32_t> offsets{0x1C};      // both texture offsets at once
inline constexpr Field<std::int16_t> txposx{0x1C}, txposy{0x1E};
inline constexpr std::int32_t kSize = 32;
static_assert(field_fits(txposy, 0, kSize));

inline constexpr std::int32_t kTint = -1;

// The material's texture image, 0 for none and for the tint marker.
inline Addr texture_of(const Memory& mem, Addr mat) {
    const std::int32_t off = mem.get(mat, texture);
    return (off == 0 || off == kTint) ? 0 : mat + static_cast<Addr>(off);
}
// A face without an image takes its colour where an image's flat colour
// would have been read: the material's byte 0x1C (texture offset 0) or 0x1B
// (the tint marker, offset -1). The caller has checked the material.
inline std::uint8_t colour_without_image(const Memory& mem, Addr mat) {
    return mem.u8(mat + (mem.get(mat, texture) == kTint ? 0x1B : 0x1C));
}
inline constexpr std::uint8_t MF_CONSTANT_COLOUR = 0x04, MF_CLOSED_PORTAL = 0x08, MF_FACING_FACE_LIT = 0x10,
                              MF_UNTEXTURED = 0x20, MF_ENVIRONMENT = 0x40, MF_UV_WAVE = 0x80;

}  // namespace orvane::ShapeMaterial
