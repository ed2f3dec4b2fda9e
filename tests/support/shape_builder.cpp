#include "tests/support/shape_builder.h"

#include "engine/image_item.h"
#include "engine/shape_item.h"

namespace orvane::test {

namespace {

void put(ShapeBytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <class T>
void put(ShapeBytes& b, std::size_t base, Field<T> f, std::int64_t v) {
    put(b, base + f.off, static_cast<std::uint32_t>(v), sizeof(T));
}

void put_image(ShapeBytes& b, std::size_t at, const ShapeImageDef& img) {
    put(b, at, ImageItem::kind, img.kind);
    put(b, at, ImageItem::translucency, img.translucency);
    put(b, at, ImageItem::width, img.width);
    put(b, at, ImageItem::height, img.height);
    put(b, at, ImageItem::hot_x, img.hot_x);
    put(b, at, ImageItem::hot_y, img.hot_y);
    put(b, at, ImageItem::log2_width, img.log2_width);
    put(b, at, ImageItem::log2_height, img.log2_height);
    put(b, at, ImageItem::flags, img.flags);
}

}  // namespace

ShapeBytes build_shape(const ShapeDef& s) {
    namespace SI = ShapeItem;
    const std::size_t verts = SI::kSize, faces = verts + s.vertices.size() * ShapeVertex::kSize;
    const std::size_t mats = faces + s.faces.size() * ShapeFace::kSize;
    const std::size_t imgs = mats + s.materials.size() * ShapeMaterial::kSize;
    ShapeBytes b(imgs + s.images.size() * ImageItem::kPixels);
    b[0] = 8;
    put(b, 0, SI::depth_bias, s.depth_bias);
    put(b, 0, SI::model_flags, s.model_flags);
    put(b, 0, SI::vertex_count, s.vertex_count == 0xFFFF ? s.vertices.size() : s.vertex_count);
    put(b, 0, SI::face_count_first, s.faces.size());
    put(b, 0, SI::material_count, s.materials.size());
    put(b, 0, SI::vertices, verts);
    put(b, 0, SI::faces, faces);
    put(b, 0, SI::materials, mats);
    for (std::size_t i = 0; i < s.vertices.size(); ++i) {
        const ShapeVertexDef& v = s.vertices[i];
        const std::size_t at = verts + i * ShapeVertex::kSize;
        put(b, at, ShapeVertex::x, v.x);
        put(b, at, ShapeVertex::y, v.y);
        put(b, at, ShapeVertex::z, v.z);
        put(b, at, ShapeVertex::flags, v.flags);
        put(b, at, ShapeVertex::tolerance, v.tolerance);
        put(b, at, ShapeVertex::stored_light, v.light);
        put(b, at, ShapeVertex::nx, v.nx);
        put(b, at, ShapeVertex::ny, v.ny);
        put(b, at, ShapeVertex::nz, v.nz);
    }
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
        const ShapeFaceDef& f = s.faces[i];
        const std::size_t at = faces + i * ShapeFace::kSize;
        for (int c = 0; c < 4; ++c) {
            put(b, at, ShapeFace::index(c), f.index[c]);
            put(b, at, ShapeFace::colour(c), f.colour[c]);
            put(b, at, ShapeFace::u(c), f.uv[2 * c]);
            put(b, at, ShapeFace::v(c), f.uv[2 * c + 1]);
        }
        put(b, at, ShapeFace::material, f.material);
        put(b, at, ShapeFace::nx, f.nx);
        put(b, at, ShapeFace::ny, f.ny);
        put(b, at, ShapeFace::nz, f.nz);
        put(b, at, ShapeFace::flags, f.flags);
    }
    for (std::size_t i = 0; i < s.materials.size(); ++i) {
        const ShapeMaterialDef& m = s.materials[i];
        const std::size_t at = mats + i * ShapeMaterial::kSize;
        const std::int64_t tex = m.image == kNoImage   ? 0
                                 : m.image == kTintImage ? -1
                                                         : static_cast<std::int64_t>(imgs + m.image * ImageItem::kPixels - at);
        put(b, at, ShapeMaterial::texture, tex);
        put(b, at, ShapeMaterial::flags, m.flags);
        put(b, at, ShapeMaterial::translucency, m.translucency);
        put(b, at, ShapeMaterial::vertex_wave, m.vertex_wave);
        put(b, at, ShapeMaterial::uv_wave, m.uv_wave);
        put(b, at, ShapeMaterial::txposx, m.txposx);
        put(b, at, ShapeMaterial::txposy, m.txposy);
        put(b, at, m.image == kTintImage ? ShapeMaterial::tint_translucency : ShapeMaterial::default_translucency,
            m.default_translucency);
    }
    for (std::size_t i = 0; i < s.images.size(); ++i) put_image(b, imgs + i * ImageItem::kPixels, s.images[i]);
    return b;
}

ShapeBytes build_image(const ShapeImageDef& img) {
    ShapeBytes b(ImageItem::kPixels);
    put_image(b, 0, img);
    return b;
}

ShapeDef facing_square(std::uint32_t flags) {
    ShapeDef s;
    s.vertices = {{-100, 0, 100}, {100, 0, 100}, {100, 0, -100}, {-100, 0, -100}};
    for (ShapeVertexDef& v : s.vertices) v.ny = -127;
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.ny = -127;
    f.flags = flags;
    f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
    s.faces = {f};
    return s;
}

ShapeDef cube_shape(std::int16_t h) {
    ShapeDef s;
    for (int i = 0; i < 8; ++i)
        s.vertices.push_back({static_cast<std::int16_t>(i & 1 ? h : -h), static_cast<std::int16_t>(i & 2 ? h : -h),
                              static_cast<std::int16_t>(i & 4 ? h : -h)});
    // Corners in order around each side; the normal points out.
    struct Side {
        std::array<std::uint16_t, 4> c;
        std::int8_t nx, ny, nz;
    };
    const Side sides[] = {
        {{0, 1, 5, 4}, 0, -127, 0}, {{2, 6, 7, 3}, 0, 127, 0},  {{0, 4, 6, 2}, -127, 0, 0},
        {{1, 3, 7, 5}, 127, 0, 0},  {{0, 2, 3, 1}, 0, 0, -127}, {{4, 5, 7, 6}, 0, 0, 127},
    };
    for (const Side& sd : sides) {
        ShapeFaceDef f;
        f.index = sd.c;
        f.nx = sd.nx;
        f.ny = sd.ny;
        f.nz = sd.nz;
        f.flags = ShapeFace::F_QUAD;
        f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
        s.faces.push_back(f);
    }
    return s;
}

ShapeDef quad_grid_shape(int n, std::int16_t size) {
    ShapeDef s;
    for (int i = 0; i < n; ++i) {
        const auto x = static_cast<std::int16_t>((i % 32 - 16) * size), z = static_cast<std::int16_t>((i / 32 - 16) * size);
        const auto base = static_cast<std::uint16_t>(s.vertices.size());
        const std::int16_t xs[] = {x, static_cast<std::int16_t>(x + size), static_cast<std::int16_t>(x + size), x};
        const std::int16_t zs[] = {static_cast<std::int16_t>(z + size), static_cast<std::int16_t>(z + size), z, z};
        for (int c = 0; c < 4; ++c) s.vertices.push_back({xs[c], 0, zs[c], 0, 0, 0, 0, -127, 0});
        ShapeFaceDef f;
        f.index = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
                   static_cast<std::uint16_t>(base + 3)};
        f.ny = -127;
        f.flags = ShapeFace::F_QUAD;
        f.uv = {0, 0, 63, 0, 63, 63, 0, 63};
        s.faces.push_back(f);
    }
    return s;
}

}  // namespace orvane::test
