// Planar shadows: every caster polygon a shadow-casting light reached is
// projected from the light onto the ground plane and onto the planes of the
// receiver polygons it reached, and filed as a background-remap polygon.
#include <limits>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/image_item.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"

namespace orvane {

namespace {

namespace SV = ScreenVertex;
namespace FR = FaceRecord;
namespace SF = ShapeFace;
namespace SM = ShapeMaterial;

// The world's up axis in camera space is taken at this length, then >> 8.
constexpr std::int32_t kUpLength = 10'000'000;
// kUpLength >> 8, the length of the shifted up axis: a plane offset along it counts 39,062 per
// whole unit.
constexpr std::int64_t kUpUnit = 39'062;

constexpr bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::int64_t dot(const MtxPoint& a, const MtxPoint& b) {
    return std::int64_t{a[0]} * b[0] + std::int64_t{a[1]} * b[1] + std::int64_t{a[2]} * b[2];
}

// The depth is component 1, which is why the projection below divides by at[1].
MtxPoint corner_cam(const Memory& mem, Addr rec, int i) {
    const Addr c = rec + FR::corner(i);
    return {mem.get(c, SV::cam_x), mem.get(c, SV::cam_depth), mem.get(c, SV::cam_z)};
}

// Drops the 15 fraction bits, rounding down, so that products with a plane normal stay small.
MtxPoint whole(const MtxPoint& p) { return {p[0] >> 15, p[1] >> 15, p[2] >> 15}; }

// Casts caster c from the light at l (17.15) onto the plane (n, d).
void cast(Kernel& k, Addr c, const MtxPoint& l, const MtxPoint& n, std::int64_t d) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    const LightState& ls = *k.lights;
    // The ground offset with its lift is summed in 64 bits; along the up axis 32 bits reach about
    // 54,976 units.
    if (!fits32(d)) return;
    const std::uint32_t cflags = mem.get(c, FR::facflag);
    const bool quad = cflags & SF::F_QUAD;
    const int corners = quad ? 4 : 3;
    const Addr face = ls.scratch + LightState::kShadowFace;
    const Addr mat = ls.scratch + LightState::kShadowMaterial;
    const Addr img = ls.scratch + LightState::kShadowImage;
    const Addr verts = ls.scratch + LightState::kShadowCorners;
    for (int i = 0; i < corners; ++i) {
        G3ShadowCorner sc;
        // One corner that cannot be cast drops the whole polygon; nothing has been submitted yet.
        if (!g3_shadow_corner(k, corner_cam(mem, c, i), l, n, static_cast<std::int32_t>(d), sc)) return;
        const Addr v = verts + static_cast<Addr>(i) * SV::kSize;
        mem.fill(v, 0, SV::kSize);
        mem.set(v, SV::x, sc.x);
        mem.set(v, SV::y, sc.y);
        mem.set(v, SV::depth, sc.depth);
        mem.set(v, SV::cam_x, sc.cam[0]);
        mem.set(v, SV::cam_depth, sc.cam[1]);
        mem.set(v, SV::cam_z, sc.cam[2]);
    }
    mem.fill(face, 0, SF::kSize);
    for (int i = 0; i < 4; ++i) {
        // A triangle's fourth corner repeats corner 2, as only three scratch vertices were written
        // for it.
        const int from = quad || i < 3 ? i : 2;
        mem.set(face, SF::index(i), static_cast<std::uint16_t>(from));
        mem.set(face, SF::u(i), mem.get(c + FR::corner(from), SV::u));
        mem.set(face, SF::v(i), mem.get(c + FR::corner(from), SV::v));
    }
    mem.set(face, SF::flags, SF::F_REMAP | (quad ? SF::F_QUAD : 0u));

    mem.fill(mat, 0, SM::kSize);
    const Addr cmat = mem.get(c, FR::factex);
    // A tint caster has no image of its own, so it takes the flat scratch image; others keep their
    // bitmap, whose texels go with the copied u and v.
    const bool tint = cmat != 0 && mem.mapped(cmat, SM::kSize) && mem.get(cmat, SM::texture) == SM::kTint;
    const Addr tex = tint ? img : mem.get(c, FR::facbmp);
    // Stored relative to the material, whose texture field is at offset 0; a zero left by the fill
    // means no texture.
    if (tex != 0) mem.set(mat, SM::texture, static_cast<std::int32_t>(tex - mat));

    // The polygon belongs to the caster's object, drawn whatever the
    // distances of the object drawn last.
    const Addr obj = st.obj;
    const std::uint8_t trans = st.obj_translucency;
    const std::int32_t far = st.far_distance;
    st.obj = mem.get(c, FR::obj);
    st.obj_translucency = 0;
    st.far_distance = st.screen_far;
    st.facing = false;
    g3_submit_polygon(k, face, verts, mat);
    // Puts back what the submission borrowed, so that later drawing sees its own object,
    // translucency and distance.
    st.obj = obj;
    st.obj_translucency = trans;
    st.far_distance = far;
}

}  // namespace

// Follows the ray from light l through p to the plane. Both points are 17.15 camera space; n may
// have any length, and d is n dotted with the whole-unit vector from the light to the plane. Only
// a negative d can succeed, and out is written only on success.
bool g3_shadow_corner(const Kernel& k, const MtxPoint& p, const MtxPoint& l, const MtxPoint& n, std::int32_t d,
                      G3ShadowCorner& out) {
    const FaceState& st = *k.g3;
    const MtxPoint rel{static_cast<std::int32_t>(std::int64_t{p[0]} - l[0]),
                       static_cast<std::int32_t>(std::int64_t{p[1]} - l[1]),
                       static_cast<std::int32_t>(std::int64_t{p[2]} - l[2])};
    std::int64_t e = dot(whole(rel), n);
    // The corner must lie between light and plane: with d = -3200, an e of 0 is level with the
    // light and -3201 is past the plane.
    if (e >= 0 || e < d) return false;
    // Limits the stretch for corners close to the light: with d = -3200, an e of -40 becomes -100,
    // so the ray is lengthened 32 times, not 80.
    if (e >= d / 32) e = d / 32;
    if (e == 0) return false;
    MtxPoint at{};
    for (int i = 0; i < 3; ++i) {
        // Scales the ray by d / e: a component of 1000 with d = -3200 and e = -800 lands 4000 from
        // the light. Multiplying first keeps the fraction.
        const std::int64_t q = std::int64_t{rel[i]} * d / e;
        if (!fits32(q) || !fits32(l[i] + q)) return false;
        at[i] = static_cast<std::int32_t>(l[i] + q);
    }
    const std::int32_t depth = at[1] >> 15;
    // The test on at[1] protects the divisions below: a depth of exactly 0 would pass the others
    // if the near limit were 0.
    if (depth < 0 || depth > st.screen_far || depth < st.screen_near || at[1] <= 0) return false;
    const std::int64_t sx = std::int64_t{at[0]} * st.focal_x16 / at[1] + st.centre_x16;
    // Negated because screen y runs against camera z.
    const std::int64_t sy = -(std::int64_t{at[2]} * st.focal_y16 / at[1]) + st.centre_y16;
    if (!fits32(sx) || !fits32(sy)) return false;
    out.x = static_cast<std::int32_t>(sx);
    out.y = static_cast<std::int32_t>(sy);
    // Filed four units nearer than the plane, 100 as 96, and never below 0; cam keeps the
    // unshifted point.
    out.depth = depth > 4 ? depth - 4 : 0;
    out.cam = at;
    return true;
}

// Casts each light's listed casters onto the ground, the receivers' planes or both, as the
// screen's render flags ask. It rescales the lights' centres in place, so a second run over the
// same centres would shift them again.
void g3_draw_shadows(Kernel& k, Addr sc) {
    Memory& mem = k.mem;
    LightState& ls = *k.lights;
    const std::uint16_t flags = mem.get(sc, Screen::render_flags);
    // A compaction that moved the pool has forgotten the listed polygons.
    if (k.g3->pool == 0) return;
    // Built once, before the lights, because every tint caster shares it.
    const Addr img = ls.scratch + LightState::kShadowImage;
    mem.fill(img, 0, ImageItem::kPixels);
    mem.set(img, ImageItem::kind, std::uint8_t{5});
    mem.set(img, ImageItem::flat_colour, std::uint8_t{1});

    const Matrix& w2c = k.mtx->world_to_camera;
    const MtxPoint origin = ls.camera_origin;
    // Rotated at great length to keep precision, then cut down so that plane offsets fit 32 bits.
    const MtxPoint up_full = mtx_rotate_vector(w2c, {0, 0, kUpLength});
    const MtxPoint up{up_full[0] >> 8, up_full[1] >> 8, up_full[2] >> 8};
    for (std::uint32_t i = 0; i < ls.count; ++i) {
        LightRecord& L = ls.lights[i];
        const MtxPoint centre = L.centre_cam;
        // Turns the centre from whole units into the 17.15 that cast expects, 3 becoming 98,304.
        // This comes before the caster test, so every light is converted; the local copy stays in
        // whole units for the plane offsets.
        L.centre_cam = {static_cast<std::int32_t>(static_cast<std::uint32_t>(centre[0]) << 15),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(centre[1]) << 15),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(centre[2]) << 15)};
        if (L.caster_count == 0) continue;
        const auto to_light = [&](const MtxPoint& a) {
            return MtxPoint{mtx_wrap_sub(a[0], centre[0]), mtx_wrap_sub(a[1], centre[1]),
                            mtx_wrap_sub(a[2], centre[2])};
        };
        if (flags & RF_SHADOW_GROUND) {
            // The ground passes through camera_origin at right angles to up; d is negative only
            // when the light is above it.
            const std::int64_t d = dot(to_light(origin), up);
            if (d < 0)
                for (std::uint32_t j = 0; j < L.caster_count; ++j) {
                    const Addr c = L.casters[j];
                    const Addr obj = mem.get(c, FR::obj);
                    // Raises the plane towards the light for this caster: a shadow value of 10
                    // adds 390,620, so a ground 1000 units below the light counts as 990. An
                    // object outside memory adds nothing.
                    const std::int64_t lift =
                        mem.mapped(obj, Obj::kSize) ? std::int64_t{mem.get(obj, Obj::shadow)} * kUpUnit : 0;
                    cast(k, c, L.centre_cam, up, d + lift);
                }
        }
        if (flags & RF_SHADOW_RECEIVERS) {
            for (std::uint32_t r = 0; r < L.receiver_count; ++r) {
                const Addr f = L.receivers[r];
                // Three corners fix the plane, for quads too; cast gets only that plane, not the
                // receiver's outline.
                const MtxPoint a = whole(corner_cam(mem, f, 0)), b = whole(corner_cam(mem, f, 1)),
                               c = whole(corner_cam(mem, f, 2));
                const std::int64_t ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
                const std::int64_t vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
                // Cross product of two edges, scaled down by 256: edges of 100 along x and y give
                // nz = 10,000 >> 8 = 39. A zero normal makes d zero, and nothing is cast.
                const std::int64_t nx = (uy * vz - uz * vy) >> 8, ny = (uz * vx - ux * vz) >> 8,
                                   nz = (ux * vy - uy * vx) >> 8;
                if (!fits32(nx) || !fits32(ny) || !fits32(nz)) continue;
                const MtxPoint n{static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
                                 static_cast<std::int32_t>(nz)};
                const std::int64_t d = dot(to_light(a), n);
                // Negative only when the light is on the side the normal points to, which the
                // corner order decides.
                if (d < 0)
                    for (std::uint32_t j = 0; j < L.caster_count; ++j) cast(k, L.casters[j], L.centre_cam, n, d);
            }
        }
    }
}

}  // namespace orvane
