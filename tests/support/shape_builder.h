// Hand-made 3-D shape items for the face-stage tests and benchmarks: the
// bytes of a ShapeItem with its vertex, face and material arrays and the
// texture images its materials name, laid out as a program file holds them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/shape_item.h"

namespace orvane::test {

using ShapeBytes = std::vector<std::uint8_t>;

struct ShapeVertexDef {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint8_t flags = 0, tolerance = 0, light = 0;
    std::int8_t nx = 0, ny = 0, nz = 0;
};

struct ShapeFaceDef {
    std::array<std::uint16_t, 4> index{};
    std::uint8_t material = 0;
    std::int8_t nx = 0, ny = 0, nz = 0;
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> uv{};  // u0, v0, u1, v1, ...
    std::array<std::uint16_t, 4> colour{};
};

inline constexpr std::int32_t kNoImage = -1, kTintImage = -2;

struct ShapeMaterialDef {
    std::int32_t image = kNoImage;  // an index into the shape's images, or one of the two above
    std::uint8_t flags = 0, translucency = 0, vertex_wave = 0, uv_wave = 0;
    std::int16_t txposx = 0, txposy = 0;
    std::uint8_t default_translucency = 0;  // used without an image
};

struct ShapeImageDef {
    std::uint8_t kind = 1;
    std::uint16_t width = 64, height = 64;
    std::int16_t hot_x = 0, hot_y = 0;
    std::uint8_t log2_width = 6, log2_height = 6, flags = 0, translucency = 0;
};

struct ShapeDef {
    std::vector<ShapeVertexDef> vertices;
    std::vector<ShapeFaceDef> faces;
    std::vector<ShapeMaterialDef> materials{ShapeMaterialDef{}};
    std::vector<ShapeImageDef> images;
    std::uint32_t model_flags = 0;
    std::int16_t depth_bias = 0;
    std::int16_t sort_bias = 0;
    std::uint16_t vertex_count = 0xFFFF;  // 0xFFFF: the number of vertices given
};

// The item: header, vertices, faces, materials, then the images (their
// 0x40-byte headers, no texels).
ShapeBytes build_shape(const ShapeDef& s);

// A grid model's box and cells; a cell's list of face indices, none for a
// cell dword of 0. Cells x fastest, then y, then z.
struct GridDef {
    std::array<std::int32_t, 3> min{}, max{};
    std::array<std::uint8_t, 3> shift{};
    std::array<std::uint32_t, 3> count{};
    std::vector<std::vector<std::uint16_t>> cells;
};
// The shape with the grid after it: the cell dwords, then the face lists.
ShapeBytes build_grid_shape(const ShapeDef& s, const GridDef& g);

struct PortalDef {
    std::uint16_t face = 0;
    std::int8_t side = 1;
    std::int32_t target = -1;  // a room of the same model, -1 leads nowhere
};
struct FaceGridCellDef {
    std::uint16_t first = 0;
    std::int16_t count = 0;
};
struct RoomDef {
    std::uint8_t flags = 0;
    std::uint16_t first_face = 0, face_count = 0;
    std::array<std::int32_t, 3> min{}, max{};
    std::vector<PortalDef> portals;
    std::array<std::uint8_t, 3> grid{};  // face-grid cells per axis, with the flag
    std::vector<FaceGridCellDef> grid_cells;
};
struct RoomModelDef {
    std::uint8_t kind = 2;  // 2 rooms, 3 a single room
    std::array<std::uint8_t, 3> shift{};
    std::vector<RoomDef> rooms;
};
// The shape with its rooms after it: each record with its face grid, then
// the portal lists. `offsets` gets each room's offset from the item start.
ShapeBytes build_room_shape(const ShapeDef& s, const RoomModelDef& r, std::vector<std::uint32_t>* offsets = nullptr);
// An image item's header alone, for billboards.
ShapeBytes build_image(const ShapeImageDef& img);

// A square of side 200 facing -y (toward a camera in front), corners
// clockwise on the screen from the top left, vertex normals toward the
// camera; one face with these flags (a quad by default).
ShapeDef facing_square(std::uint32_t flags = ShapeFace::F_QUAD);

// A cube of side 2 x half around the origin, six outward quads of material 0.
ShapeDef cube_shape(std::int16_t half);
// n quads side by side in the x-z plane facing -y (toward a camera in front),
// each of its own four vertices, rows of 32; every face of material 0.
ShapeDef quad_grid_shape(int n, std::int16_t size);

}  // namespace orvane::test
