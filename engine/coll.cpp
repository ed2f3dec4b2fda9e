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
ORVANE_INLINE bool box_apart(const CollVec& a, const CollVec& b, std::int64_t reach) {
    for (int i = 0; i < 3; ++i)
        if (abs64(a[i] - b[i]) > reach) return true;
    return false;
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

ORVANE_INLINE CollVec corner(const CollWork& w, const std::uint8_t* f, int i) {
    const std::uint8_t* v = w.vertex_bytes + face_index(f, i) * SV::kSize;
    return {static_cast<std::int16_t>(le16(v + SV::x.off)), static_cast<std::int16_t>(le16(v + SV::y.off)),
            static_cast<std::int16_t>(le16(v + SV::z.off))};
}

// A face whose corners and material are the model's.
bool face_fits(const CollWork& w, const std::uint8_t* f) {
    const int corners = (face_flags(f) & (SF::F_QUAD | SF::F_FACING)) ? 4 : 3;
    for (int i = 0; i < corners; ++i)
        if (face_index(f, i) >= w.arrays.vertex_count) return false;
    return f[SF::material.off] < w.arrays.material_count;
}

// The class test and report of a face's material: false when it is not
// solid or its class misses the mask.
bool material_info(const Memory& mem, const CollState& s, Addr face, std::uint32_t& info) {
    const Addr mat = s.w.arrays.materials + std::uint32_t{mem.get(face, SF::material)} * SM::kSize;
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
ORVANE_INLINE CollVec along(const CollVec& e0, const CollVec& e, std::int64_t t) {
    return {e0[0] + ((e[0] * t) >> 12), e0[1] + ((e[1] * t) >> 12), e0[2] + ((e[2] * t) >> 12)};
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
        const CollVec qc = sub(out.q, c);
        out.within = dot64(qc, qc) <= r2;
    }
    return out;
}

bool coll_vertex_distance(const CollVec& v, const CollVec& c, std::int64_t r2) {
    if (!within(v, c, kNear)) return false;
    const CollVec vc = sub(v, c);
    return dot64(vc, vc) < r2;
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
    // A centre that far is beyond any radius of the 16-bit sphere.
    if (!within(a, b, kEdge) || !within(k, b, kEdge) || !within(p, b, kNear) || !within(c, b, kNear)) return out;
    const CollVec ab = sub(a, b), kb = sub(k, b), pb = sub(p, b);
    const std::int64_t nz = ab[0] * kb[1] - ab[1] * kb[0];
    const std::int64_t ny = ab[0] * kb[2] - ab[2] * kb[0];
    const std::int64_t nx = ab[1] * kb[2] - ab[2] * kb[1];
    std::int64_t den = nz;
    int ia = 0, ib = 1;
    if (abs64(ny) >= abs64(den)) {
        den = ny;
        ia = 0;
        ib = 2;
    }
    if (abs64(nx) >= abs64(den)) {
        den = nx;
        ia = 1;
        ib = 2;
    }
    if (den == 0) return out;
    std::int64_t u = pb[ia] * kb[ib] - pb[ib] * kb[ia];
    std::int64_t v = pb[ib] * ab[ia] - pb[ia] * ab[ib];
    if (den < 0) {
        den = -den;
        u = -u;
        v = -v;
    }
    if (u >= 0 && v >= 0 && u + v <= den) {
        out.kind = COLL_FACE;
        out.surface = p;
        out.contact = c;
        return out;
    }
    // The nearest boundary feature: a walk over the edges toward it.
    enum Step { BA, BK, KA, VB, VK, VA };
    Step at = v < 0 ? BA : u < 0 ? BK : KA;
    const auto edge_contact = [&](const CollEdge& e) {
        out.surface = e.q;
        if (!e.within) return out;
        out.kind = COLL_EDGE;
        out.contact = swept ? coll_project_on_sweep(c, m, e.q) : c;
        return out;
    };
    const auto vertex_contact = [&](const CollVec& corner) {
        out.surface = corner;
        if (!coll_vertex_distance(corner, c, r2)) return out;
        out.kind = COLL_EDGE;
        out.contact = swept ? coll_project_on_sweep(c, m, corner) : c;
        return out;
    };
    // Each step moves on to a later one or ends: at most three edges.
    for (;;) switch (at) {
            case BA: {
                const CollEdge e = coll_edge_nearest(b, a, c, r2);
                if (e.t > 0 && e.t < 4096) return edge_contact(e);
                if (e.t >= 4096) at = KA;
                else at = u < 0 ? BK : u > den ? KA : VB;
                break;
            }
            case BK: {
                const CollEdge e = coll_edge_nearest(b, k, c, r2);
                if (e.t <= 0) at = VB;
                else if (e.t < 4096) return edge_contact(e);
                else at = den - u < v ? KA : VK;
                break;
            }
            case KA: {
                const CollEdge e = coll_edge_nearest(k, a, c, r2);
                if (e.t <= 0) at = VK;
                else if (e.t >= 4096) at = VA;
                else return edge_contact(e);
                break;
            }
            case VB: return vertex_contact(b);
            case VK: return vertex_contact(k);
            case VA: return vertex_contact(a);
        }
}

namespace {
CollTriangle triangle(const CollState& s, Addr face, const CollVec& p, int i0, int i1, int i2) {
    const std::uint8_t* f = face_bytes(s.w, face);
    const bool swept = s.p.detail != 0 && s.p.l != 0;
    return coll_triangle_contact(corner(s.w, f, i0), corner(s.w, f, i1), corner(s.w, f, i2), p,
                                 s.w.c, s.w.r2, s.w.m, swept);
}
}  // namespace

// The face's bytes are read through the work state's host pointers.
CollTriangle coll_triangle_contact_a(const Memory&, const CollState& s, Addr face, const CollVec& p) {
    return triangle(s, face, p, 0, 1, 2);
}
CollTriangle coll_triangle_contact_b(const Memory&, const CollState& s, Addr face, const CollVec& p) {
    return triangle(s, face, p, 0, 3, 2);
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

bool coll_test_face(const Memory& mem, CollState& s, std::uint32_t index, int normal_sign) {
    CollWork& w = s.w;
    const CollParams& p = s.p;
    if (index >= w.arrays.face_count) return false;
    const Addr face = w.arrays.faces + index * SF::kSize;
    // The reach first, on the two corners it needs: most faces end here.
    const std::uint8_t* f = face_bytes(w, face);
    if (face_index(f, 0) >= w.arrays.vertex_count || face_index(f, 2) >= w.arrays.vertex_count) return false;
    const std::uint32_t flags = face_flags(f);
    const CollVec v0 = corner(w, f, 0), v2 = corner(w, f, 2);
    const CollVec mid{(v0[0] + v2[0]) >> 1, (v0[1] + v2[1]) >> 1, (v0[2] + v2[2]) >> 1};
    const std::int64_t rf = std::int64_t{flags >> SF::kReachShift} * 64;
    if (box_apart(mid, w.s0, rf + w.reach)) return false;
    if (!face_fits(w, f)) return false;

    const CollVec saved_c = w.c;
    CollVec plane{};  // P, the point the face's plane gives
    int kind = COLL_NONE;
    CollVec contact{}, surface{};
    if (flags & SF::F_FACING) {
        // A vertical cylinder round the quad's axis.
        const CollVec v1 = corner(w, f, 1), v3 = corner(w, f, 3);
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
        contact = surface;
        plane = surface;
        kind = COLL_FACE;
    } else {
        const CollVec n{face_normal(f, 0) * normal_sign, face_normal(f, 1) * normal_sign, face_normal(f, 2) * normal_sign};
        // The plane point at C when C lies within the radius of the plane.
        const auto at_c = [&](std::int64_t d) {
            if (abs64(d) > w.r128) return false;
            plane = add(w.c, {(n[0] * d) >> 14, (n[1] * d) >> 14, (n[2] * d) >> 14});  // |d| <= r x 128
            return true;
        };
        bool touched = false;
        std::int64_t d = narrow(dot(sub(v0, w.c), n));
        if (p.detail == 0) {
            touched = at_c(d);
        } else {
            if (p.l2 != 0) {
                const std::int64_t t = narrow(wdiv(dot(sub(mid, w.c), w.m) * 4096, static_cast<std::int64_t>(p.l2)));
                const CollVec q = add(w.c, scale_shift(w.m, t, 12));
                if (box_apart(q, mid, rf + w.r)) return false;
            }
            const std::int64_t m = narrow(dot(n, w.m));
            enum { NONE, STATIC, CROSSING, FAR_END } how = NONE;
            if (m == 0) {
                how = p.l == 0 ? STATIC : NONE;  // a step along the plane never meets it
            } else if (m < 0) {
                if (flags & SF::F_DOUBLE_SIDED) how = d >= 0 ? STATIC : m <= d ? CROSSING : FAR_END;
            } else {
                how = d <= 0 ? STATIC : m >= d ? CROSSING : FAR_END;
            }
            if (how == FAR_END) {
                if (!(p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC | COLL_NO_FAR_END))) {
                    w.c = add(w.c, w.m);
                    d -= m;
                    how = STATIC;
                } else {
                    how = NONE;
                }
            }
            if (how == STATIC) {
                touched = !(p.detail & (COLL_LOOK_AHEAD | COLL_NO_STATIC)) && at_c(d);
            } else if (how == CROSSING) {
                const std::int64_t t = narrow(wdiv(Wide{d} * 4096, m));  // 0 to 4096
                plane = along(w.c, w.m, t);
                w.c = plane;
                touched = true;
            }
        }
        if (touched) {
            const bool quad = flags & SF::F_QUAD;
            CollTriangle tri = coll_triangle_contact_a(mem, s, face, plane);
            if (quad && tri.kind != COLL_FACE) {
                const CollTriangle second = coll_triangle_contact_b(mem, s, face, plane);
                if (second.kind == COLL_FACE || tri.kind == COLL_NONE) tri = second;
            }
            kind = tri.kind;
            contact = tri.contact;
            surface = tri.surface;
            if (kind != COLL_NONE && p.detail != 0 && (p.detail & COLL_LOOK_AHEAD)) {
                w.c = add(w.c, w.d);
                surface = add(w.c, scale_shift(n, narrow(dot(sub(v0, w.c), n)), 14));
                contact = w.c;
            }
        }
        w.c = saved_c;
        if (kind == COLL_NONE) return false;
    }
    std::uint32_t info = 0;
    if (!material_info(mem, s, face, info)) return false;
    if (p.nearest != 1) {
        w.face = face;
        w.kind = kind;
        w.contact = contact;
        w.surface = surface;
        w.info = info;
        return true;
    }
    CollVec x = sub(add(add(w.c, w.m), w.d), plane);
    if (kind == COLL_EDGE) x = add(x, w.m);
    const std::int64_t dist = narrow(dot(x, x));
    if (dist < w.rec_distance) {
        w.rec_distance = dist;
        w.rec_contact = contact;
        w.rec_surface = surface;
        w.rec_info = info;
        w.rec_face = face;
    }
    return false;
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
        return coll_test_face(mem, s, face);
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
    std::fill_n(s.face_marks.begin(), std::min<std::size_t>((w.arrays.face_count >> 5) + 1, s.face_marks.size()), 0u);
    return room_grid_faces(mem, shape, grid, count, range, [&](std::uint32_t face) {
        if (face >= w.arrays.face_count) return false;
        std::uint32_t& mark = s.face_marks[face >> 5];
        const std::uint32_t bit = 1u << (face & 31);
        if (mark & bit) return false;
        mark |= bit;
        return coll_test_face(mem, s, face);
    });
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
        for (std::uint32_t i = 0; i < w.arrays.face_count && !hit; ++i) hit = coll_test_face(mem, s, i);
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
