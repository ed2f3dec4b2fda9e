// The near-plane clipper: a face with a corner not beyond the near distance
// is taken apart into camera-space work vertices, cut where its edges cross
// the plane and handed on as a triangle or a quad of its own.
#include <algorithm>
#include <utility>

#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

namespace SV = ScreenVertex;
namespace SF = ShapeFace;

struct Corner {
    std::uint32_t index = 0;
    std::uint8_t u = 0, v = 0;
    std::uint16_t colour = 0;
};

Corner corner_of(const Memory& mem, Addr f, int i) {
    return {mem.get(f, SF::index(i)), mem.get(f, SF::u(i)), mem.get(f, SF::v(i)), mem.get(f, SF::colour(i))};
}

Addr work_vertex(const FaceState& st, int i) { return st.scratch + FaceState::kWorkVertices + i * SV::kSize; }

std::int32_t clamp_screen(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -SV::kScreenClamp, SV::kScreenClamp));
}

// Screen x and y of a work vertex from its camera position. A depth of 0 or
// below (only with a near distance below 1) divides by 1 instead.
void project_clip_vertex(Memory& mem, const ViewTransform& vt, Addr r) {
    const std::int64_t d15 = std::max<std::int32_t>(mem.get(r, SV::cam_depth), 1);
    mem.set(r, SV::x, clamp_screen(std::int64_t{mem.get(r, SV::cam_x)} * vt.focal_x16 / d15 + vt.centre_x16));
    mem.set(r, SV::y, clamp_screen(-(std::int64_t{mem.get(r, SV::cam_z)} * vt.focal_y16 / d15) + vt.centre_y16));
}

}  // namespace

// The ratio is 16.16 and every product is taken in 64 bits: the 17.15
// differences pass 32 bits.
void g3_clip_near_vertex(Memory& mem, const ViewTransform& vt, std::int32_t n, Addr p, Addr q, Addr r,
                         const G3FacePolicy& policy) {
    const std::int64_t pd = mem.get(p, SV::cam_depth), qd = mem.get(q, SV::cam_depth);
    std::int64_t div = (qd - pd) >> 15;
    if (div == 0) div = 1;
    const std::int64_t k = ((std::int64_t{n} - (pd >> 15)) << 16) / div;
    const auto lerp32 = [&](Field<std::int32_t> f) {
        const std::int64_t a = mem.get(p, f), b = mem.get(q, f);
        return mtx_wrap32(a + (((b - a) * k) >> 16));
    };
    const auto lerp8 = [&](std::int32_t off) {
        const std::int64_t a = mem.u8(p + off), b = mem.u8(q + off);
        return static_cast<std::uint8_t>(static_cast<std::uint64_t>(a + (((b - a) * k) >> 16)));
    };
    const std::int32_t x15 = lerp32(SV::cam_x), z15 = lerp32(SV::cam_z);
    const std::uint8_t u = lerp8(SV::u.off), v = lerp8(SV::v.off);
    // One shade byte, or three colours and the spare byte of p.
    const std::uint8_t red = lerp8(SV::red.off);
    const std::uint8_t green = policy.whole_quads ? mem.get(p, SV::green) : lerp8(SV::green.off);
    const std::uint8_t blue = policy.whole_quads ? mem.get(p, SV::blue) : lerp8(SV::blue.off);
    const std::uint8_t spare = mem.get(p, SV::spare);
    mem.set(r, SV::depth, n);
    mem.set(r, SV::cam_depth, static_cast<std::int32_t>(static_cast<std::uint32_t>(n) << 15));
    mem.set(r, SV::cam_x, x15);
    mem.set(r, SV::cam_z, z15);
    mem.set(r, SV::u, u);
    mem.set(r, SV::v, v);
    mem.set(r, SV::red, red);
    mem.set(r, SV::green, green);
    mem.set(r, SV::blue, blue);
    mem.set(r, SV::spare, spare);
    project_clip_vertex(mem, vt, r);
}

namespace {

// Hands a piece to the submission: its corners are work vertices, and
// vertex index 0 names the face's first vertex.
void emit(Kernel& k, Addr wf, std::initializer_list<int> corners, std::uint32_t first_vertex,
          const G3FacePolicy& policy) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    // A receiver is recorded at the vertex its own first corner stands for.
    const Addr at = st.clip_vertex[static_cast<std::size_t>(*corners.begin())];
    const G3VertexIn atv = g3_read_vertex(mem, at);
    st.receiver_at = {atv.x, atv.y, atv.z, atv.flags, at};
    st.own_receiver = true;
    int i = 0;
    for (const int c : corners) {
        mem.set(wf, SF::index(i), static_cast<std::uint16_t>(c));
        mem.set(wf, SF::u(i), mem.get(work_vertex(st, c), SV::u));
        mem.set(wf, SF::v(i), mem.get(work_vertex(st, c), SV::v));
        ++i;
    }
    const Addr vertices = st.vertices;
    const std::uint32_t count = st.vertex_count;
    st.vertices += first_vertex * ShapeVertex::kSize;
    st.vertex_count -= first_vertex;
    st.clipped = true;
    g3_submit_polygon_with(k, wf, work_vertex(st, 0), st.materials, policy);
    st.clipped = false;
    st.own_receiver = false;
    st.vertices = vertices;
    st.vertex_count = count;
}

// The clipper's pieces: work faces for a triangle and a quad, and the
// face's corners as work vertices 0 to 3, transformed, given their
// texture coordinates and lit.
struct Pieces {
    Addr tri = 0, quad = 0;
};

Pieces prepare(Kernel& k, Addr f, const Corner* corners, int count) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const ViewTransform& vt = st.view[VIEW_OBJECT];
    const std::uint32_t flags = mem.get(f, SF::flags);
    const Pieces p{st.scratch + FaceState::kWorkFaces, st.scratch + FaceState::kWorkFaces + SF::kSize};
    for (const Addr wf : {p.tri, p.quad}) {
        mem.put32(wf + SF::material.off, mem.u32(f + SF::material.off));  // material and normal
        mem.set(wf, SF::flags, (flags & ~SF::F_QUAD) | SF::F_UNLIT | (wf == p.quad ? SF::F_QUAD : 0));
    }
    // Lit as corners of no face: in lighting mode 2 only the constant colour
    // reaches them; otherwise they keep the vertex's own bytes.
    st.light_face_flags = 0;
    // The piece has no record yet: the shadow lights its corners reach wait
    // for it.
    st.record = 0;
    st.pending_shadow_lights = 0;
    const std::uint32_t face_normal = mem.u32(f + SF::material.off);
    for (int i = 0; i < count; ++i) {
        const Addr va = st.vertices + corners[i].index * ShapeVertex::kSize;
        st.clip_vertex[static_cast<std::size_t>(i)] = va;
        const G3VertexIn v = g3_read_vertex(mem, va);
        const Addr w = work_vertex(st, i);
        g3_transform_vertex_view(k, v, w, vt);
        mem.set(w, SV::u, corners[i].u);
        mem.set(w, SV::v, corners[i].v);
        const std::uint32_t normal = (flags & SF::F_FACE_LIT) ? face_normal : v.light;
        st.clip_normals[static_cast<std::size_t>(i)] = v.light;
        mem.put32(w + SV::kLight, v.light);
        const std::int32_t depth = mem.get(w, SV::depth);
        mem.set(w, SV::depth, std::max(depth, 0));
        g3_light_vertex(k, {v.x, v.y, v.z, v.flags, va}, w, normal, corners[i].colour);
        mem.set(w, SV::depth, depth);
    }
    return p;
}

struct Clip {
    Kernel& k;
    FaceState& st;
    const ViewTransform& vt;
    const G3FacePolicy& policy;
    std::int32_t n;

    bool beyond(int i) const { return (k.mem.get(work_vertex(st, i), SV::cam_depth) >> 15) > n; }
    void project(int i) const { project_clip_vertex(k.mem, vt, work_vertex(st, i)); }
    // r = the point of edge p-q on the plane, standing for p's vertex.
    void cut(int p, int q, int r) const {
        g3_clip_near_vertex(k.mem, vt, n, work_vertex(st, p), work_vertex(st, q), work_vertex(st, r), policy);
        st.clip_normals[static_cast<std::size_t>(r)] = st.clip_normals[static_cast<std::size_t>(p)];
        st.clip_vertex[static_cast<std::size_t>(r)] = st.clip_vertex[static_cast<std::size_t>(p)];
    }
};

void clip_triangle(Kernel& k, const Clip& c, const Pieces& w, std::uint32_t first_vertex) {
    int a = 0, b = 1, d = 2;
    for (int turn = 0; turn < 3 && !c.beyond(a); ++turn) {
        const int t = a;
        a = b;
        b = d;
        d = t;
    }
    if (!c.beyond(a)) return;
    const bool bb = c.beyond(b), db = c.beyond(d);
    if (bb && db) {
        // The software build draws nothing it was asked to clip but need not.
        if (c.policy.whole_quads) return;
        c.project(a);
        c.project(b);
        c.project(d);
        emit(k, w.tri, {a, b, d}, first_vertex, c.policy);
    } else if (!bb && !db) {
        c.cut(a, b, b);
        c.cut(a, d, d);
        c.project(a);
        emit(k, w.tri, {a, b, d}, first_vertex, c.policy);
    } else {
        if (!bb) std::swap(b, d);  // a and d beyond: the same case with b and d exchanged
        c.cut(d, b, 4);
        c.project(b);
        c.cut(d, a, d);
        c.project(a);
        emit(k, w.quad, {b, a, d, 4}, first_vertex, c.policy);
    }
}

// A quad whole: its order turned backward until the run of corners beyond
// the plane starts at a.
void clip_quad(Kernel& k, const Clip& c, const Pieces& w, std::uint32_t first_vertex) {
    std::array<int, 4> q{0, 1, 2, 3};  // a, b, c, d
    const auto back = [&q] { q = {q[3], q[0], q[1], q[2]}; };
    for (int turn = 0; turn < 3 && !c.beyond(q[0]); ++turn) back();
    if (!c.beyond(q[0])) return;
    for (int turn = 0; turn < 3 && c.beyond(q[3]); ++turn) back();
    if (c.beyond(q[3])) return;  // all four beyond: nothing was to be clipped
    const auto [a, b, cc, d] = q;
    if (!c.beyond(b)) {
        c.cut(a, b, b);
        c.cut(a, d, d);
        c.project(a);
        emit(k, w.tri, {a, b, d}, first_vertex, c.policy);
    } else if (!c.beyond(cc)) {
        c.cut(b, cc, cc);
        c.cut(a, d, d);
        c.project(a);
        c.project(b);
        emit(k, w.quad, {a, b, cc, d}, first_vertex, c.policy);
    } else {
        c.cut(a, d, 4);
        c.cut(cc, d, d);
        c.project(a);
        c.project(b);
        c.project(cc);
        // Both pieces are the one face whose corners were lit: each is filed
        // with every shadow light they reached, whether or not the first
        // piece took a record.
        const std::uint32_t lights = c.st.pending_shadow_lights;
        emit(k, w.tri, {cc, 4, d}, first_vertex, c.policy);
        c.st.pending_shadow_lights = lights;
        emit(k, w.quad, {a, b, cc, 4}, first_vertex, c.policy);
    }
}

}  // namespace

void g3_clip_face_near(Kernel& k, Addr f, const G3FacePolicy& policy) {
    const Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const Clip c{k, st, st.view[VIEW_OBJECT], policy, st.screen_near};
    const bool quad = mem.get(f, SF::flags) & SF::F_QUAD;
    const Corner c0 = corner_of(mem, f, 0), c1 = corner_of(mem, f, 1), c2 = corner_of(mem, f, 2);
    if (policy.whole_quads) {
        const Corner all[4] = {c0, c1, c2, quad ? corner_of(mem, f, 3) : c2};
        const Pieces w = prepare(k, f, all, quad ? 4 : 3);
        return quad ? clip_quad(k, c, w, c0.index) : clip_triangle(k, c, w, c0.index);
    }
    const Corner first[3] = {c0, c1, c2};
    clip_triangle(k, c, prepare(k, f, first, 3), c0.index);
    if (!quad) return;
    const Corner second[3] = {c0, corner_of(mem, f, 3), c2};
    clip_triangle(k, c, prepare(k, f, second, 3), c0.index);
}

void g3_split_quad(Kernel& k, Addr f) { g3_clip_face_near(k, f, kG3Accelerated); }

}  // namespace orvane
