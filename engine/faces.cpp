// Model faces: the vertex transform, culling, submission with render flags
// by distance and the material effects, filing into the depth buckets,
// facing quads and billboards.
#include "engine/faces.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/backend.h"
#include "engine/faces_state.h"
#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "engine/lighting_state.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/variant.h"

namespace orvane {

// The scratch block is taken once and lives as long as the state. Facing quads and billboards
// build their work vertices in it, and a billboard's record points its factex into it, so its
// contents must not be moved or reused while records of a frame are still to be read.
std::unique_ptr<FaceState> g3_new_state(Kernel& k) {
    auto st = std::make_unique<FaceState>();
    st->scratch = k.static_alloc(FaceState::kScratchSize, 4);
    return st;
}

namespace {

namespace SV = ScreenVertex;
namespace SF = ShapeFace;
namespace SM = ShapeMaterial;

// A material's wave byte: amplitude (bits 0-2) x 2, speed (bits 3-5) x 2,
// frequency (bits 6-7).
constexpr G3Wave g3_wave_params(std::uint8_t b) {
    // Doubling the 3-bit amplitude gives even values up to 14, so the later shift of 24 -
    // amplitude stays between 10 and 24. Byte 0xCB holds 3, 1 and 3 in its fields and becomes
    // amplitude 6, speed 2, frequency 3.
    return {static_cast<std::uint32_t>(b & 7) * 2, static_cast<std::uint32_t>((b >> 3) & 7) * 2,
            static_cast<std::uint32_t>(b >> 6)};
}

// Projected more than 24,000 pixels off the centre: the face is dropped.
constexpr std::int64_t kOffScreen = 384000;

// The clamp works on 64 bits before narrowing, so a large sum cannot wrap to the other side of the
// screen. In 28.4 the limit of 512,000 is 32,000 pixels.
constexpr std::int32_t clamp_screen(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -SV::kScreenClamp, SV::kScreenClamp));
}
// Meant for values still held in 64 bits; asked after a cast to 32 bits it would be true for
// everything.
constexpr bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
// A 28.4 value in 16 bits reaches only about 2,047 pixels either way, so box edges farther out are
// held at the limit instead of changing sign.
constexpr std::int16_t clamp16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

// A matrix row applied to a model point, to 17.15 camera units: the rounding
// of the 8.24 products stays that of a >> 24, as the original computes it.
std::int32_t row_15(const Matrix& m, int row, const G3VertexIn& v) {
    // The bias of just under half a unit stays in the fraction after the shift by 9, so shifting
    // the result down by 15 more gives the same whole number as (sum + 0x7FFFFF) >> 24. With a
    // coefficient of 1.0 and x = 3 the result is 114687, and 114687 >> 15 is 3.
    const std::int64_t sum = std::int64_t{m.r[row][0]} * v.x + std::int64_t{m.r[row][1]} * v.y +
                             std::int64_t{m.r[row][2]} * v.z;
    return mtx_wrap32((sum + 0x7FFFFF) >> 9);
}

// Index i lives in 32-bit word i >> 5 at bit i & 31: index 37 is bit 5 of the word at byte offset
// 4. No range is checked here; begin_model sizes each bitmap for vertex_count bits, so the index
// must name a vertex of the current model.
ORVANE_INLINE bool bit(const Memory& mem, Addr bits, std::uint32_t i) { return (mem.u32(bits + (i >> 5) * 4) >> (i & 31)) & 1; }
ORVANE_INLINE void set_bit(Memory& mem, Addr bits, std::uint32_t i, bool on) {
    const Addr a = bits + (i >> 5) * 4;
    const std::uint32_t b = 1u << (i & 31);
    mem.put32(a, on ? (mem.u32(a) | b) : (mem.u32(a) & ~b));
}

// The camera depth of a vertex in 17.15, the depth translation in whole units.
std::int32_t depth_15(const Matrix& m, const ViewTransform& vt, const G3VertexIn& v) {
    // The 26.6 translation loses its fraction here, and the view's depth_offset is added in whole
    // units before both move up to 17.15. The sum is made in unsigned arithmetic so that an
    // overflow wraps instead of being undefined.
    const std::uint32_t t = static_cast<std::uint32_t>((m.t[1] >> 6) + vt.depth_offset) << 15;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row_15(m, 1, v)) + t);
}
// Unlike the depth, a sideways translation keeps its six fraction bits: 26.6 shifted left by 9 is
// 17.15, so a translation of 64 (one unit) becomes 32768.
std::int32_t side_15(const Matrix& m, int row, const G3VertexIn& v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(row_15(m, row, v)) +
                                     (static_cast<std::uint32_t>(m.t[row]) << 9));
}

// The vertex as transformed: its z waved, its transform the parent's when
// it is bound to the parent. Only a model that says it has such vertices
// gets a parent transform made for it: in any other the vertex is the
// model's own, not placed by whichever object was drawn before.
const ViewTransform& prepare(Kernel& k, G3VertexIn& v, const ViewTransform& vt) {
    const FaceState& st = *k.g3;
    // The caller's copy of the vertex is changed, not the stored one, so waves never add up from
    // frame to frame. The phase comes from frame_count, which gives a vertex the same height
    // however often it is transformed in one frame with the same wave settings.
    if (v.flags & (ShapeVertex::V_WAVE_XY | ShapeVertex::V_WAVE_Z)) v.z = g3_wave_vertex(v, st.vertex_wave, k.frame_count);
    const bool bound = (v.flags & ShapeVertex::V_PARENT) && (st.model_flags & ShapeItem::M_PARENT_VERTICES);
    return bound ? st.view[VIEW_PARENT] : vt;
}

// Places a vertex of a screen-aligned model, whose size on screen does not shrink with depth.
// Without MTX_TRANSLATE_ONLY the origin is projected by perspective and the vertex's scaled offset
// is added flat; with it nothing is divided at all. An offset of 32 at scale 0x100 adds 32 in
// 28.4, which is two pixels. The answer is ACCEPTED or REJECT, never CLIP.
G3Vertex screen_aligned(Memory& mem, const Matrix& m, const ViewTransform& vt, const G3VertexIn& v, std::int32_t d,
                        Addr sv) {
    if (d < 0) return G3Vertex::REJECT;
    // A vertex in the camera plane is treated as one unit away, which keeps the divisions below
    // defined.
    if (d == 0) d = 1;
    std::int64_t sx, sy;
    if (!(m.attr & MTX_TRANSLATE_ONLY)) {
        // The origin's offsets in whole units, like the depth they are divided by.
        const std::int64_t ox = m.t[0] >> 6, oz = m.t[2] >> 6;
        sx = ox * vt.focal_x16 / d + vt.centre_x16 + ((std::int64_t{v.x} * m.scale) >> 8);
        sy = -(oz * vt.focal_y16 / d) + vt.centre_y16 - ((std::int64_t{v.z} * m.scale) >> 8);
    } else {
        sx = (((std::int64_t{v.x} + m.t[0]) * m.scale) >> 8) + vt.centre_x16;
        sy = vt.centre_y16 - (((std::int64_t{v.z} + m.t[2]) * m.scale) >> 8);
    }
    // Unclamped on this path: a position past 32 bits is dropped like a
    // far-off one rather than wrapped onto the screen.
    if (!fits32(sx) || !fits32(sy)) return G3Vertex::REJECT;
    mem.set(sv, SV::x, static_cast<std::int32_t>(sx));
    mem.set(sv, SV::y, static_cast<std::int32_t>(sy));
    return G3Vertex::ACCEPTED;
}

// The material index is used unchecked. g3_begin_model has run g3_face_fits over the model's
// faces, but an indexed model starts without that pass, so its faces need the check before they
// come here.
Addr material_of(const Memory& mem, Addr materials, Addr face) {
    return materials + std::uint32_t{mem.get(face, SF::material)} * SM::kSize;
}

using SM::texture_of;

// Without an image the size is 256, the full range of a byte coordinate, so wrapping by it changes
// nothing that the byte would not.
std::int32_t texture_size(const Memory& mem, Addr img, Field<std::uint16_t> f) {
    return img ? std::int32_t{mem.get(img, f)} : 256;
}

G3LightPoint light_point(Addr vertex, const G3VertexIn& v) { return {v.x, v.y, v.z, v.flags, vertex}; }

// The four u (or v) values of a record's corners, and back as bytes.
std::array<std::int32_t, 4> record_uvs(const Memory& mem, Addr rec, Field<std::uint8_t> f) {
    // The bytes are widened so that offsets can take a coordinate below 0 or above 255 before
    // g3_wrap_uvs brings it back.
    std::array<std::int32_t, 4> c{};
    for (int i = 0; i < 4; ++i) c[i] = mem.get(rec + FaceRecord::corner(i), f);
    return c;
}
void store_uvs(Memory& mem, Addr rec, Field<std::uint8_t> f, const std::array<std::int32_t, 4>& c) {
    for (int i = 0; i < 4; ++i) mem.set(rec + FaceRecord::corner(i), f, static_cast<std::uint8_t>(c[i]));
}

// Adds per-corner offsets to u and v, then wraps both by the texture's size.
template <class Offsets>
void shift_uvs(Memory& mem, Addr rec, std::int32_t w, std::int32_t h, Offsets offsets) {
    // The callback gets the record's slot number, not the face's corner number; whatever it looks
    // up must already be in slot order. Wrapping comes after all four offsets are added, because
    // g3_wrap_uvs needs the lowest and highest corner together.
    std::array<std::int32_t, 4> u = record_uvs(mem, rec, SV::u), v = record_uvs(mem, rec, SV::v);
    for (int i = 0; i < 4; ++i) {
        const G3UV d = offsets(i);
        u[i] += d.du;
        v[i] += d.dv;
    }
    g3_wrap_uvs(u, w);
    g3_wrap_uvs(v, h);
    store_uvs(mem, rec, SV::u, u);
    store_uvs(mem, rec, SV::v, v);
}

// Scroll, environment map and texture-coordinate wave, in this order. The
// environment map takes the normals the corners carried before lighting
// (the vertex's own, or the face's for a face-lit face), not the colour
// that lighting put in their place.
void material_effects(Kernel& k, Addr rec, Addr face, Addr mat, std::uint32_t flags,
                      const std::array<std::uint32_t, 4>& normals, const std::array<std::uint32_t, 4>& indices) {
    Memory& mem = k.mem;
    const FaceState& st = *k.g3;
    const Addr img = texture_of(mem, mat);
    const std::int32_t w = texture_size(mem, img, ImageItem::width), h = texture_size(mem, img, ImageItem::height);
    const std::uint8_t mflags = mem.get(mat, SM::flags);
    if (mem.get(mat, SM::offsets) != 0) {
        // The low byte of each scroll position is enough, since texture coordinates are bytes
        // themselves. All four corners get the same offset, so the texture slides without
        // stretching.
        const G3UV d{mem.get(mat, SM::txposx) & 0xFF, mem.get(mat, SM::txposy) & 0xFF};
        shift_uvs(mem, rec, w, h, [&](int) { return d; });
    }
    if (mflags & SM::MF_ENVIRONMENT) {
        // Larger textures get smaller shifts, so the reflection spreads over more texels: a width
        // of 64 has log2 6 and shift 3, which turns a sum of 120 into an offset of 15. The clamp
        // keeps the shift count valid for a log2 above 9.
        const auto shift = [](std::int32_t log2) { return static_cast<unsigned>(std::clamp(9 - log2, 0, 31)); };
        const unsigned su = shift(img ? mem.get(img, ImageItem::log2_width) : 0);
        const unsigned sv = shift(img ? mem.get(img, ImageItem::log2_height) : 0);
        const Matrix& m = st.view[VIEW_OBJECT].m;
        // The 32-bit word that starts at the material field carries the face normal in its upper
        // three bytes, the same places a vertex's light word uses. That lets the code below unpack
        // either one in the same way.
        const std::uint32_t face_normal = mem.u32(face + SF::material.off);
        shift_uvs(mem, rec, w, h, [&](int i) {
            const std::uint32_t n = (flags & SF::F_FACE_LIT) ? face_normal : normals[i];
            const MtxPoint r = g3_rotate_normal(static_cast<std::int8_t>(n >> 8), static_cast<std::int8_t>(n >> 16),
                                                static_cast<std::int8_t>(n >> 24), m);
            return G3UV{(r[0] + r[1]) >> su, (r[2] + r[1]) >> sv};
        });
    }
    if (mflags & SM::MF_UV_WAVE) {
        const G3Wave wave = g3_wave_params(mem.get(mat, SM::uv_wave));
        shift_uvs(mem, rec, w, h, [&](int i) {
            const std::uint32_t idx = indices[static_cast<std::size_t>(i)];
            // A clipped piece names vertices from its face's first corner on;
            // one that would lie past the array moves nothing.
            if (idx >= st.vertex_count) return G3UV{};
            const Addr v = st.vertices + idx * ShapeVertex::kSize;
            // The offsets depend on the vertex's stored x and y and on the frame alone, so two
            // faces that share a vertex and a wave setting move their texture there by the same
            // amount.
            return g3_wave_uv_offsets(mem.get(v, ShapeVertex::x), mem.get(v, ShapeVertex::y), wave, k.frame_count);
        });
    }
}

}  // namespace

// The result is a copy: prepare may wave its z and the facing quad may build a relative corner
// from it without touching the shape in memory.
G3VertexIn g3_read_vertex(const Memory& mem, Addr v) {
    return {mem.get(v, ShapeVertex::x),         mem.get(v, ShapeVertex::y),
            mem.get(v, ShapeVertex::z),         mem.get(v, ShapeVertex::flags),
            mem.get(v, ShapeVertex::tolerance), mem.u32(v + ShapeVertex::kLight)};
}

// --- buckets and the pool ---

void g3_reset_buckets(FaceState& st, Addr work_buffer) {
    // Clears only what the last frame used. One flag stands for 16 buckets and is raised by
    // g3_alloc_polygon, so any other code that fills a bucket must raise it as well, or the bucket
    // would keep an address from an earlier frame. Flags are looked at four at a time, which needs
    // kGroups to be a multiple of four.
    for (std::uint32_t g = 0; g < FaceState::kGroups; g += 4) {
        if (!(st.groups[g] | st.groups[g + 1] | st.groups[g + 2] | st.groups[g + 3])) continue;
        for (std::uint32_t j = g; j < g + 4; ++j) {
            if (st.groups[j]) std::fill_n(st.buckets.begin() + j * 16, 16, Addr{0});
            st.groups[j] = 0;
        }
    }
    // Records are handed out again from the start of the buffer, so addresses from the earlier
    // frame now name records that will be overwritten. The buckets have to be emptied together
    // with this.
    st.pool = work_buffer;
    st.filed = 0;
}

// Takes the next free record and links it at the head of its depth bucket, so within a bucket the
// last polygon filed comes first. Returns 0 once 3,500 records are out. The record is linked at
// once and still holds old bytes apart from its next field, so a caller must fill it completely
// after a successful call and do all its rejecting before.
Addr g3_alloc_polygon(Memory& mem, FaceState& st, std::int32_t sort_depth) {
    if (st.filed >= static_cast<std::uint32_t>(WorkBuffer::kPoolRecords)) return 0;
    const std::uint32_t b = g3_bucket_of(sort_depth);
    const Addr rec = st.pool + st.filed * FaceRecord::kSize;
    ++st.filed;
    mem.set(rec, FaceRecord::next, st.buckets[b]);
    st.buckets[b] = rec;
    // Sixteen buckets share a flag: bucket 37 marks group 2. g3_reset_buckets relies on it to find
    // the bucket again.
    st.groups[b >> 4] = 1;
    return rec;
}

// --- the model ---

namespace {
// The layout both kinds of model share; `lead` bytes at the start of the
// block belong to the caller (a grid model's face bitmap).
bool begin_model(Kernel& k, Addr obj, Addr shape, Addr marks, std::uint32_t lead, bool check_faces) {
    // Checks everything the face code will later read without asking, then points the state at the
    // model. The mark block is laid out as the caller's lead bytes, the projected bitmap, the lit
    // bitmap and one ScreenVertex for each vertex. After a false return the model must not be
    // drawn, as the state may be only partly changed.
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const std::uint32_t vc = mem.get(shape, ShapeItem::vertex_count);
    const std::uint32_t fc =
        std::uint32_t{mem.get(shape, ShapeItem::face_count_first)} + mem.get(shape, ShapeItem::face_count_second);
    const std::uint32_t mc = mem.get(shape, ShapeItem::material_count);
    const Addr verts = shape + static_cast<Addr>(mem.get(shape, ShapeItem::vertices));
    const Addr faces = shape + static_cast<Addr>(mem.get(shape, ShapeItem::faces));
    const Addr mats = shape + static_cast<Addr>(mem.get(shape, ShapeItem::materials));
    // The bitmaps and the projected vertices must fit the mark block, and
    // every index a face holds must name a vertex and a material of the item.
    const std::uint32_t bitmap = ((vc >> 5) + 1) * 4;
    // Worked in 64 bits so that a large vertex count cannot wrap to a small size. For 100 vertices
    // each bitmap is ((100 >> 5) + 1) * 4 = 16 bytes, and the need is lead + 32 + 3,200.
    const std::uint64_t need = std::uint64_t{lead} + 2 * bitmap + std::uint64_t{vc} * SV::kSize;
    if (need > FaceState::kMarkBlock) return false;
    if (!mem.mapped(marks, static_cast<std::uint32_t>(need))) return false;
    if (vc && !mem.mapped(verts, vc * ShapeVertex::kSize)) return false;
    if (fc && !mem.mapped(faces, fc * SF::kSize)) return false;
    if (mc && !mem.mapped(mats, mc * SM::kSize)) return false;
    // The two counts are stored ahead of the rest because g3_face_fits compares the face's indices
    // with them in the loop below.
    st.vertex_count = vc;
    st.material_count = mc;
    for (std::uint32_t i = 0; check_faces && i < fc; ++i)
        if (!g3_face_fits(mem, st, faces + i * SF::kSize)) return false;
    // Each image's header, the bytes before its pixels, must be readable, since submission reads
    // size, flags and translucency from it unasked. A material with no image passes.
    for (std::uint32_t i = 0; i < mc; ++i) {
        const Addr img = texture_of(mem, mats + i * SM::kSize);
        if (img && !mem.mapped(img, ImageItem::kPixels)) return false;
    }
    st.obj = obj;
    st.shape = shape;
    st.obj_translucency = mem.get(obj, Obj::translucency);
    st.model_flags = mem.get(shape, ShapeItem::model_flags);
    st.depth_bias = mem.get(shape, ShapeItem::depth_bias);
    st.sort_bias = mem.get(shape, ShapeItem::sort_bias);
    st.vertices = verts;
    st.faces = faces;
    st.materials = mats;
    st.face_count = fc;
    st.projected_bits = marks + lead;
    st.lit_bits = marks + lead + bitmap;
    st.projected = marks + lead + 2 * bitmap;
    // Only the lead bytes and the two bitmaps are cleared. The projected vertices may keep old
    // contents, because a vertex there counts only once its projected bit is set.
    mem.fill(marks, 0, lead + 2 * bitmap);
    return true;
}
}  // namespace

// A facing quad uses four corners even without F_QUAD, so either flag asks for the fourth index. A
// triangle's fourth index is not looked at, and submission does not read it either: it repeats
// corner 2.
bool g3_face_fits(const Memory& mem, const FaceState& st, Addr f) {
    const auto face = mem.record<SF::kSize>(f);
    const int corners = (field_of(face, SF::flags) & (SF::F_QUAD | SF::F_FACING)) ? 4 : 3;
    for (int c = 0; c < corners; ++c)
        if (field_of(face, SF::index(c)) >= st.vertex_count) return false;
    return field_of(face, SF::material) < st.material_count;
}

bool g3_begin_model(Kernel& k, Addr obj, Addr shape, Addr marks) {
    return begin_model(k, obj, shape, marks, 0, true);
}

// The faces are not checked here, which spares a large grid model a pass over faces that may not
// be drawn. Each face picked later must pass g3_face_fits first. The lead bytes at the start of
// marks are cleared for the caller.
bool g3_begin_indexed_model(Kernel& k, Addr obj, Addr shape, Addr marks, std::uint32_t lead) {
    return begin_model(k, obj, shape, marks, lead, false);
}

void g3_draw_faces(Kernel& k) {
    const FaceState& st = *k.g3;
    // The back end's drawing function is chosen once, before the loop. A missing variant, a
    // missing back end or an empty entry falls back to g3_draw_face.
    const G3Backend* be = k.variant != nullptr ? k.variant->backend3d : nullptr;
    const auto draw = be != nullptr && be->draw_face != nullptr ? be->draw_face : g3_draw_face;
    for (std::uint32_t i = 0; i < st.face_count; ++i) draw(k, st.faces + i * SF::kSize);
}

void g3_draw_program_face(Kernel& k, Addr f) {
    const G3Backend* be = k.variant != nullptr ? k.variant->backend3d : nullptr;
    (be != nullptr && be->draw_face != nullptr ? be->draw_face : g3_draw_face)(k, f);
}

void g3_draw_program_billboard(Kernel& k, Addr o, Addr screen) {
    const G3Backend* be = k.variant != nullptr ? k.variant->backend3d : nullptr;
    (be != nullptr && be->draw_billboard != nullptr ? be->draw_billboard : g3_draw_billboard)(k, o, screen);
}

void g3_draw_face(Kernel& k, Addr f) { g3_draw_face_with(k, f, kG3Accelerated); }

// Takes a face from its flags to a filed record. Cheap tests come first, then each corner is
// projected once per model, then faces whose stored normal cannot be trusted are tested on the
// screen. A corner that needs near clipping hands the whole face to g3_clip_face_near, and a
// rejected corner drops it.
void g3_draw_face_with(Kernel& k, Addr f, const G3FacePolicy& policy) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const std::uint32_t flags = mem.get(f, SF::flags);
    if (flags & SF::F_FACING) return g3_draw_facing_quad_with(k, f, policy);
    if ((flags & SF::F_SHADOW_ONLY) && !(flags & (SF::F_CASTER | SF::F_RECEIVER))) return;
    if (flags & SF::F_VERTEX_WAVE) {
        // One byte sets both waves; the vertex's own flags decide which of them apply. The setting
        // stays in the state until the next waving face, and a shared corner that is already
        // projected keeps the wave it was projected with.
        const G3Wave w = g3_wave_params(mem.get(material_of(mem, st.materials, f), SM::vertex_wave));
        st.vertex_wave = {w, w};
    }
    // Culling in model space saves transforming the corners of faces turned away. It needs a
    // normal that matches the drawn shape, so waving faces wait for the test on the screen.
    // Lighting mode 1 and double-sided faces skip both tests.
    if (!(flags & (SF::F_SCREEN_BACKFACE | SF::F_VERTEX_WAVE | SF::F_DOUBLE_SIDED)) && st.lighting != 1) {
        const G3VertexIn p =
            g3_read_vertex(mem, st.vertices + std::uint32_t{mem.get(f, SF::index(0))} * ShapeVertex::kSize);
        // The vector from the camera to corner 0 is compared with the normal. With the camera at z
        // 100 and a face at z 0 whose normal points up z, the product is negative and the face
        // stays. An edge-on face gives 0 and stays too.
        const std::int64_t dot = std::int64_t{p.x - st.camera_in_model[0]} * mem.get(f, SF::nx) +
                                 std::int64_t{p.y - st.camera_in_model[1]} * mem.get(f, SF::ny) +
                                 std::int64_t{p.z - st.camera_in_model[2]} * mem.get(f, SF::nz);
        if (dot > 0) return;
    }
    // Set again for each face, because a facing quad drawn in between leaves its own near distance
    // of 1 behind.
    st.transform_near = st.screen_near;
    const int corners = (flags & SF::F_QUAD) ? 4 : 3;
    for (int c = 0; c < corners; ++c) {
        const std::uint32_t idx = mem.get(f, SF::index(c));
        if (bit(mem, st.projected_bits, idx)) continue;
        // The bit is set before the transform and taken back on failure, so that a half-written
        // vertex is never mistaken for a finished one by the next face that shares it. Corners
        // accepted before the failure keep their bits and are reused.
        set_bit(mem, st.projected_bits, idx, true);
        const G3Vertex r = g3_transform_vertex(k, g3_read_vertex(mem, st.vertices + idx * ShapeVertex::kSize),
                                               st.projected + idx * SV::kSize, st.view[VIEW_OBJECT]);
        if (r == G3Vertex::ACCEPTED) continue;
        set_bit(mem, st.projected_bits, idx, false);
        if (r == G3Vertex::CLIP) g3_clip_face_near(k, f, policy);
        return;
    }
    if ((flags & (SF::F_SCREEN_BACKFACE | SF::F_VERTEX_WAVE)) && st.lighting != 1 && !(flags & SF::F_DOUBLE_SIDED)) {
        // The corners may lie up to 512,000 either way, so the products pass 32 bits and are made
        // in 64. Corners at (0,0), (160,0), (0,160) give 25,600 and the face is dropped; the
        // reverse order gives -25,600 and stays. A face of no area also stays.
        std::int64_t x[3], y[3];
        for (int c = 0; c < 3; ++c) {
            const Addr sv = st.projected + std::uint32_t{mem.get(f, SF::index(c))} * SV::kSize;
            x[c] = mem.get(sv, SV::x);
            y[c] = mem.get(sv, SV::y);
        }
        if ((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) > 0) return;
    }
    g3_submit_polygon_with(k, f, st.projected, st.materials, policy);
}

// --- vertices ---

G3Vertex g3_transform_vertex(Kernel& k, const G3VertexIn& in, Addr sv, const ViewTransform& given) {
    // Fills a ScreenVertex step by step: the light word, the camera depth, then x and y if the
    // vertex passes each test. After CLIP only the light word and the depths are valid, and after
    // REJECT nothing in it should be relied on. The u and v bytes are left to submission.
    Memory& mem = k.mem;
    const FaceState& st = *k.g3;
    // The stored light and normal bytes go in first; lighting later writes its colour over them in
    // the same place.
    mem.put32(sv + SV::kLight, in.light);
    G3VertexIn v = in;
    const ViewTransform& vt = prepare(k, v, given);
    const Matrix& m = vt.m;
    const std::int32_t d15 = depth_15(m, vt, v);
    mem.set(sv, SV::cam_depth, d15);
    const std::int32_t d = d15 >> 15;
    // The tolerance lets a vertex lie a little behind the camera without losing its face at once:
    // a tolerance of 2 admits depths down to -128. Such a vertex then goes on to near clipping, or
    // is refused by screen_aligned.
    if (d > vt.far500 || d < -(std::int32_t{v.tolerance} * 64)) return G3Vertex::REJECT;
    mem.set(sv, SV::depth, std::min(d, SV::kMaxDepth));
    // Taken before the near test, so a screen-aligned model is never near-clipped. Its vertices
    // get no cam_x or cam_z.
    if (m.attr & MTX_SCREEN_ALIGNED) return screen_aligned(mem, m, vt, v, d, sv);
    if (d <= st.transform_near) return G3Vertex::CLIP;
    // A near distance of 0 or below lets a vertex on or behind the camera
    // plane through: it is dropped like a far-off one instead of dividing
    // by zero.
    if (d15 <= 0) return G3Vertex::REJECT;
    const std::int32_t x15 = side_15(m, 0, v);
    mem.set(sv, SV::cam_x, x15);
    // The quotient is compared before it is narrowed.
    const std::int64_t sx = std::int64_t{x15} * vt.focal_x16 / d15;
    if (sx > kOffScreen || sx < -kOffScreen) return G3Vertex::REJECT;
    mem.set(sv, SV::x, clamp_screen(sx + vt.centre_x16));
    const std::int32_t z15 = side_15(m, 2, v);
    mem.set(sv, SV::cam_z, z15);
    const std::int64_t sy = -(std::int64_t{z15} * vt.focal_y16 / d15);
    if (sy > kOffScreen || sy < -kOffScreen) return G3Vertex::REJECT;
    mem.set(sv, SV::y, clamp_screen(sy + vt.centre_y16));
    return G3Vertex::ACCEPTED;
}

// Camera space only, with no rejection and no projection: x and y receive whole-unit camera x and
// z instead of screen positions, and z is not negated. Depth may stay negative here. The light
// word is not written, so the vertex cannot be lit or drawn as it stands.
void g3_transform_vertex_view(Kernel& k, const G3VertexIn& in, Addr sv, const ViewTransform& given) {
    Memory& mem = k.mem;
    G3VertexIn v = in;
    const ViewTransform& vt = prepare(k, v, given);
    const std::int32_t d15 = depth_15(vt.m, vt, v), x15 = side_15(vt.m, 0, v), z15 = side_15(vt.m, 2, v);
    mem.set(sv, SV::cam_x, x15);
    mem.set(sv, SV::cam_depth, d15);
    mem.set(sv, SV::cam_z, z15);
    mem.set(sv, SV::x, x15 >> 15);
    mem.set(sv, SV::depth, std::clamp(d15 >> 15, -32000, 32000));
    mem.set(sv, SV::y, z15 >> 15);
}

bool g3_project_point(const FaceState& st, std::int32_t x, std::int32_t depth, std::int32_t z, std::int32_t& sx,
                      std::int32_t& sy) {
    // Guards the divisions below. On any false return sx and sy keep their old values, so callers
    // must not use them.
    if (depth <= 0) return false;
    // x, depth and z may be in any unit as long as it is the same one, since it cancels; the
    // result is 28.4 like the focal lengths and the centre.
    const std::int64_t px = std::int64_t{x} * st.focal_x16 / depth + st.centre_x16;
    const std::int64_t py = -(std::int64_t{z} * st.focal_y16 / depth) + st.centre_y16;
    if (!fits32(px) || !fits32(py)) return false;
    sx = static_cast<std::int32_t>(px);
    sy = static_cast<std::int32_t>(py);
    return true;
}

// Only the 3 x 3 part of the matrix is applied, as a direction has no position. The components
// stay in the units of the signed input bytes, rounded from the 8.24 products.
MtxPoint g3_rotate_normal(std::int8_t x, std::int8_t y, std::int8_t z, const Matrix& m) {
    MtxPoint r{};
    for (int i = 0; i < 3; ++i)
        r[i] = mtx_round_824(std::int64_t{m.r[i][0]} * x + std::int64_t{m.r[i][1]} * y + std::int64_t{m.r[i][2]} * z);
    return r;
}

// --- waves and wrap ---

std::int16_t g3_wave_vertex(const G3VertexIn& v, const std::array<G3Wave, 2>& w, std::uint32_t t) {
    std::int16_t z = static_cast<std::int16_t>(v.z);
    if (v.flags & ShapeVertex::V_WAVE_XY) {
        // The phase is an index into 4,096 table entries, and the mask makes it repeat. At speed 2
        // and frequency 1 it advances by 8 entries a frame, so a full cycle takes 512 frames.
        // Unsigned arithmetic keeps negative coordinates and a large frame count well defined.
        const std::uint32_t a =
            (((t << w[0].speed) + static_cast<std::uint32_t>(v.x) + static_cast<std::uint32_t>(v.y)) << w[0].frequency) &
            0xFFF;
        z = static_cast<std::int16_t>(z + (mtx_cos_table[a] >> (24 - w[0].amplitude)));
    }
    if (v.flags & ShapeVertex::V_WAVE_Z) {
        // Runs after the first wave and takes its phase from the z already moved by it, so
        // swapping the two steps would change the shape of a vertex that has both flags.
        const std::uint32_t a = (((t << w[1].speed) + 2 * static_cast<std::uint32_t>(std::int32_t{z})) << w[1].frequency) & 0xFFF;
        z = static_cast<std::int16_t>(z + (mtx_cos_table[a] >> (24 - w[1].amplitude)));
    }
    return z;
}

G3UV g3_wave_uv_offsets(std::int32_t x, std::int32_t y, G3Wave w, std::uint32_t t) {
    const std::uint32_t ts = t << w.speed;
    const std::uint32_t a = ((static_cast<std::uint32_t>(x) + ts) << w.frequency) & 0xFFF;
    const std::uint32_t b = ((static_cast<std::uint32_t>(y) + ts) << w.frequency) & 0xFFF;
    // The horizontal offset follows x and the vertical one follows y. The clamp limits strong
    // amplitudes, where the shift drops to as little as 10, to the range of a signed byte.
    return {std::clamp(mtx_cos_table[a] >> (24 - w.amplitude), -127, 127),
            std::clamp(mtx_cos_table[b] >> (24 - w.amplitude), -127, 127)};
}

void g3_wrap_uvs(std::array<std::int32_t, 4>& c, std::int32_t size) {
    // A texture without a usable size wraps at the coordinates' own range.
    if (size <= 0) size = 256;
    // Rounds down to a whole number of textures. The same amount moves all four corners, which
    // keeps the distances between them and so the mapping. With size 64, a lowest value of -10
    // adds 64 and gives 54; a highest value of 300 takes off 64 and gives 236.
    const auto down = [size](std::int32_t n) { return n / size * size; };
    const std::int32_t lo = *std::min_element(c.begin(), c.end());
    if (lo < 0) {
        const std::int32_t add = down(-lo + size);
        for (std::int32_t& x : c) x += add;
    }
    const std::int32_t hi = *std::max_element(c.begin(), c.end());
    if (hi > 255) {
        const std::int32_t sub = down(hi - 256 + size);
        for (std::int32_t& x : c) x -= sub;
    }
}

// --- submission ---

bool g3_submit_polygon(Kernel& k, Addr f, Addr projected, Addr materials) {
    return g3_submit_polygon_with(k, f, projected, materials, kG3Accelerated);
}

namespace {

// The software rasterizer's corner order, the cyclic order kept: a quad's
// top corner first (the smallest y, the last of equal ones), a triangle's
// three corners sorted by y with three exchanges. slots[i] is the face
// corner slot i holds; a triangle's slot 3 keeps its corner 2.
std::array<int, 4> raster_order(bool quad, const std::array<std::int32_t, 4>& y) {
    // For a quad with y values 5, 3, 3, 9 the top is corner 2 and the slots become 2, 3, 0, 1. For
    // a triangle with y values 10, 20, 5 the exchanges give 2, 0, 1, while slot 3 still says 2.
    // Equal values are exchanged as well, so ties have a fixed outcome.
    std::array<int, 4> slots{0, 1, 2, 2};
    if (quad) {
        int top = 0;
        for (int i = 1; i < 4; ++i)
            if (y[i] <= y[top]) top = i;
        for (int i = 0; i < 4; ++i) slots[i] = (top + i) & 3;
        return slots;
    }
    const auto order = [&](int i) {
        if (!(y[slots[i]] < y[slots[i + 1]])) std::swap(slots[i], slots[i + 1]);
    };
    order(0);
    order(1);
    order(0);
    return slots;
}

}  // namespace

bool g3_submit_polygon_with(Kernel& k, Addr f, Addr projected, Addr materials, const G3FacePolicy& policy) {
    // Turns a face with projected corners into a record in the pool. All rejections come before
    // g3_alloc_polygon; after it come material, lighting, the copy of the corners and the texture
    // effects, in that order. False means no record was filed.
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    // Every polygon drawn passes here: the face, its corners, its material
    // and its record are each checked once, their fields read and written
    // without a check apiece.
    const auto face = std::as_const(mem).record<SF::kSize>(f);
    const std::uint32_t flags = field_of(face, SF::flags);
    const bool quad = flags & SF::F_QUAD;
    const int corners = quad ? 4 : 3;
    std::array<std::uint32_t, 4> idx{};
    std::array<Addr, 4> c{};
    std::array<RecordBytes<SV::kSize>, 4> cr{};
    // The face corner each slot holds.
    std::array<int, 4> from{0, 1, 2, quad ? 3 : 2};
    const auto take_corners = [&] {
        for (int i = 0; i < 4; ++i) {
            idx[i] = field_of(face, SF::index(from[i]));
            // Facing quads bring corners of their own instead of slots in the projected array. cr
            // views the vertex in place, so writing through it changes the vertex that
            // neighbouring faces share.
            c[i] = st.use_own_corners ? st.own_corners[static_cast<std::size_t>(from[i])] : projected + idx[i] * SV::kSize;
            cr[i] = mem.record<SV::kSize>(c[i]);
        }
    };
    take_corners();
    // Only a facing quad and a clipped piece light corners before their
    // record exists; any other polygon finds nothing waiting.
    const std::uint32_t pending = (st.facing || st.clipped) ? st.pending_shadow_lights : 0;
    // Cleared before any rejection below, so lights waiting for a polygon that is dropped cannot
    // attach themselves to the next one.
    st.pending_shadow_lights = 0;
    std::uint8_t rf = RenderFlags::TEXTURED | RenderFlags::PIXEL_LIGHT;
    // A shared vertex holds the texture coordinates of whichever face was submitted last, so they
    // are written anew for each face, and before the reordering, while slot i is still face corner
    // i. A triangle's slot 3 views the same vertex as slot 2 and needs no write.
    for (int i = 0; i < corners; ++i) {
        set_field(cr[i], SV::u, field_of(face, SF::u(i)));
        set_field(cr[i], SV::v, field_of(face, SF::v(i)));
    }
    if (policy.raster_order) {
        std::array<std::int32_t, 4> ys{};
        for (int i = 0; i < 4; ++i) ys[i] = field_of(cr[i], SV::y);
        from = raster_order(quad, ys);
        take_corners();
    }
    std::array<std::int32_t, 4> x{}, y{}, d{};
    std::array<std::uint32_t, 4> normals{};
    for (int i = 0; i < 4; ++i) {
        x[i] = field_of(cr[i], SV::x);
        y[i] = field_of(cr[i], SV::y);
        d[i] = field_of(cr[i], SV::depth);
        // Captured now because lighting may overwrite the light word further down. A clipped piece
        // takes its normals from clip_normals, with the index reduced to the array's size.
        normals[i] = st.clipped ? st.clip_normals[idx[i] % st.clip_normals.size()] : field_of(cr[i], SV::light);
    }
    const auto [y_lo, y_hi] = std::minmax_element(y.begin(), y.end());
    if (*y_hi < st.win_y1 || *y_lo > st.win_y2) return false;
    // A triangle counts corner 2 twice: depths 100, 100 and 200 give 150, not 133. This mean
    // decides the far cut-off, the distance limits for texture and perspective, and by default the
    // sorting.
    const std::int32_t depth = (d[0] + d[1] + d[2] + d[3]) >> 2;
    if (depth > st.far_distance) return false;
    std::int32_t sort = st.facing ? st.facing_depth : depth;
    if (policy.raster_order) {
        if (st.facing) {
            // A facing quad keeps its own.
        } else if (flags & SF::F_SORT_FARTHEST) {
            // Reads the camera depth, which has no upper clamp, where the depth field stops at
            // 64,000.
            std::int32_t far = INT32_MIN;
            for (int i = 0; i < 4; ++i) far = std::max(far, field_of(cr[i], SV::cam_depth) >> 15);
            sort = far + ((flags & SF::F_DEPTH_BIAS) ? 2 * st.depth_bias : 0);
        } else if (flags & SF::F_DEPTH_BIAS) {
            // The face's slope toward the camera moves it by the model's bias.
            const auto& row = st.view[VIEW_OBJECT].m.r[1];
            // Row 1 of the object's matrix yields depth, so a normal pointing at the camera gives
            // a negative value. With a bias of 64, a value of -127 moves the face 64 units nearer
            // in the sort and leaves its recorded depth alone.
            const std::int32_t toward = mtx_round_824(std::int64_t{row[0]} * field_of(face, SF::nx) +
                                                      std::int64_t{row[1]} * field_of(face, SF::ny) +
                                                      std::int64_t{row[2]} * field_of(face, SF::nz));
            sort = depth + ((toward * st.depth_bias) >> 7);
        }
        sort += st.sort_bias;
    } else if (flags & SF::F_SORT_FARTHEST) {
        sort = static_cast<std::int32_t>(std::max({static_cast<std::uint32_t>(d[0]), static_cast<std::uint32_t>(d[1]),
                                                   static_cast<std::uint32_t>(d[2]), static_cast<std::uint32_t>(d[3])}));
        if (flags & SF::F_DEPTH_BIAS) sort += 2 * st.depth_bias;
    }
    const auto [x_lo, x_hi] = std::minmax_element(x.begin(), x.end());
    if (*x_hi < st.win_x1 || *x_lo > st.win_x2) return false;

    const Addr rec = g3_alloc_polygon(mem, st, sort);
    if (!rec) return false;
    // Set before any lighting below, because the shadow bookkeeping attaches to the current
    // record; 0 is how facing quads and billboards keep their lights from joining one.
    st.record = rec;
    const auto r = mem.record<FaceRecord::kSize>(rec);
    const Addr mat = materials + std::uint32_t{field_of(face, SF::material)} * SM::kSize;
    const auto material = std::as_const(mem).record<SM::kSize>(mat);
    const std::int32_t tex = field_of(material, SM::texture);
    const Addr img = texture_of(mem, mat);
    const std::uint8_t mflags = field_of(material, SM::flags);
    set_field(r, FaceRecord::face, f);
    // The box keeps 28.4 values that pass 16 bits at their limit.
    set_field(r, FaceRecord::x_min, clamp16(*x_lo));
    set_field(r, FaceRecord::y_min, clamp16(*y_lo));
    set_field(r, FaceRecord::x_max, clamp16(*x_hi));
    set_field(r, FaceRecord::y_max, clamp16(*y_hi));
    // Each depth is at most 64,000, so the mean fits the 16-bit field.
    set_field(r, FaceRecord::depth, static_cast<std::uint16_t>(depth));
    set_field(r, FaceRecord::obj, st.obj);
    set_field(r, FaceRecord::factex, mat);
    set_field(r, FaceRecord::facbmp, img);
    if (mflags & SM::MF_UNTEXTURED) rf &= static_cast<std::uint8_t>(~RenderFlags::TEXTURED);
    // A material value of 0 means the choice is left to the image, or without one to a default
    // picked by whether the texture field is 0. The object's own translucency is then added and
    // the sum capped: 200 + 100 is stored as 255.
    std::uint32_t trans = field_of(material, SM::translucency);
    if (trans == 0)
        trans = img ? mem.get(img, ImageItem::translucency)
                    : field_of(material, tex == 0 ? SM::default_translucency : SM::tint_translucency);
    set_field(r, FaceRecord::translucency, static_cast<std::uint8_t>(std::min<std::uint32_t>(trans + st.obj_translucency, 255)));
    set_field(r, FaceRecord::facflag, flags);
    if (pending != 0) g3_record_pending_shadows(k, rec, pending);

    bool face_lit = false;
    if (flags & SF::F_REMAP) {
        const bool solid = tex == SM::kTint ||
                           (img && ((mem.get(img, ImageItem::flags) & ImageItem::F_OPAQUE) || mem.get(img, ImageItem::kind) == 5));
        // The flags are replaced, not extended, so a remapped face loses PIXEL_LIGHT and skips
        // lighting, half resolution and perspective altogether.
        rf = solid ? (RenderFlags::DMSHAD | RenderFlags::OPAQUE) : (RenderFlags::DMSHAD | RenderFlags::TEXTURED);
    } else {
        st.light_face_flags = flags;
        bool newly_lit = false;
        const bool stored_only = st.lighting == 2 && !st.constant_colour && !(flags & SF::F_CASTER);
        if (!(flags & (SF::F_SHADOW_ONLY | SF::F_UNLIT)) && !stored_only) {
            face_lit = flags & SF::F_FACE_LIT;
            for (int i = 0; i < corners && !face_lit; ++i) {
                const Addr va = st.vertices + idx[i] * ShapeVertex::kSize;
                // A vertex is lit once per model, in place, and later faces reuse the colour,
                // including the corner colour of the face that came first. Face-lit faces stay out
                // of this loop so that they do not overwrite the shared result.
                if (!bit(mem, st.lit_bits, idx[i])) {
                    set_bit(mem, st.lit_bits, idx[i], true);
                    const G3VertexIn v = g3_read_vertex(mem, va);
                    g3_light_vertex(k, light_point(va, v), c[i], v.light, field_of(face, SF::colour(from[i])));
                    newly_lit = true;
                }
            }
        }
        // Reached by a shadow face whose corners were all lit by earlier faces, or that did not
        // light any here. It is filed through one point: the facing quad's centre, or the vertex
        // in the first slot.
        if (!newly_lit && (flags & (SF::F_CASTER | SF::F_RECEIVER)) && !stored_only) {
            const Addr va = st.vertices + idx[0] * ShapeVertex::kSize;
            g3_record_shadow_receiver(k, rec, st.own_receiver ? st.receiver_at : light_point(va, g3_read_vertex(mem, va)));
        }
        if (depth >= st.texture_distance) rf &= static_cast<std::uint8_t>(~RenderFlags::TEXTURED);
        if (depth <= st.half_res_distance) rf |= RenderFlags::HALF_RES;
        if (((flags & SF::F_PERSPECTIVE_1) && depth <= st.perspective_1) ||
            ((flags & SF::F_PERSPECTIVE_2) && depth <= st.perspective_2) || depth <= st.perspective)
            rf |= RenderFlags::PERSPECTIVE;
    }
    set_field(r, FaceRecord::facdmode, rf);
    // The corners are copied after lighting, so the record keeps this face's coordinates and
    // colours when the next face rewrites the shared vertices.
    for (int i = 0; i < 4; ++i)
        std::memmove(r.part<SV::kSize>(FaceRecord::corner(i)).data, cr[i].data, SV::kSize);
    if (face_lit) {
        // Lit with the face's normal in the record alone: a smooth face that
        // shares the corner keeps the vertex's own light.
        const std::uint32_t face_normal = mem.u32(f + SF::material.off);
        // Only the first three slots of a triangle are lit. The copy below then fills slot 3 from
        // the slot that holds corner 2: with the order 2, 0, 1 that is slot 0.
        for (int i = 0; i < corners; ++i) {
            const Addr va = st.vertices + idx[i] * ShapeVertex::kSize;
            g3_light_vertex(k, light_point(va, g3_read_vertex(mem, va)), rec + FaceRecord::corner(i), face_normal,
                            field_of(face, SF::colour(from[i])));
        }
        // Slot 3 holds corner 2 again, wherever the order put it.
        const int two = static_cast<int>(std::find(from.begin(), from.begin() + 3, 2) - from.begin());
        if (!quad) mem.copy(rec + FaceRecord::corner(3), rec + FaceRecord::corner(two), SV::kSize);
    }
    if (policy.raster_order && (flags & SF::F_FACE_LIT) && (mflags & SM::MF_ENVIRONMENT)) {
        // The low byte is the single shade that lighting has just left and must survive; the upper
        // three bytes get the face's normal in place of whatever lighting wrote there.
        const std::uint32_t face_normal = mem.u32(f + SF::material.off) & 0xFFFFFF00u;
        for (int i = 0; i < 4; ++i) {
            const Addr at = rec + FaceRecord::corner(i) + SV::kLight;
            mem.put32(at, (mem.u32(at) & 0xFFu) | face_normal);
        }
    }
    // Comes last and works on the record alone. Applied to the shared vertices instead, scroll and
    // waves would build up with every face that uses them.
    material_effects(k, rec, f, mat, flags, normals, idx);
    return true;
}

// --- facing quads and billboards ---

void g3_draw_facing_quad(Kernel& k, Addr f) { g3_draw_facing_quad_with(k, f, kG3Accelerated); }

void g3_draw_facing_quad_with(Kernel& k, Addr f, const G3FacePolicy& policy) {
    // Builds a quad that keeps facing the viewer. The centre is moved to camera space, becomes the
    // origin of the VIEW_FACING transform, and the corners are transformed relative to it into
    // work vertices. They are lit here and submitted as the face's own corners, so the model's
    // projected array and bitmaps are not touched.
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    std::uint32_t flags = mem.get(f, SF::flags);
    if (mem.get(material_of(mem, st.materials, f), SM::flags) & SM::MF_FACING_FACE_LIT) {
        flags |= SF::F_FACE_LIT;
        // The flag is written back to the face because submission reads the flags from memory
        // again.
        mem.set(f, SF::flags, flags);
    }
    // Only a corner at depth 1 or nearer asks for clipping, and since anything but ACCEPTED drops
    // the quad below, a facing quad is never cut at the near plane.
    st.transform_near = 1;
    std::array<Addr, 4> va{};
    std::array<G3VertexIn, 4> p{};
    for (int i = 0; i < 4; ++i) {
        va[i] = st.vertices + std::uint32_t{mem.get(f, SF::index(i))} * ShapeVertex::kSize;
        p[i] = g3_read_vertex(mem, va[i]);
    }
    G3VertexIn centre;
    // Corners 0 and 1 span the width: x values of -8 and 24 give a centre of 8, and at scale 0x100
    // the corners become -16 and 16 around it. y and, unless the model is M_FLAT_FACING, z come
    // from corner 0.
    centre.x = (p[0].x + p[1].x) >> 1;
    centre.y = p[0].y;
    centre.z = (st.model_flags & ShapeItem::M_FLAT_FACING) ? (p[0].z + p[2].z) >> 1 : p[0].z;
    const Addr work = st.scratch + FaceState::kWorkVertices;
    g3_transform_vertex_view(k, centre, work, st.view[VIEW_OBJECT]);
    // Read out before the corner loop, which reuses this first work vertex for corner 0.
    const std::int32_t cx = mem.get(work, SV::cam_x) >> 15, cz = mem.get(work, SV::cam_z) >> 15;
    const std::int32_t cd = mem.get(work, SV::cam_depth) >> 15;
    // The camera depth already contains the object view's offset, and depth_15 adds the facing
    // view's offset when the corners are transformed. Leaving it in would count an offset twice.
    const std::int32_t cdepth = cd - st.view[VIEW_OBJECT].depth_offset;
    ViewTransform& ft = st.view[VIEW_FACING];
    ft.m.t = {mtx_wrap32(std::int64_t{cx} * 64), mtx_wrap32(std::int64_t{cdepth} * 64),
              mtx_wrap32(std::int64_t{cz} * 64)};
    // A screen-aligned transform multiplies by the matrix scale itself, so those cases use 0x100,
    // which is 1.0, to avoid scaling twice.
    const std::int32_t s = (ft.m.attr & (MTX_TRANSLATE_ONLY | MTX_SCREEN_ALIGNED)) ? 0x100 : ft.m.scale;
    const std::uint8_t lit_flags =
        ShapeVertex::V_CAMERA_SPACE | ((flags & SF::F_FACE_LIT) ? ShapeVertex::V_POINT_LIT : 0);
    st.light_face_flags = flags;
    // The corners go to work vertices of their own; their shadow lights wait
    // for the quad's record.
    st.record = 0;
    st.pending_shadow_lights = 0;
    for (int i = 0; i < 4; ++i) {
        G3VertexIn rel = p[i];
        rel.x = ((p[i].x * s) >> 8) - centre.x;
        rel.y = p[i].y - centre.y;
        rel.z = ((p[i].z * s) >> 8) - centre.z;
        const Addr sv = work + static_cast<Addr>(i) * SV::kSize;
        st.own_corners[static_cast<std::size_t>(i)] = sv;
        if (g3_transform_vertex(k, rel, sv, ft) != G3Vertex::ACCEPTED) return;
        // All four corners are lit at the quad's centre in camera space, so light falls evenly
        // however large the quad is; only their stored light and corner colours differ.
        const G3LightPoint at{cx, cdepth, cz, static_cast<std::uint8_t>(p[i].flags | lit_flags), va[i]};
        g3_light_vertex(k, at, sv, p[i].light, mem.get(f, SF::colour(i)));
    }
    // The corners already carry their colours, so F_UNLIT keeps submission from lighting them
    // again through the shared vertices.
    mem.set(f, SF::flags, flags | SF::F_UNLIT);
    st.facing = true;
    st.facing_depth = cd;
    st.use_own_corners = true;
    st.own_receiver = true;
    st.receiver_at = {cx, cdepth, cz, ShapeVertex::V_CAMERA_SPACE, 0};
    g3_submit_polygon_with(k, f, st.projected, st.materials, policy);
    // These switches change how submission finds corners, sort depth and shadow receiver. Left on,
    // they would make the next ordinary face use this quad's corners.
    st.facing = false;
    st.use_own_corners = false;
    st.own_receiver = false;
}

void g3_draw_billboard(Kernel& k, Addr o, Addr screen) { g3_draw_billboard_with(k, o, screen, kG3Accelerated); }

void g3_draw_billboard_with(Kernel& k, Addr o, Addr screen, const G3FacePolicy& policy) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    // Draws an object as a flat picture at a single depth, without a ShapeFace. It projects four
    // corners, lights one point for all of them, fills a record in a local buffer and files it by
    // depth.
    const std::uint32_t own = mem.get(o, Obj::translucency);
    if (own >= 0xFE) return;
    ViewTransform& ft = st.view[VIEW_FACING];
    mtx_obj_to_obj(mem, *k.mtx, o, screen, ft.m);
    const std::int32_t tx = ft.m.t[0] >> 6, d = ft.m.t[1] >> 6, tz = ft.m.t[2] >> 6;
    if (d > st.screen_far || d < st.screen_near) return;

    const Addr img = g3_object_item(mem, o, ImageItem::kPixels);
    if (img == 0) return;
    const std::int32_t width = mem.get(img, ImageItem::width), height = mem.get(img, ImageItem::height);
    const std::int64_t s = mem.get(o, Obj::scale);
    const auto scaled = [s](std::int32_t n) { return mtx_wrap32((n * s) >> 8); };
    // One less than the size, so the corners fall on the first and last texels: 64 pixels wide at
    // scale 0x100 spans 63 units.
    const std::int32_t w = scaled(width - 1), h = scaled(height - 1);
    // Stored on the object before the screen tests, so it is updated even when the picture lies
    // outside the window. A 64 x 32 image at scale 0x100 gives (63 + 31) >> 1 = 47.
    mem.set(o, Obj::radius, static_cast<std::uint16_t>((w + h) >> 1));
    // Shifts the picture so that its hot spot lands on the object's origin. Corners run top left,
    // top right, bottom right, bottom left; the window test below relies on corners 0 and 2 being
    // opposite.
    const std::int32_t hx = -scaled(mem.get(img, ImageItem::hot_x)), hy = scaled(mem.get(img, ImageItem::hot_y));
    const std::array<std::int32_t, 4> px{tx + hx, tx + hx + w, tx + hx + w, tx + hx};
    const std::array<std::int32_t, 4> pz{tz + hy, tz + hy, tz + hy - h, tz + hy - h};
    std::array<std::int32_t, 4> sx{}, sy{};
    for (int i = 0; i < 4; ++i)
        if (!g3_project_point(st, px[i], d, pz[i], sx[i], sy[i])) return;
    if (sx[0] > st.win_x2 || sy[0] > st.win_y2 || sx[2] < st.win_x1 || sy[2] < st.win_y1) return;

    const std::uint32_t trans = own + mem.get(img, ImageItem::translucency);
    // A sum past 255 skips the billboard, where a face would be capped at 255 and still filed.
    if (trans > 255) return;
    const std::uint16_t bflags = mem.get(o, Obj::billboard_flags);
    // A 64 x 32 image gives u 0, 63, 63, 0 and v 0, 0, 31, 31. Bits 0x01 and 0x02 mirror it, and
    // 0x40 exchanges the axes after the mirroring.
    std::int32_t ul = 0, ur = width - 1, vt = 0, vb = height - 1;
    if (bflags & 0x01) std::swap(ul, ur);
    if (bflags & 0x02) std::swap(vt, vb);
    std::array<std::int32_t, 4> u{ul, ur, ur, ul}, v{vt, vt, vb, vb};
    if (bflags & 0x40) std::swap(u, v);

    // One shade carries no colour: the default is the constant-colour shade.
    std::uint32_t light = policy.one_shade ? LightState::kDefaultShade : 0x00FFFFFF;
    if (!(bflags & 0x10)) {
        // Lit as in lighting mode 0; the objects after it keep the screen's mode.
        const std::uint8_t mode = st.lighting;
        const bool constant = st.constant_colour;
        // The lights are gathered for this object, with 0x08 leaving out point lights and 0x04
        // directional ones. The mode and the constant-colour switch were saved above and must be
        // put back, since later models read them from the same state.
        g3_gather_lights(k, o, ((bflags & 0x08) ? ShapeItem::M_NO_POINT : 0) | ((bflags & 0x04) ? ShapeItem::M_NO_DIRECTIONAL : 0));
        st.lighting = 0;
        st.constant_colour = false;
        st.light_face_flags = 0;
        // A billboard never joins the shadow lists, nor does the last face.
        st.record = 0;
        const Addr work = st.scratch + FaceState::kWorkVertices;
        const std::uint32_t stored = mem.get(o, Obj::billboard_colour);
        mem.put32(work + SV::kLight, stored);
        mem.set(work, SV::depth, d);
        if (policy.one_shade) {
            // Lit where the billboard stands, so that it is fogged at its depth.
            mem.set(work, SV::cam_x, static_cast<std::int32_t>(static_cast<std::uint32_t>(tx) << 15));
            mem.set(work, SV::cam_depth, static_cast<std::int32_t>(static_cast<std::uint32_t>(d) << 15));
            mem.set(work, SV::cam_z, static_cast<std::int32_t>(static_cast<std::uint32_t>(tz) << 15));
        }
        g3_light_vertex(k, {0, 0, 0, ShapeVertex::V_POINT_LIT, 0}, work, stored, 0);
        // One lit vertex serves the whole picture; its colour word goes to all four corners. With
        // a single shade only the first byte has meaning.
        light = policy.one_shade ? mem.get(work, SV::red) : mem.u32(work + SV::kLight);
        st.lighting = mode;
        st.constant_colour = constant;
    }
    std::uint8_t rf = mem.get(img, ImageItem::kind) == ImageItem::KIND_8BIT ? RenderFlags::TEXTURED : 0;
    if (trans != 0) rf |= RenderFlags::TRANSLUCENT;

    // Built aside and copied only once the pool has given a record, so that
    // a full pool is never written past. The box is filled like a face's;
    // there is no ShapeFace.
    std::array<std::uint8_t, FaceRecord::kSize> rec{};
    // Writes the value low byte first, matching the layout that the 32-bit accessors read back.
    // Fields not put here stay 0, among them the face link.
    const auto put = [&rec](std::int32_t off, std::uint32_t val, int n) {
        for (int i = 0; i < n; ++i) rec[off + i] = static_cast<std::uint8_t>(val >> (8 * i));
    };
    for (int i = 0; i < 4; ++i) {
        const std::int32_t at = FaceRecord::corner(i);
        put(at + SV::x.off, static_cast<std::uint32_t>(sx[i]), 4);
        put(at + SV::u.off, static_cast<std::uint32_t>(u[i]), 1);
        put(at + SV::v.off, static_cast<std::uint32_t>(v[i]), 1);
        put(at + SV::kLight, light, 4);
        put(at + SV::depth.off, static_cast<std::uint32_t>(d), 4);
        put(at + SV::y.off, static_cast<std::uint32_t>(sy[i]), 4);
    }
    put(FaceRecord::facflag.off, SF::F_QUAD, 4);
    put(FaceRecord::depth.off, static_cast<std::uint32_t>(d), 2);
    put(FaceRecord::translucency.off, trans, 1);
    put(FaceRecord::facdmode.off, rf, 1);
    put(FaceRecord::obj.off, o, 4);
    // There is no model to supply a material, so the record names the one in the scratch block and
    // factex still holds a usable address.
    put(FaceRecord::factex.off, st.scratch + FaceState::kZeroMaterial, 4);
    put(FaceRecord::facbmp.off, img, 4);
    const auto [x_lo, x_hi] = std::minmax_element(sx.begin(), sx.end());
    const auto [y_lo, y_hi] = std::minmax_element(sy.begin(), sy.end());
    put(FaceRecord::x_min.off, static_cast<std::uint16_t>(clamp16(*x_lo)), 2);
    put(FaceRecord::y_min.off, static_cast<std::uint16_t>(clamp16(*y_lo)), 2);
    put(FaceRecord::x_max.off, static_cast<std::uint16_t>(clamp16(*x_hi)), 2);
    put(FaceRecord::y_max.off, static_cast<std::uint16_t>(clamp16(*y_hi)), 2);
    const Addr r = g3_alloc_polygon(mem, st, d);
    if (!r) return;
    // The copy starts after the next field. g3_alloc_polygon has just linked the record there, and
    // writing the buffer's 0 over it would cut off the other polygons in the bucket.
    mem.write(r + FaceRecord::face.off, std::span<const std::uint8_t>(rec).subspan(FaceRecord::face.off));
}

}  // namespace orvane
