/*
 * Lays out shape, grid, room and image definitions as the byte records the engine's field tables
 * describe. build_shape writes the header, vertices, faces, materials and images in one block; the
 * grid and room builders call it first, append their own tables and then fill in the header fields
 * that point to them. Offsets in the header count from the start of the item, while those in
 * materials, rooms and portals count from the record that holds them. Space must be reserved
 * before a field is written, as writing never grows the buffer. The functions at the end make
 * ready definitions to pass in.
 */
#include "tests/support/shape_builder.h"

#include "engine/image_item.h"
#include "engine/rooms.h"
#include "engine/shape_item.h"

namespace orvane::test {

namespace {

// Stores the low n bytes, lowest first, whatever the host's byte order. n may be at most 4, the
// width of v, and the range must already lie inside the buffer.
void put(ShapeBytes& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The field's type sets how many bytes are written. A negative value keeps its two's complement
// form: -1 in a two-byte field is FF FF.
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
    // Each block starts where the one before it ends, so a new block has to be added to this chain
    // and to the total size below.
    const std::size_t verts = SI::kSize, faces = verts + s.vertices.size() * ShapeVertex::kSize;
    const std::size_t mats = faces + s.faces.size() * ShapeFace::kSize;
    const std::size_t imgs = mats + s.materials.size() * ShapeMaterial::kSize;
    // An image takes kPixels bytes for its fields; no pixel data is written after them.
    ShapeBytes b(imgs + s.images.size() * ImageItem::kPixels);
    b[0] = 8;
    put(b, 0, SI::depth_bias, s.depth_bias);
    put(b, 0, SI::sort_bias, s.sort_bias);
    put(b, 0, SI::model_flags, s.model_flags);
    // 0xFFFF asks for the real number of vertices. Any other value is written as it stands, so a
    // test can give a header that disagrees with its vertices.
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
        // All four corners are written whatever the face's flags say. The uv list alternates u and
        // v, so corner 2 takes entries 4 and 5.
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
        // The offset runs from this material record to the image, not from the start of the item.
        // 0 and -1 are taken as marks for no image and for a tint; a real offset is positive,
        // since the images lie behind the materials.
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
        // One value of the definition goes to one of two fields, depending on whether the material
        // is a tint.
        put(b, at, m.image == kTintImage ? ShapeMaterial::tint_translucency : ShapeMaterial::default_translucency,
            m.default_translucency);
    }
    for (std::size_t i = 0; i < s.images.size(); ++i) put_image(b, imgs + i * ImageItem::kPixels, s.images[i]);
    return b;
}

namespace {
// Rounds the size up to a multiple of four: 13 becomes 16, and 16 stays.
void align4(ShapeBytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}); }
}  // namespace

// Adds a table of cells behind the plain shape and, behind that, a list of numbers for each cell
// that has some.
ShapeBytes build_grid_shape(const ShapeDef& s, const GridDef& g) {
    namespace SI = ShapeItem;
    ShapeBytes b = build_shape(s);
    align4(b);
    const std::size_t cells = b.size();
    put(b, 0, SI::index_data, cells);
    put(b, 0, SI::model_kind, SI::MODEL_GRID);
    const Field<std::int32_t> mins[] = {SI::grid_min_x, SI::grid_min_y, SI::grid_min_z};
    const Field<std::int32_t> maxs[] = {SI::grid_max_x, SI::grid_max_y, SI::grid_max_z};
    const Field<std::uint8_t> shifts[] = {SI::cell_shift_x, SI::cell_shift_y, SI::cell_shift_z};
    const Field<std::uint32_t> counts[] = {SI::cells_x, SI::cells_y, SI::cells_z};
    for (int i = 0; i < 3; ++i) {
        put(b, 0, mins[i], g.min[i]);
        put(b, 0, maxs[i], g.max[i]);
        put(b, 0, shifts[i], g.shift[i]);
        put(b, 0, counts[i], g.count[i]);
    }
    // The whole table is reserved before the first list is appended; otherwise the lists would
    // land where later cells belong.
    b.resize(cells + g.cells.size() * GridCell::kSize);
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
        // An empty cell gets no list, and its entry is left as the resize made it.
        if (g.cells[i].empty()) continue;
        const std::size_t list = b.size();
        put(b, cells + i * GridCell::kSize, static_cast<std::uint32_t>(list), 4);
        // A two-byte count and two bytes for each number, so two numbers take 6 bytes, which
        // align4() then brings to 8.
        b.resize(list + 2 + 2 * g.cells[i].size());
        put(b, list, static_cast<std::uint32_t>(g.cells[i].size()), 2);
        for (std::size_t j = 0; j < g.cells[i].size(); ++j) put(b, list + 2 + 2 * j, g.cells[i][j], 2);
        align4(b);
    }
    return b;
}

// Works in two passes, because a room may refer to a later one. The first reserves every room
// record with its grid cells and notes its place; the second fills the records and appends the
// portal lists behind all of them.
ShapeBytes build_room_shape(const ShapeDef& s, const RoomModelDef& r, std::vector<std::uint32_t>* offsets) {
    namespace SI = ShapeItem;
    namespace RR = RoomRecord;
    ShapeBytes b = build_shape(s);
    align4(b);
    put(b, 0, SI::model_kind, r.kind);
    put(b, 0, SI::cell_shift_x, r.shift[0]);
    put(b, 0, SI::cell_shift_y, r.shift[1]);
    put(b, 0, SI::cell_shift_z, r.shift[2]);
    std::vector<std::size_t> at;
    for (const RoomDef& d : r.rooms) {
        at.push_back(b.size());
        b.resize(b.size() + RR::kSize + d.grid_cells.size() * FaceGridCell::kSize);
    }
    // The header points to the first room, or holds 0 when there are none.
    put(b, 0, SI::index_data, at.empty() ? 0 : at[0]);
    for (std::size_t i = 0; i < r.rooms.size(); ++i) {
        const RoomDef& d = r.rooms[i];
        const std::size_t a = at[i];
        put(b, a, RR::flags, d.flags);
        put(b, a, RR::portal_count, d.portals.size());
        put(b, a, RR::grid_x, d.grid[0]);
        put(b, a, RR::grid_y, d.grid[1]);
        put(b, a, RR::grid_z, d.grid[2]);
        put(b, a, RR::first_face, d.first_face);
        put(b, a, RR::face_count, d.face_count);
        put(b, a, RR::min_x, d.min[0]);
        put(b, a, RR::min_y, d.min[1]);
        put(b, a, RR::min_z, d.min[2]);
        put(b, a, RR::max_x, d.max[0]);
        put(b, a, RR::max_y, d.max[1]);
        put(b, a, RR::max_z, d.max[2]);
        // The distance from this room to the next; the last room has 0, which no real distance can
        // be.
        put(b, a, RR::next, i + 1 < at.size() ? static_cast<std::int64_t>(at[i + 1]) - static_cast<std::int64_t>(a) : 0);
        for (std::size_t c = 0; c < d.grid_cells.size(); ++c) {
            put(b, a + RR::kFaceGrid + c * FaceGridCell::kSize, FaceGridCell::first, d.grid_cells[c].first);
            put(b, a + RR::kFaceGrid + c * FaceGridCell::kSize, FaceGridCell::count, d.grid_cells[c].count);
        }
        const std::size_t list = b.size();
        // Counted from the room record. A room without portals still gets an offset, so its count
        // of 0 is what tells.
        put(b, a, RR::portals, static_cast<std::int64_t>(list) - static_cast<std::int64_t>(a));
        b.resize(list + d.portals.size() * PortalEntry::kSize);
        for (std::size_t j = 0; j < d.portals.size(); ++j) {
            const PortalDef& p = d.portals[j];
            const std::size_t e = list + j * PortalEntry::kSize;
            put(b, e, PortalEntry::face, p.face);
            put(b, e, PortalEntry::side, p.side);
            // Counted from the portal entry itself. Rooms all lie before the portal lists, so a
            // real target gives a negative distance, and 0 is free to mean that the portal leads
            // to no room.
            put(b, e, PortalEntry::target,
                p.target < 0 ? 0 : static_cast<std::int64_t>(at[static_cast<std::size_t>(p.target)]) - static_cast<std::int64_t>(e));
        }
    }
    // Passing null skips this; otherwise the caller gets each room's offset from the start of the
    // item, in the order of the definitions.
    if (offsets) offsets->assign(at.begin(), at.end());
    return b;
}

ShapeBytes build_image(const ShapeImageDef& img) {
    ShapeBytes b(ImageItem::kPixels);
    put_image(b, 0, img);
    return b;
}

// A square 200 units wide in the plane y = 0, with its normals towards negative y. The caller
// supplies all the face flags, F_QUAD included.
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
    // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (h, -h,
    // h). The side table below depends on this numbering: 0, 1, 5 and 4 all have bit 1 clear and
    // so form the side at y = -h.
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

// Makes n separate quads in the plane y = 0, in rows of 32. Neighbours share no vertices, so there
// are four for each quad.
ShapeDef quad_grid_shape(int n, std::int16_t size) {
    ShapeDef s;
    for (int i = 0; i < n; ++i) {
        // Columns and rows start 16 steps below zero. With size 10, quad 33 is column 1 of row 1
        // and has its low corner at x = -150, z = -150.
        const auto x = static_cast<std::int16_t>((i % 32 - 16) * size), z = static_cast<std::int16_t>((i / 32 - 16) * size);
        // Face indices have 16 bits, so at most 16384 quads can be numbered before base wraps to
        // 0.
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
