// Collision geometry. Model-space arithmetic is in whole units with 12-bit
// fractions. Products that a long step or a far probe can push past 32 bits
// are taken wide, so that no divisor wraps to 0 and no sign flips; the
// sphere tests still count a square past 32 bits as far, as the data was
// made for. Every index a face names is checked against its array first.
#include "engine/coll.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/frame_setup.h"
#include "engine/image_item.h"
#include "engine/matrix_state.h"
#include "engine/rooms.h"
#include "engine/shape_item.h"
#include "kernel/obj.h"

namespace orvane {

namespace {

namespace SF = ShapeFace;
namespace SM = ShapeMaterial;
namespace SV = ShapeVertex;
namespace RR = RoomRecord;
namespace PE = PortalEntry;

using Wide = __int128;

// The face test's small steps are written as lambdas; they are inlined all
// the same.
#define COLL_INLINE __attribute__((always_inline))

// A wide result back to 64 bits, far enough inside the range that sums of a
// few such values cannot overflow.
ORVANE_INLINE std::int64_t narrow(Wide v) {
    constexpr Wide lim = Wide{1} << 60;
    return static_cast<std::int64_t>(std::clamp(v, -lim, lim));
}

// Truncating division, in 64 bits whenever both sides fit: the wide
// division is many times slower, and the data rarely needs it.
ORVANE_INLINE Wide wdiv(Wide a, Wide b) {
    constexpr Wide lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    if (a > lo && a <= hi && b > lo && b <= hi) return static_cast<std::int64_t>(a) / static_cast<std::int64_t>(b);
    return a / b;
}

ORVANE_INLINE Wide dot(const CollVec& a, const CollVec& b) {
    return Wide{a[0]} * b[0] + Wide{a[1]} * b[1] + Wide{a[2]} * b[2];
}
ORVANE_INLINE CollVec add(const CollVec& a, const CollVec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
ORVANE_INLINE CollVec sub(const CollVec& a, const CollVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// v x t >> shift per axis, an arithmetic shift of the wide product.
ORVANE_INLINE CollVec scale_shift(const CollVec& v, std::int64_t t, int shift) {
    return {narrow((Wide{v[0]} * t) >> shift), narrow((Wide{v[1]} * t) >> shift), narrow((Wide{v[2]} * t) >> shift)};
}
// v x t / div per axis, truncated.
CollVec scale_div(const CollVec& v, std::int64_t t, std::int64_t div) {
    return {narrow(wdiv(Wide{v[0]} * t, div)), narrow(wdiv(Wide{v[1]} * t, div)), narrow(wdiv(Wide{v[2]} * t, div))};
}
ORVANE_INLINE std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }
// |v| > lim as one unsigned compare, for lim >= 0 and |v| + lim below 2^63
// (every use here stays below 2^62).
ORVANE_INLINE bool beyond_abs(std::int64_t v, std::int64_t lim) {
    return static_cast<std::uint64_t>(v + lim) > static_cast<std::uint64_t>(2 * lim);
}
ORVANE_INLINE bool box_apart(const CollVec& a, const CollVec& b, std::int64_t reach) {
    return beyond_abs(a[0] - b[0], reach) || beyond_abs(a[1] - b[1], reach) || beyond_abs(a[2] - b[2], reach);
}

CollVec vec(const MtxPoint& p) { return {p[0], p[1], p[2]}; }
MtxPoint point(const CollVec& v) { return {mtx_wrap32(v[0]), mtx_wrap32(v[1]), mtx_wrap32(v[2])}; }
CollVec units(const MtxPoint& raw) { return {raw[0] / 64, raw[1] / 64, raw[2] / 64}; }
MtxPoint raw(const CollVec& v) { return point({v[0] * 64, v[1] * 64, v[2] * 64}); }

// The squared distance of two points in whole units, or -1 when a square or
// the sum passes 32 bits: such a distance counts as far.
std::int64_t square_32(const CollVec& a, const CollVec& b) {
    std::uint64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        const Wide d = Wide{a[i]} - b[i];
        const Wide d2 = d * d;
        if (d2 > 0xFFFFFFFF) return -1;
        sum += static_cast<std::uint64_t>(d2);
    }
    return sum > 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(sum);
}
bool within_32(const CollVec& a, const CollVec& b, std::uint32_t rsum) {
    const std::int64_t d2 = square_32(a, b);
    return d2 >= 0 && static_cast<std::uint64_t>(d2) < std::uint64_t{rsum} * rsum;
}

// An object's sphere centre in world space (26.6).
MtxPoint world_centre(Memory& mem, MatrixCache& mc, Addr obj) {
    const MtxPoint c{std::int32_t{mem.get(obj, Obj::centre_x)} * 64, std::int32_t{mem.get(obj, Obj::centre_y)} * 64,
                     std::int32_t{mem.get(obj, Obj::centre_z)} * 64};
    Matrix m;
    mtx_obj_to_obj(mem, mc, obj, 0, m);
    return mtx_transform_point(m, c);
}

std::int64_t isqrt64(std::uint64_t x) {
    if (x <= 0xFFFFFFFFu) return mtx_isqrt(static_cast<std::uint32_t>(x));
    auto g = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
    while (g * g > x) --g;
    while ((g + 1) * (g + 1) <= x) ++g;
    return static_cast<std::int64_t>(g);
}

// The model's faces and vertices are read through host pointers to their
// arrays, which were checked to lie in memory whole before the test; an
// index is checked against its count before it is followed.
const std::uint8_t* face_bytes(const CollWork& w, Addr face) { return w.face_bytes + (face - w.arrays.faces); }
std::uint32_t face_flags(const std::uint8_t* f) { return le32(f + SF::flags.off); }
std::int64_t face_normal(const std::uint8_t* f, int axis) { return static_cast<std::int8_t>(f[SF::nx.off + axis]); }
std::uint32_t face_index(const std::uint8_t* f, int i) { return le16(f + SF::index(i).off); }

ORVANE_INLINE CollVec vertex(const CollWork& w, std::uint32_t i) {
    const std::uint8_t* v = w.vertex_bytes + i * SV::kSize;
    return {static_cast<std::int16_t>(le16(v + SV::x.off)), static_cast<std::int16_t>(le16(v + SV::y.off)),
            static_cast<std::int16_t>(le16(v + SV::z.off))};
}
ORVANE_INLINE CollVec corner(const CollWork& w, const std::uint8_t* f, int i) { return vertex(w, face_index(f, i)); }

// The class test and report of a face's material: false when it is not
// solid or its class misses the mask.
bool material_info(const Memory& mem, const CollState& s, std::uint32_t material, std::uint32_t& info) {
    const Addr mat = s.w.arrays.materials + material * SM::kSize;
    info = 0;
    if (mem.get(mat, SM::translucency) == 0xFF) return false;
    const Addr image = SM::texture_of(mem, mat);
    const std::int32_t tex = mem.get(mat, SM::texture);
    if (tex == 0 || tex == SM::kTint) return true;
    const auto decides = [&](std::uint32_t words) {
        const auto klass = static_cast<std::uint16_t>(words >> 16);
        if (klass != 0 && (klass & s.p.class_mask) == 0) return false;
        info = words;
        return true;
    };
    if (!decides(mem.get(mat, SM::collision_words))) return false;
    if (info != 0 || !mem.mapped(image, ImageItem::kPixels)) return true;
    return decides(mem.get(image, ImageItem::report_words));
}

// What a sphere object reports: its own report and class words.
std::uint32_t object_info(const Memory& mem, Addr obj) {
    return static_cast<std::uint16_t>(mem.get(obj, Obj::report)) | std::uint32_t{mem.get(obj, Obj::klass)} << 16;
}

}  // namespace

void coll_set_back(CollParams& p, const MtxPoint& back) {
    p.back = back;
    const CollVec b = units(back);
    p.l2 = static_cast<std::uint64_t>(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    p.l = static_cast<std::uint32_t>(isqrt64(p.l2));
}

CollObjectSphere coll_object_sphere(Memory& mem, MatrixCache& mc, const CollParams& p, Addr probe) {
    CollObjectSphere out;
    out.centre = world_centre(mem, mc, probe);
    out.start = units(out.centre);
    if (p.back != MtxPoint{}) out.start = units(point(add(vec(out.centre), vec(p.back))));
    return out;
}

// --- sphere against sphere ---

bool coll_test_objects(Memory& mem, MatrixCache& mc, CollState& s, Addr probe, Addr target) {
    const CollParams& p = s.p;
    const CollObjectSphere ps = coll_object_sphere(mem, mc, p, probe);
    CollVec c = units(ps.centre);
    const CollVec t = units(world_centre(mem, mc, target));
    const auto rsum = static_cast<std::uint16_t>(mem.get(probe, Obj::radius) + mem.get(target, Obj::radius));
    CollContact& out = s.hit;
    if (p.detail == 0) {
        if (!within_32(t, c, rsum)) return false;
        const CollVec away = sub(c, t), toward = sub(t, c);
        out.contact = raw(c);
        out.surface = raw(t);
        out.elevation = mtx_vector_angles(mtx_wrap32(away[0]), mtx_wrap32(away[1]), mtx_wrap32(away[2])).heading;
        const MtxVectorAngles n = mtx_vector_angles(mtx_wrap32(toward[0]), mtx_wrap32(toward[1]), mtx_wrap32(toward[2]));
        out.normal_a = n.heading;
        out.normal_b = n.elevation;
        out.distance = rsum;
        out.info = object_info(mem, target);
        return true;
    }
    const CollVec m = units(p.back);
    CollVec d{};
    if ((p.detail & COLL_LOOK_AHEAD) && p.l != 0) {
        const std::int64_t f = std::int64_t{mem.get(probe, Obj::radius)} * 4096 / p.l + 1;
        d = scale_div(m, f, 4096);
        c = sub(c, d);
    }
    CollVec contact{};
    bool hit = false;
    if (!(p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC | COLL_NO_FAR_END)) && within_32(t, add(c, m), rsum)) {
        contact = ps.start;
        hit = true;
    }
    if (!hit && p.l != 0) {
        const Wide along = dot(sub(t, c), m);
        if (along >= 0 && along < Wide{static_cast<std::int64_t>(p.l2)}) {
            const std::int64_t f = narrow(wdiv(along * 4096, static_cast<std::int64_t>(p.l2)));
            const CollVec q = add(c, scale_div(m, f, 4096));
            if (within_32(t, q, rsum)) {
                contact = q;
                hit = true;
            }
        }
    }
    if (!hit && !(p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC)) && within_32(t, c, rsum)) {
        contact = c;
        hit = true;
    }
    if (!hit) return false;
    if (p.detail & COLL_LOOK_AHEAD) contact = add(contact, d);
    out.contact = raw(contact);
    out.surface = raw(t);
    const CollVec back = sub(contact, ps.start);
    out.distance = narrow(dot(back, back));
    out.elevation = 0;
    out.info = object_info(mem, target);
    return true;
}

// --- the parts of a face test ---

// The triangle's arithmetic stays in 64 bits: its corners are 16-bit model
// vertices (edges below 2^17) and the centres it is asked about lie within
// 2^28 of them (checked), so no product passes 2^60.
namespace {
constexpr std::int64_t kNear = std::int64_t{1} << 28, kEdge = std::int64_t{1} << 17;
ORVANE_INLINE bool within(const CollVec& a, const CollVec& b, std::int64_t lim) {
    return abs64(a[0] - b[0]) < lim && abs64(a[1] - b[1]) < lim && abs64(a[2] - b[2]) < lim;
}
ORVANE_INLINE std::int64_t dot64(const CollVec& a, const CollVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
ORVANE_INLINE std::int64_t dist2(const CollVec& a, const CollVec& b) {
    const std::int64_t x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}
ORVANE_INLINE CollVec along(const CollVec& e0, const CollVec& e, std::int64_t t) {
    return {e0[0] + ((e[0] * t) >> 12), e0[1] + ((e[1] * t) >> 12), e0[2] + ((e[2] * t) >> 12)};
}

// The kind of contact of triangle (A, B, K) with the plane point P of the
// centre C, and its surface point; the walk to the nearest edge or corner
// reuses the edges from B and C - B. It is given B and the offsets of A, K,
// P and C from B, and keeps no more, so that it runs on registers.
// `Checked` false: the corners are a face's own 16-bit ones and C and P lie
// within 2^27 units of the origin, so no distance check can fail.
struct FromB {
    std::int64_t abx, aby, abz, kbx, kby, kbz, pbx, pby, pbz, cbx, cby, cbz;
};
template <bool Checked>
ORVANE_INLINE int triangle_walk(const CollVec& b, const FromB& o, std::int64_t r2, CollVec& surface) {
    const auto small = [](std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t lim) COLL_INLINE {
        return !Checked || (abs64(x) < lim && abs64(y) < lim && abs64(z) < lim);
    };
    const std::int64_t abx = o.abx, aby = o.aby, abz = o.abz, kbx = o.kbx, kby = o.kby, kbz = o.kbz;
    const std::int64_t pbx = o.pbx, pby = o.pby, pbz = o.pbz;
    // u and v in the plane of the axes the normal leans on least.
    const std::int64_t nz = abx * kby - aby * kbx, ny = abx * kbz - abz * kbx, nx = aby * kbz - abz * kby;
    std::int64_t den = nz, u, v;
    if (abs64(nx) >= std::max(abs64(ny), abs64(nz))) {
        den = nx;
        u = pby * kbz - pbz * kby;
        v = pbz * aby - pby * abz;
    } else if (abs64(ny) >= abs64(nz)) {
        den = ny;
        u = pbx * kbz - pbz * kbx;
        v = pbz * abx - pbx * abz;
    } else {
        u = pbx * kby - pby * kbx;
        v = pby * abx - pbx * aby;
    }
    if (den == 0) return COLL_NONE;
    if (den < 0) {
        den = -den;
        u = -u;
        v = -v;
    }
    if (u >= 0 && v >= 0 && u + v <= den) {
        surface = {b[0] + pbx, b[1] + pby, b[2] + pbz};
        return COLL_FACE;
    }
    const std::int64_t cbx = o.cbx, cby = o.cby, cbz = o.cbz;
    // Edge E0 + e with D = C - E0: the step t, as in coll_edge_nearest.
    const auto step = [&](std::int64_t ex, std::int64_t ey, std::int64_t ez, std::int64_t dx, std::int64_t dy,
                          std::int64_t dz) COLL_INLINE -> std::int64_t {
        if (!small(ex, ey, ez, kEdge) || !small(dx, dy, dz, kNear)) return 0;
        const std::int64_t len2 = ex * ex + ey * ey + ez * ez, num = (dx * ex + dy * ey + dz * ez) * 4096;
        if (len2 == 0 || num < len2) return 0;
        if (num >= len2 * 4096) return 4096;
        return num / len2;
    };
    // The surface point at E0 + e t from B, and its offset from C.
    const auto edge_contact = [&](std::int64_t e0x, std::int64_t e0y, std::int64_t e0z, std::int64_t ex,
                                  std::int64_t ey, std::int64_t ez, std::int64_t t) COLL_INLINE {
        const std::int64_t sx = e0x + ((ex * t) >> 12), sy = e0y + ((ey * t) >> 12), sz = e0z + ((ez * t) >> 12);
        surface = {b[0] + sx, b[1] + sy, b[2] + sz};
        const std::int64_t dx = sx - cbx, dy = sy - cby, dz = sz - cbz;
        return dx * dx + dy * dy + dz * dz <= r2 ? COLL_EDGE : COLL_NONE;
    };
    // The corner at offset q from B, D = C - corner.
    const auto vertex_contact = [&](std::int64_t qx, std::int64_t qy, std::int64_t qz) COLL_INLINE {
        surface = {b[0] + qx, b[1] + qy, b[2] + qz};
        const std::int64_t dx = cbx - qx, dy = cby - qy, dz = cbz - qz;
        return small(dx, dy, dz, kNear) && dx * dx + dy * dy + dz * dz < r2 ? COLL_EDGE : COLL_NONE;
    };
    enum Step { BA, BK, KA };
    Step at = v < 0 ? BA : u < 0 ? BK : KA;
    if (at == BA) {
        const std::int64_t t = step(abx, aby, abz, cbx, cby, cbz);
        if (t > 0 && t < 4096) return edge_contact(0, 0, 0, abx, aby, abz, t);
        if (t >= 4096 || u > den) at = KA;
        else if (u < 0) at = BK;
        else return vertex_contact(0, 0, 0);
    }
    if (at == BK) {
        const std::int64_t t = step(kbx, kby, kbz, cbx, cby, cbz);
        if (t <= 0) return vertex_contact(0, 0, 0);
        if (t < 4096) return edge_contact(0, 0, 0, kbx, kby, kbz, t);
        if (den - u >= v) return vertex_contact(kbx, kby, kbz);
    }
    const std::int64_t akx = abx - kbx, aky = aby - kby, akz = abz - kbz;
    const std::int64_t t = step(akx, aky, akz, cbx - kbx, cby - kby, cbz - kbz);
    if (t <= 0) return vertex_contact(kbx, kby, kbz);
    if (t >= 4096) return vertex_contact(abx, aby, abz);
    return edge_contact(kbx, kby, kbz, akx, aky, akz, t);
}

ORVANE_INLINE FromB from_b(const CollVec& a, const CollVec& b, const CollVec& k, const CollVec& p, const CollVec& c) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], k[0] - b[0], k[1] - b[1], k[2] - b[2],
            p[0] - b[0], p[1] - b[1], p[2] - b[2], c[0] - b[0], c[1] - b[1], c[2] - b[2]};
}

template <bool Checked>
ORVANE_INLINE int triangle_contact(const CollVec& a, const CollVec& b, const CollVec& k, const CollVec& p,
                                   const CollVec& c, std::int64_t r2, CollVec& surface) {
    // A centre that far is beyond any radius of the 16-bit sphere.
    if (Checked && (!within(a, b, kEdge) || !within(k, b, kEdge) || !within(p, b, kNear) || !within(c, b, kNear)))
        return COLL_NONE;
    return triangle_walk<Checked>(b, from_b(a, b, k, p, c), r2, surface);
}
}  // namespace

CollEdge coll_edge_nearest(const CollVec& e0, const CollVec& e1, const CollVec& c, std::int64_t r2) {
    CollEdge out;
    if (!within(e1, e0, kEdge) || !within(c, e0, kNear)) return out;
    const CollVec e = sub(e1, e0);
    const std::int64_t len2 = dot64(e, e), num = dot64(sub(c, e0), e) * 4096;
    // t = num / len2 truncated; its ends are known without the division.
    if (len2 == 0 || num < len2) {
        out.t = 0;
    } else if (num >= len2 * 4096) {
        out.t = 4096;
    } else {
        out.t = num / len2;
        out.q = along(e0, e, out.t);
        out.within = dist2(out.q, c) <= r2;
    }
    return out;
}

bool coll_vertex_distance(const CollVec& v, const CollVec& c, std::int64_t r2) {
    return within(v, c, kNear) && dist2(v, c) < r2;
}

CollVec coll_project_on_sweep(const CollVec& c, const CollVec& m, const CollVec& surface) {
    const Wide m2 = dot(m, m);
    if (m2 == 0) return c;
    const std::int64_t t = narrow(wdiv(dot(sub(surface, c), m) * 4096, m2));
    return add(c, scale_shift(m, t, 12));
}

CollTriangle coll_triangle_contact(const CollVec& a, const CollVec& b, const CollVec& k, const CollVec& p,
                                   const CollVec& c, std::int64_t r2, const CollVec& m, bool swept) {
    CollTriangle out;
    out.kind = triangle_contact<true>(a, b, k, p, c, r2, out.surface);
    if (out.kind == COLL_FACE) out.contact = c;
    if (out.kind == COLL_EDGE) out.contact = swept ? coll_project_on_sweep(c, m, out.surface) : c;
    return out;
}

namespace {
// A face's triangle (A, B, K) and, for a quad, its second (A, D, K): the
// second's face contact beats the first's edge contact.
template <typename Triangle>
ORVANE_INLINE int both_triangles(Triangle tri, const CollVec& b, const CollVec* d, CollVec& surface) {
    const int kind = tri(b, surface);
    if (d == nullptr || kind == COLL_FACE) return kind;
    CollVec second;
    const int kind2 = tri(*d, second);
    if (kind2 != COLL_FACE && kind != COLL_NONE) return kind;
    surface = second;
    return kind2;
}
template <bool Checked>
ORVANE_INLINE int face_triangles(const CollVec& a, const CollVec& b, const CollVec& k, const CollVec* d,
                                 const CollVec& p, const CollVec& c, std::int64_t r2, CollVec& surface) {
    const auto tri = [&](const CollVec& b2, CollVec& out) COLL_INLINE {
        return triangle_contact<Checked>(a, b2, k, p, c, r2, out);
    };
    return both_triangles(tri, b, d, surface);
}

CollTriangle face_triangle(const CollState& s, Addr face, const CollVec& p, int i1) {
    const std::uint8_t* f = face_bytes(s.w, face);
    const bool swept = s.p.detail != 0 && s.p.l != 0;
    return coll_triangle_contact(corner(s.w, f, 0), corner(s.w, f, i1), corner(s.w, f, 2), p, s.w.c, s.w.r2, s.w.m,
                                 swept);
}
}  // namespace

// The face's bytes are read through the work state's host pointers.
CollTriangle coll_triangle_contact_a(const Memory&, const CollState& s, Addr face, const CollVec& p) {
    return face_triangle(s, face, p, 1);
}
CollTriangle coll_triangle_contact_b(const Memory&, const CollState& s, Addr face, const CollVec& p) {
    return face_triangle(s, face, p, 3);
}

CollVec coll_texture_direction(const Memory&, const CollState& s, Addr face) {
    const bool by_u = s.p.detail & COLL_TEXTURE_U;
    CollVec v[3];
    std::int64_t pc[3], qc[3];
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t* f = face_bytes(s.w, face);
        v[i] = corner(s.w, f, i);
        const std::int64_t u = f[SF::u(i).off], tv = f[SF::v(i).off];
        pc[i] = by_u ? tv : -u;
        qc[i] = by_u ? u : -tv;
    }
    if (pc[2] == pc[1]) {
        std::swap(v[0], v[1]);
        std::swap(pc[0], pc[1]);
        std::swap(qc[0], qc[1]);
        if (pc[2] == pc[1]) return {};
    }
    const std::int64_t k = (pc[0] - pc[1]) * 4096 / (pc[2] - pc[1]);
    const CollVec w = add(v[1], scale_shift(sub(v[2], v[1]), k, 12));
    CollVec dir = sub(w, v[0]);
    const std::int64_t qw = qc[1] + ((qc[2] - qc[1]) * k >> 12);
    if (qc[0] > qw) dir = {-dir[0], -dir[1], -dir[2]};
    return dir;
}

// --- one face ---

namespace {
// A model's faces mostly share a few materials: the last one's answer is
// kept for the rest of the test, which reads no memory that could change.
[[gnu::noinline]] bool new_material(const Memory& mem, CollState& s, std::uint32_t material, std::uint32_t& info) {
    CollWork& w = s.w;
    w.material_solid = material_info(mem, s, material, info);
    w.material_info = info;
    w.material = material;
    w.material_known = true;
    return w.material_solid;
}
ORVANE_INLINE bool solid_material(const Memory& mem, CollState& s, std::uint32_t material, std::uint32_t& info) {
    const CollWork& w = s.w;
    if (w.material_known && w.material == material) {
        info = w.material_info;
        return w.material_solid;
    }
    return new_material(mem, s, material, info);
}

// A facing quad: a vertical cylinder round its axis.
[[gnu::noinline]] bool facing_contact(const CollWork& w, const CollVec& v0, const CollVec& v1, const CollVec& v2,
                                      const CollVec& v3, CollVec& surface) {
    std::int64_t half = (v0[0] - v1[0]) >> 2;
    half += half >> 1;
    surface = {(v0[0] + v1[0]) >> 1, (v0[1] + v1[1]) >> 1, w.c[2]};
    const Wide dx = surface[0] - w.c[0], dy = surface[1] - w.c[1], rw = w.r + half;
    if (dx * dx + dy * dy > rw * rw) return false;
    const std::int64_t z01 = (v0[2] + v1[2]) / 2, z23 = (v2[2] + v3[2]) / 2;
    if (z01 > w.c[2]) {
        surface[2] = z01;
        if ((z01 - w.c[2]) * 128 > w.r128) return false;
    }
    if (z23 < w.c[2]) {
        surface[2] = z23;
        if ((w.c[2] - z23) * 128 > w.r128) return false;
    }
    return true;
}

// Arithmetic near the origin (C within 2^25 units, the step below 2^20)
// fits 64 bits everywhere, and no triangle check can fail there; farther
// out the products are taken wide.
constexpr std::uint64_t kNearCentre = std::uint64_t{1} << 25, kNearStep = std::uint64_t{1} << 20;
ORVANE_INLINE bool inside(const CollVec& v, std::uint64_t lim) {
    return static_cast<std::uint64_t>(v[0]) + lim < 2 * lim && static_cast<std::uint64_t>(v[1]) + lim < 2 * lim &&
           static_cast<std::uint64_t>(v[2]) + lim < 2 * lim;
}
template <bool Near>
ORVANE_INLINE std::int64_t dot_of(const CollVec& a, const CollVec& b) {
    if constexpr (Near) return dot64(a, b);
    else return narrow(dot(a, b));
}

// The plane point P of the centre C: where C lies within the radius of the
// plane, or in a swept test where the step crosses it or its far end does;
// C becomes the crossing or the far end.
template <bool Near>
ORVANE_INLINE bool face_plane(const CollState& s, std::uint32_t flags, const CollVec& v0, const CollVec& mid,
                              std::int64_t rf, const CollVec& n, CollVec& c, CollVec& plane) {
    const CollWork& w = s.w;
    const CollParams& p = s.p;
    std::int64_t d = dot_of<Near>(sub(v0, c), n);
    const auto at_c = [&]() COLL_INLINE {
        if (beyond_abs(d, w.r128)) return false;
        plane = {c[0] + ((n[0] * d) >> 14), c[1] + ((n[1] * d) >> 14), c[2] + ((n[2] * d) >> 14)};  // |d| <= r x 128
        return true;
    };
    if (p.detail == 0) return at_c();
    const CollVec& m = w.m;
    if (p.l2 != 0) {
        const auto l2 = static_cast<std::int64_t>(p.l2);
        CollVec q;
        if constexpr (Near) {
            // q, a point of the step's line, lies no farther from the middle
            // than C does, but for its rounding (CollWork::box_slack): a
            // middle that near C needs neither q nor its division.
            const std::int64_t gx = mid[0] - c[0], gy = mid[1] - c[1], gz = mid[2] - c[2];  // below 2^26
            const std::int64_t lim = rf + w.r - w.box_slack;
            if (lim < 0 || gx * gx + gy * gy + gz * gz > lim * lim) {
                const std::int64_t t = dot64(sub(mid, c), m) * 4096 / l2;  // below 2^59
                q = abs64(t) < (std::int64_t{1} << 40)
                        ? CollVec{c[0] + ((m[0] * t) >> 12), c[1] + ((m[1] * t) >> 12), c[2] + ((m[2] * t) >> 12)}
                        : add(c, scale_shift(m, t, 12));
                if (box_apart(q, mid, rf + w.r)) return false;
            }
        } else {
            q = add(c, scale_shift(m, narrow(wdiv(dot(sub(mid, c), m) * 4096, l2)), 12));
            if (box_apart(q, mid, rf + w.r)) return false;
        }
    }
    const std::int64_t mn = dot_of<Near>(n, m);
    enum { NONE, STATIC, CROSSING, FAR_END } how = NONE;
    if (mn == 0) {
        how = p.l == 0 ? STATIC : NONE;  // a step along the plane never meets it
    } else if (mn < 0) {
        if (flags & SF::F_DOUBLE_SIDED) how = d >= 0 ? STATIC : mn <= d ? CROSSING : FAR_END;
    } else {
        how = d <= 0 ? STATIC : mn >= d ? CROSSING : FAR_END;
    }
    if (how == FAR_END) {
        if (p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC | COLL_NO_FAR_END)) return false;
        c = add(c, m);
        d -= mn;
        how = STATIC;
    }
    if (how == STATIC) return !(p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC)) && at_c();
    if (how != CROSSING) return false;
    // The step 0 to 4096; near the origin |d| is below 2^40.
    const std::int64_t t = Near ? d * 4096 / mn : narrow(wdiv(Wide{d} * 4096, mn));
    plane = along(c, m, t);
    c = plane;
    return true;
}

// A face that is not a facing quad: its contact kind from its plane point
// and triangles, with the contact and surface points.
template <bool Near>
ORVANE_INLINE int plane_face(const CollState& s, std::uint32_t flags, const std::uint8_t* f, int normal_sign,
                             const CollVec& v0, const CollVec& v1, const CollVec& v2, const CollVec* v3,
                             const CollVec& mid, std::int64_t rf, CollVec& plane, CollVec& surface, CollVec& contact) {
    const CollWork& w = s.w;
    const CollParams& p = s.p;
    CollVec c = w.c;
    const CollVec n{face_normal(f, 0) * normal_sign, face_normal(f, 1) * normal_sign, face_normal(f, 2) * normal_sign};
    if (!face_plane<Near>(s, flags, v0, mid, rf, n, c, plane)) return COLL_NONE;
    const int kind = face_triangles<!Near>(v0, v1, v2, v3, plane, c, w.r2, surface);
    if (kind == COLL_NONE) return kind;
    contact = kind == COLL_EDGE && p.detail != 0 && p.l != 0 ? coll_project_on_sweep(c, w.m, surface) : c;
    if (p.detail & COLL_LOOK_AHEAD) {
        c = add(c, w.d);
        surface = add(c, scale_shift(n, narrow(dot(sub(v0, c), n)), 14));
        contact = c;
    }
    return kind;
}

// The nearest mode's distance X . X; X stays within 2^44 and mostly far
// inside 32 bits.
ORVANE_INLINE std::int64_t record_distance(const CollWork& w, const CollVec& plane, int kind) {
    CollVec x = sub(add(add(w.c, w.m), w.d), plane);
    if (kind == COLL_EDGE) x = add(x, w.m);
    return inside(x, std::uint64_t{1} << 29) ? dot64(x, x) : narrow(dot(x, x));
}
}  // namespace

namespace {
// The face's reach box round the middle of corners 0 and 2 misses the
// swept sphere's.
ORVANE_INLINE bool reach_apart(const CollWork& w, std::uint32_t flags, const CollVec& v0, const CollVec& v2) {
    const std::int64_t reach = std::int64_t{flags >> SF::kReachShift} * 64 + w.reach;
    const auto apart = [&](int i) COLL_INLINE { return beyond_abs(((v0[i] + v2[i]) >> 1) - w.s0[i], reach); };
    return apart(0) || apart(1) || apart(2);
}

// A contact of the face: the first hit ends the test, the nearest mode
// records it when it is nearer than the nearest so far.
template <typename Distance>
ORVANE_INLINE bool keep_contact(CollWork& w, const CollParams& p, Addr face, int kind, const CollVec& contact,
                                const CollVec& surface, std::uint32_t info, Distance distance) {
    if (p.nearest != 1) {
        w.face = face;
        w.kind = kind;
        w.contact = contact;
        w.surface = surface;
        w.info = info;
        return true;
    }
    const std::int64_t dist = distance();
    if (dist < w.rec_distance) {
        w.rec_distance = dist;
        w.rec_contact = contact;
        w.rec_surface = surface;
        w.rec_info = info;
        w.rec_face = face;
    }
    return false;
}

ORVANE_INLINE bool face_test(const Memory& mem, CollState& s, std::uint32_t index, int normal_sign) {
    CollWork& w = s.w;
    const CollParams& p = s.p;
    if (index >= w.arrays.face_count) return false;
    const Addr face = w.arrays.faces + index * SF::kSize;
    // The reach first, on the two corners it needs: most faces end here.
    const std::uint8_t* f = face_bytes(w, face);
    const std::uint32_t i0 = face_index(f, 0), i2 = face_index(f, 2);
    if (i0 >= w.arrays.vertex_count || i2 >= w.arrays.vertex_count) return false;
    const std::uint32_t flags = face_flags(f);
    const CollVec v0 = vertex(w, i0), v2 = vertex(w, i2);
    const std::int64_t rf = std::int64_t{flags >> SF::kReachShift} * 64;
    if (reach_apart(w, flags, v0, v2)) return false;
    // Every corner and the material must be the model's.
    const bool four = flags & (SF::F_QUAD | SF::F_FACING);
    const std::uint32_t i1 = face_index(f, 1), i3 = four ? face_index(f, 3) : i0;
    const std::uint32_t material = f[SF::material.off];
    if (i1 >= w.arrays.vertex_count || i3 >= w.arrays.vertex_count || material >= w.arrays.material_count) return false;
    const CollVec v1 = vertex(w, i1);

    CollVec plane;  // P, the point the face's plane gives
    int kind = COLL_NONE;
    CollVec contact, surface;
    if (flags & SF::F_FACING) {
        if (!facing_contact(w, v0, v1, v2, vertex(w, i3), surface)) return false;
        contact = surface;
        plane = surface;
        kind = COLL_FACE;
    } else {
        const CollVec mid{(v0[0] + v2[0]) >> 1, (v0[1] + v2[1]) >> 1, (v0[2] + v2[2]) >> 1};
        const CollVec v3 = (flags & SF::F_QUAD) ? vertex(w, i3) : CollVec{};
        const CollVec* second = (flags & SF::F_QUAD) ? &v3 : nullptr;
        kind = w.near
                   ? plane_face<true>(s, flags, f, normal_sign, v0, v1, v2, second, mid, rf, plane, surface, contact)
                   : plane_face<false>(s, flags, f, normal_sign, v0, v1, v2, second, mid, rf, plane, surface, contact);
        if (kind == COLL_NONE) return false;
    }
    std::uint32_t info = 0;
    if (!solid_material(mem, s, material, info)) return false;
    return keep_contact(w, p, face, kind, contact, surface, info, [&]() COLL_INLINE { return record_distance(w, plane, kind); });
}

// Whether the face lies outside the box the centre and its plane point can
// reach on two axes (CollWork::reach_lo/hi). C ends on the step, where it
// started, where it crosses the plane or at its far end, and the plane
// point lies within the radius of it; the points of a face's edges and
// corners lie in the box round its corners. Outside on one axis, every
// edge and corner is farther than the radius from C; on two, the plane
// point lies outside the face on either axis plane its triangles are tried
// on; on one, so it does when that axis is not the one a triangle's plane
// drops (triangle_walk). The face is then untouched, and needs no plane or
// triangle.
ORVANE_INLINE bool untouched(const CollWork& w, const CollVec& v0, const CollVec& v1, const CollVec& v2,
                             const CollVec& v3, bool quad) {
    const auto outside = [&](int i) COLL_INLINE {
        if (v0[i] < w.reach_lo[i]) return std::max(std::max(v1[i], v2[i]), v3[i]) < w.reach_lo[i];
        if (v0[i] > w.reach_hi[i]) return std::min(std::min(v1[i], v2[i]), v3[i]) > w.reach_hi[i];
        return false;
    };
    const bool x = outside(0), y = outside(1), z = outside(2);
    if (int{x} + int{y} + int{z} != 1) return x || y;
    const int axis = x ? 0 : y ? 1 : 2;
    // The walk's choice for the triangle (A, B, K): the axis its normal
    // leans on most, x before y before z; a triangle with no normal meets
    // nothing.
    const auto misses = [&](const CollVec& b) COLL_INLINE {
        const std::int64_t abx = v0[0] - b[0], aby = v0[1] - b[1], abz = v0[2] - b[2];
        const std::int64_t kbx = v2[0] - b[0], kby = v2[1] - b[1], kbz = v2[2] - b[2];
        const std::int64_t nz = abs64(abx * kby - aby * kbx), ny = abs64(abx * kbz - abz * kbx),
                           nx = abs64(aby * kbz - abz * kby);
        const int dropped = nx >= std::max(ny, nz) ? 0 : ny >= nz ? 1 : 2;
        return dropped != axis || std::max({nx, ny, nz}) == 0;
    };
    return misses(v1) && (!quad || misses(v3));
}

// A face's triangle (A, B, K) from B and, for a quad, its second (A, D, K):
// the second's face contact beats an edge of the first.
ORVANE_INLINE int near_triangles(const CollWork& w, const FromB& o, const CollVec& b, bool quad, std::uint32_t i3,
                                 CollVec& surface) {
    const int kind = triangle_walk<false>(b, o, w.r2, surface);
    if (!quad || kind == COLL_FACE) return kind;
    const CollVec d = vertex(w, i3);
    const std::int64_t dx = d[0] - b[0], dy = d[1] - b[1], dz = d[2] - b[2];
    const FromB od{o.abx - dx, o.aby - dy, o.abz - dz, o.kbx - dx, o.kby - dy, o.kbz - dz,
                   o.pbx - dx, o.pby - dy, o.pbz - dz, o.cbx - dx, o.cby - dy, o.cbz - dz};
    CollVec second;
    const int kind2 = triangle_walk<false>(d, od, w.r2, second);
    if (kind2 != COLL_FACE && kind != COLL_NONE) return kind;
    surface = second;
    return kind2;
}

// C within 2^25 units of the origin and the step below 2^20, the common
// case, on its own so that its values stay in registers: every product
// fits 64 bits. `Static`: C stays put and the plane point lies within the
// radius of it. A facing quad takes the whole test.
template <bool Static>
ORVANE_INLINE bool near_face_test(const Memory& mem, CollState& s, std::uint32_t index, int normal_sign) {
    CollWork& w = s.w;
    const CollParams& p = s.p;
    if (index >= w.arrays.face_count) return false;
    const Addr face = w.arrays.faces + index * SF::kSize;
    const std::uint8_t* f = face_bytes(w, face);
    const std::uint32_t flags = face_flags(f);
    if (flags & SF::F_FACING) return face_test(mem, s, index, normal_sign);
    const std::uint32_t nv = w.arrays.vertex_count;
    const std::uint32_t i0 = face_index(f, 0), i2 = face_index(f, 2);
    if (i0 >= nv || i2 >= nv) return false;
    const CollVec v0 = vertex(w, i0), v2 = vertex(w, i2);
    if (reach_apart(w, flags, v0, v2)) return false;
    const bool quad = flags & SF::F_QUAD;
    const std::uint32_t i1 = face_index(f, 1), i3 = quad ? face_index(f, 3) : i0;
    const std::uint32_t material = f[SF::material.off];
    if (i1 >= nv || i3 >= nv || material >= w.arrays.material_count) return false;
    const CollVec v1 = vertex(w, i1);
    // A static test's plane check costs less and ends most untouched faces.
    if (!Static && untouched(w, v0, v1, v2, quad ? vertex(w, i3) : v0, quad)) return false;
    const CollVec n{face_normal(f, 0) * normal_sign, face_normal(f, 1) * normal_sign, face_normal(f, 2) * normal_sign};
    if constexpr (Static) {
        // All from B: A - B, K - B and C - B; the plane point P = C + q.
        const CollVec& c = w.c;
        FromB o{v0[0] - v1[0], v0[1] - v1[1], v0[2] - v1[2], v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2],
                0,             0,             0,             c[0] - v1[0], c[1] - v1[1], c[2] - v1[2]};
        const std::int64_t d = (o.abx - o.cbx) * n[0] + (o.aby - o.cby) * n[1] + (o.abz - o.cbz) * n[2];
        if (beyond_abs(d, w.r128)) return false;
        const std::int64_t qx = (n[0] * d) >> 14, qy = (n[1] * d) >> 14, qz = (n[2] * d) >> 14;
        o.pbx = o.cbx + qx;
        o.pby = o.cby + qy;
        o.pbz = o.cbz + qz;
        CollVec surface;
        const int kind = near_triangles(w, o, v1, quad, i3, surface);
        if (kind == COLL_NONE) return false;
        // The step and look-ahead are 0: the distance is |C - P|² = |q|².
        // A contact no nearer than the nearest so far needs no material.
        if (p.nearest == 1 && qx * qx + qy * qy + qz * qz >= w.rec_distance) return false;
        std::uint32_t info = 0;
        if (!solid_material(mem, s, material, info)) return false;
        return keep_contact(w, p, face, kind, c, surface, info,
                            [&]() COLL_INLINE { return qx * qx + qy * qy + qz * qz; });
    } else {
        CollVec c = w.c, plane;
        const CollVec mid{(v0[0] + v2[0]) >> 1, (v0[1] + v2[1]) >> 1, (v0[2] + v2[2]) >> 1};
        if (!face_plane<true>(s, flags, v0, mid, std::int64_t{flags >> SF::kReachShift} * 64, n, c, plane))
            return false;
        CollVec surface;
        const int kind = near_triangles(w, from_b(v0, v1, v2, plane, c), v1, quad, i3, surface);
        if (kind == COLL_NONE) return false;
        std::uint32_t info = 0;
        if (!solid_material(mem, s, material, info)) return false;
        CollVec contact = c;
        if (kind == COLL_EDGE && p.l != 0) {
            // coll_project_on_sweep in 64 bits: S - C stays below 2^27 and M
            // below 2^20, so |t| stays below 2^40 and M t below 2^60.
            const CollVec& m = w.m;
            const std::int64_t m2 = dot64(m, m);
            if (m2 != 0) contact = along(c, m, dot64(sub(surface, c), m) * 4096 / m2);
        }
        if (p.detail & COLL_LOOK_AHEAD) {
            c = add(c, w.d);
            surface = add(c, scale_shift(n, narrow(dot(sub(v0, c), n)), 14));
            contact = c;
        }
        return keep_contact(w, p, face, kind, contact, surface, info,
                            [&]() COLL_INLINE { return record_distance(w, plane, kind); });
    }
}

// The test a model's faces take.
enum FaceWay { FACE_FAR, FACE_NEAR_STATIC, FACE_NEAR_SWEPT };
ORVANE_INLINE FaceWay face_way(const CollState& s) {
    return !s.w.near ? FACE_FAR : s.p.detail == 0 ? FACE_NEAR_STATIC : FACE_NEAR_SWEPT;
}
[[gnu::noinline]] bool any_face_test(const Memory& mem, CollState& s, std::uint32_t index) {
    switch (face_way(s)) {
    case FACE_NEAR_STATIC: return near_face_test<true>(mem, s, index, 1);
    case FACE_NEAR_SWEPT: return near_face_test<false>(mem, s, index, 1);
    default: return face_test(mem, s, index, 1);
    }
}
}  // namespace

bool coll_test_face(const Memory& mem, CollState& s, std::uint32_t index, int normal_sign) {
    return face_test(mem, s, index, normal_sign);
}

// --- grid and room models ---

namespace {

struct Box {
    std::int64_t lo[3], hi[3];
};

// The cell ranges of the swept sphere in a box of cells.
bool cell_ranges(const CollWork& w, const Box& box, const std::uint8_t shift[3], const std::uint64_t count[3],
                 std::int64_t widen, RoomCellRange range[3]) {
    for (int i = 0; i < 3; ++i)
        if (!room_axis_range(w.s0[i], w.rs, box.lo[i], box.hi[i], shift[i], count[i], widen, range[i])) return false;
    return true;
}

std::uint8_t model_shift(const Memory& mem, Addr shape, int axis) {
    const Field<std::uint8_t> f[] = {ShapeItem::cell_shift_x, ShapeItem::cell_shift_y, ShapeItem::cell_shift_z};
    return mem.get(shape, f[axis]);
}

bool crossed_before(CollState& s, Addr entry) {
    for (std::uint32_t i = 0; i < s.crossed_count; ++i)
        if (s.crossed[i] == entry) return true;
    if (s.crossed_count == CollState::kMaxCrossed) return true;  // no room to remember it: not crossed
    s.crossed[s.crossed_count++] = entry;
    return false;
}

bool walk_room(const Memory& mem, CollState& s, Addr room) {
    CollWork& w = s.w;
    const std::uint32_t n = mem.get(room, RR::face_count);
    const auto test = [&](std::uint32_t face) {
        if (face >= w.arrays.face_count) return false;
        if (mem.get(w.arrays.faces + face * SF::kSize, SF::flags) & SF::F_PORTAL) return false;
        return any_face_test(mem, s, face);
    };
    if (n != 0 && (mem.get(room, RR::flags) & RR::R_FACE_GRID)) {
        const Box box{{mem.get(room, RR::min_x), mem.get(room, RR::min_y), mem.get(room, RR::min_z)},
                      {mem.get(room, RR::max_x), mem.get(room, RR::max_y), mem.get(room, RR::max_z)}};
        const std::uint8_t shift[3] = {model_shift(mem, w.shape, 0), model_shift(mem, w.shape, 1),
                                       model_shift(mem, w.shape, 2)};
        const std::uint64_t count[3] = {mem.get(room, RR::grid_x), mem.get(room, RR::grid_y), mem.get(room, RR::grid_z)};
        RoomCellRange range[3];
        const Addr grid = cell_ranges(w, box, shift, count, 1, range)
                              ? room_addr_at(mem, room, RR::kFaceGrid,
                                             count[0] * count[1] * count[2] * FaceGridCell::kSize)
                              : 0;
        for (std::uint64_t z = range[2].first; grid && z <= range[2].last; ++z)
            for (std::uint64_t y = range[1].first; y <= range[1].last; ++y)
                for (std::uint64_t x = range[0].first; x <= range[0].last; ++x) {
                    const Addr cell = grid + static_cast<Addr>(((z * count[1] + y) * count[0] + x) * FaceGridCell::kSize);
                    const std::int32_t cn = mem.get(cell, FaceGridCell::count);
                    const std::uint32_t first = mem.get(cell, FaceGridCell::first);
                    for (std::int32_t i = 0; i < cn; ++i)
                        if (test(first + static_cast<std::uint32_t>(i))) return true;
                }
    } else if (n != 0) {
        const std::uint32_t first = mem.get(room, RR::first_face);
        for (std::uint32_t i = 0; i < n; ++i)
            if (test(first + i)) return true;
    }

    const RoomPortals ps = room_portals(mem, room);
    for (std::uint32_t i = 0; i < ps.count; ++i) {
        const Addr e = ps.list + i * PE::kSize;
        const Addr target = room_portal_target(mem, e);
        if (target == 0 || crossed_before(s, e)) continue;
        const std::int32_t nearest = s.p.nearest;
        s.p.nearest = -1;
        const bool touched = coll_test_face(mem, s, mem.get(e, PE::face), mem.get(e, PE::side) == -1 ? -1 : 1);
        s.p.nearest = nearest;
        if (touched && target != w.start_room && walk_room(mem, s, target)) return true;
    }
    return false;
}

}  // namespace

bool coll_test_grid_model(const Memory& mem, CollState& s) {
    CollWork& w = s.w;
    const Addr shape = w.shape;
    const Box box{{mem.get(shape, ShapeItem::grid_min_x), mem.get(shape, ShapeItem::grid_min_y),
                   mem.get(shape, ShapeItem::grid_min_z)},
                  {mem.get(shape, ShapeItem::grid_max_x), mem.get(shape, ShapeItem::grid_max_y),
                   mem.get(shape, ShapeItem::grid_max_z)}};
    const std::uint8_t shift[3] = {model_shift(mem, shape, 0), model_shift(mem, shape, 1), model_shift(mem, shape, 2)};
    const std::uint64_t count[3] = {mem.get(shape, ShapeItem::cells_x), mem.get(shape, ShapeItem::cells_y),
                                    mem.get(shape, ShapeItem::cells_z)};
    RoomCellRange range[3];
    if (!cell_ranges(w, box, shift, count, 0, range)) return false;
    if (count[0] > 0xFFFFFFFFu / count[1] || count[0] * count[1] > 0xFFFFFFFFu / count[2]) return false;
    const Addr grid = room_addr_at(mem, shape, mem.get(shape, ShapeItem::index_data),
                                   count[0] * count[1] * count[2] * GridCell::kSize);
    if (grid == 0) return false;
    s.marked_count = 0;
    const auto walk = [&](auto test) COLL_INLINE {
        return room_grid_faces(mem, shape, grid, count, range, [&](std::uint32_t face) COLL_INLINE {
            if (face >= w.arrays.face_count) return false;
            std::uint32_t& mark = s.face_marks[face >> 5];
            const std::uint32_t bit = 1u << (face & 31);
            if (mark & bit) return false;
            if (mark == 0) {
                if (s.marked_count < CollState::kMarkedWords)
                    s.marked_words[s.marked_count] = static_cast<std::uint16_t>(face >> 5);
                ++s.marked_count;
            }
            mark |= bit;
            return test(face);
        });
    };
    bool hit;
    switch (face_way(s)) {
    case FACE_NEAR_STATIC: hit = walk([&](std::uint32_t f) COLL_INLINE { return near_face_test<true>(mem, s, f, 1); }); break;
    case FACE_NEAR_SWEPT: hit = walk([&](std::uint32_t f) COLL_INLINE { return near_face_test<false>(mem, s, f, 1); }); break;
    default: hit = walk([&](std::uint32_t f) { return face_test(mem, s, f, 1); }); break;
    }
    if (s.marked_count <= CollState::kMarkedWords) {
        for (std::uint32_t i = 0; i < s.marked_count; ++i) s.face_marks[s.marked_words[i]] = 0;
    } else {
        s.face_marks.fill(0);
    }
    return hit;
}

bool coll_test_room_model(const Memory& mem, CollState& s) {
    CollWork& w = s.w;
    const CollVec at = s.p.detail != 0 ? add(w.c, w.m) : w.c;
    const RoomHit hit = room_find(mem, w.shape, point(at), ROOM_MODE_CAMERA, w.room_hint);
    if (hit.room == 0) return false;
    w.room_hint = hit.offset;
    w.start_room = hit.room;
    s.crossed_count = 0;
    return walk_room(mem, s, hit.room);
}

// --- sphere against model ---

bool coll_test_sphere_model(Memory& mem, MatrixCache& mc, CollState& s, Addr probe, Addr target) {
    const CollParams& p = s.p;
    CollWork& w = s.w;
    const Addr shape = g3_object_item(mem, target, ShapeItem::kSize);
    if (shape == 0) return false;
    w = CollWork{.shape = shape, .arrays = room_model_arrays(mem, shape)};
    if (w.arrays.face_count == 0 || w.arrays.vertex_count == 0) return false;
    const MemView fv = mem.view_of(w.arrays.faces, w.arrays.face_count * SF::kSize);
    const MemView vv = mem.view_of(w.arrays.vertices, w.arrays.vertex_count * SV::kSize);
    if (!fv.holds(w.arrays.faces, w.arrays.face_count * SF::kSize) ||
        !vv.holds(w.arrays.vertices, w.arrays.vertex_count * SV::kSize))
        return false;
    w.face_bytes = fv.at(w.arrays.faces);
    w.vertex_bytes = vv.at(w.arrays.vertices);
    Matrix to_target;
    mtx_obj_to_obj(mem, mc, 0, target, to_target);
    if (p.detail != 0) w.m = units(mtx_rotate_vector(to_target, p.back));
    Matrix probe_to_target;
    mtx_obj_to_obj(mem, mc, probe, target, probe_to_target);
    const MtxPoint pc{std::int32_t{mem.get(probe, Obj::centre_x)} * 64, std::int32_t{mem.get(probe, Obj::centre_y)} * 64,
                      std::int32_t{mem.get(probe, Obj::centre_z)} * 64};
    w.c = units(mtx_transform_point(probe_to_target, pc));
    w.r = mem.get(probe, Obj::radius);
    if (p.detail != 0) {
        w.s0 = {w.c[0] + (w.m[0] >> 1), w.c[1] + (w.m[1] >> 1), w.c[2] + (w.m[2] >> 1)};
        w.rs = w.r + p.l / 2 + 2;
    } else {
        w.s0 = w.c;
        w.rs = w.r;
    }
    // The target's own sphere, first where the swept sphere is, then along
    // the step. Compared in 64 bits: a large level's radius squared passes 32.
    const CollVec tc{mem.get(shape, ShapeItem::centre_x), mem.get(shape, ShapeItem::centre_y),
                     mem.get(shape, ShapeItem::centre_z)};
    const std::int64_t rt = mem.get(shape, ShapeItem::radius);
    const CollVec ts = sub(tc, w.s0);
    if (Wide{rt + w.rs} * (rt + w.rs) < dot(ts, ts)) return false;
    if (p.l2 != 0) {
        const std::int64_t t = narrow(wdiv(dot(sub(tc, w.c), w.m) * 1024, static_cast<std::int64_t>(p.l2)));
        const CollVec q = add(w.c, scale_div(w.m, t, 1024));
        if (box_apart(q, tc, rt + w.r)) return false;
    }
    w.reach = w.r + (p.detail != 0 ? p.l : 0);
    w.r128 = w.r * 128;
    w.r2 = w.r * w.r;
    if ((p.detail & (COLL_SWEPT | COLL_LOOK_AHEAD)) && p.l != 0) {
        const std::int64_t f = w.r * 4096 / p.l + 1;
        w.d = scale_div(w.m, f, 4096);
        if (p.detail & COLL_LOOK_AHEAD) w.c = sub(w.c, w.d);
    }
    w.near = inside(w.c, kNearCentre) && inside(w.m, kNearStep);
    if (w.near && p.l2 != 0 && static_cast<std::uint64_t>(dot64(w.m, w.m)) <= 2 * p.l2) {
        // q = C + M (G . M) / l2 for G from C to a point: with |M|² at most
        // 2 l2 it is no farther from the point than C. Rounded, it moves by
        // less than |M| / 4096 + 1 on each axis.
        w.box_slack = std::max({abs64(w.m[0]), abs64(w.m[1]), abs64(w.m[2])}) / 4096 + 2;
    }
    for (int i = 0; i < 3; ++i) {
        w.reach_lo[i] = std::min(w.c[i], w.c[i] + w.m[i]) - w.r;
        w.reach_hi[i] = std::max(w.c[i], w.c[i] + w.m[i]) + w.r;
    }
    w.rec_distance = p.best;

    bool hit = false;
    const std::uint8_t kind = mem.get(shape, ShapeItem::model_kind);
    const std::uint32_t tag = mem.get(target, Obj::room_state) & 0xFF000000u;
    if (kind == ShapeItem::MODEL_GRID) {
        hit = coll_test_grid_model(mem, s);
    } else if (kind == ShapeItem::MODEL_ROOMS || kind == ShapeItem::MODEL_ROOM) {
        const std::uint32_t word = mem.get(probe, Obj::room_state);
        w.room_hint = (word & 0xFF000000u) == tag ? word & 0xFFFFFFu : 0;
        hit = coll_test_room_model(mem, s);
    } else {
        const auto each = [&](auto test) COLL_INLINE {
            for (std::uint32_t i = 0; i < w.arrays.face_count; ++i)
                if (test(i)) return true;
            return false;
        };
        switch (face_way(s)) {
        case FACE_NEAR_STATIC: hit = each([&](std::uint32_t i) COLL_INLINE { return near_face_test<true>(mem, s, i, 1); }); break;
        case FACE_NEAR_SWEPT: hit = each([&](std::uint32_t i) COLL_INLINE { return near_face_test<false>(mem, s, i, 1); }); break;
        default: hit = each([&](std::uint32_t i) { return face_test(mem, s, i, 1); }); break;
        }
    }
    if (!hit) {
        if (p.nearest != 1 || w.rec_face == 0) return false;
        w.face = w.rec_face;
        w.contact = w.rec_contact;
        w.surface = w.rec_surface;
        w.info = w.rec_info;
    }
    if (kind == ShapeItem::MODEL_ROOMS || kind == ShapeItem::MODEL_ROOM)
        mem.set(probe, Obj::room_state, tag | (w.room_hint & 0xFFFFFFu));

    const std::uint8_t* f = face_bytes(w, w.face);
    const std::uint32_t flags = face_flags(f);
    CollVec dir;
    if (flags & SF::F_FACING)
        dir = {w.surface[0] - w.c[0], w.surface[1] - w.c[1], 0};
    else if (p.detail & (COLL_TEXTURE_U | COLL_TEXTURE_V))
        dir = coll_texture_direction(mem, s, w.face);
    else
        dir = {face_normal(f, 0), face_normal(f, 1), face_normal(f, 2)};
    Matrix to_world;
    mtx_obj_to_obj(mem, mc, target, 0, to_world);
    CollContact& out = s.hit;
    out.contact = mtx_transform_point(to_world, raw(w.contact));
    out.surface = mtx_transform_point(to_world, raw(w.surface));
    out.elevation = mtx_vector_angles(mtx_wrap_sub(out.surface[0], out.contact[0]),
                                      mtx_wrap_sub(out.surface[1], out.contact[1]),
                                      mtx_wrap_sub(out.surface[2], out.contact[2]))
                        .heading;
    const MtxPoint wd = mtx_rotate_vector(to_world, raw(dir));
    const MtxVectorAngles n = mtx_vector_angles(wd[0], wd[1], wd[2]);
    out.normal_a = n.heading;
    out.normal_b = n.elevation;
    out.info = w.info;
    out.distance = p.nearest == 1 ? w.rec_distance : 0;
    return true;
}

}  // namespace orvane
