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
    std::uint16_t vertex_count = 0xFFFF;  // 0xFFFF: the number of vertices given
};

// The item: header, vertices, faces, materials, then the images (their
// 0x40-byte headers, no texels).
ShapeBytes build_shape(const ShapeDef& s);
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
