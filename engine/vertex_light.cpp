// The lights that reach one object, the light of one corner, and the
// shadow lists that lit polygons join.
#include "engine/vertex_light.h"
#include "engine/vertex_light_steps.h"

#include <algorithm>
#include <cstdlib>

#include "engine/backend.h"
#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/variant.h"

namespace orvane {

namespace {

namespace SV = ScreenVertex;

// Light reaches a corner in two stages. For each object g3_gather_lights turns the lights into its
// model space and lists the indices of those in reach; g3_light_vertex_mode then walks that list
// for a corner, adds the lights to the base colour and scales by depth. The gather must run first,
// as the corner steps read its list and positions. Point lights also file polygons for shadows on
// the way, or leave a pending bit while there is no record.
std::int64_t dot(const MtxPoint& n, const MtxPoint& d) {
    return std::int64_t{n[0]} * d[0] + std::int64_t{n[1]} * d[1] + std::int64_t{n[2]} * d[2];
}

std::uint64_t l1(const MtxPoint& d) {
    return static_cast<std::uint64_t>(std::abs(std::int64_t{d[0]}) + std::abs(std::int64_t{d[1]}) +
                                      std::abs(std::int64_t{d[2]}));
}

MtxPoint minus(const MtxPoint& a, const MtxPoint& b) {
    return {mtx_wrap_sub(a[0], b[0]), mtx_wrap_sub(a[1], b[1]), mtx_wrap_sub(a[2], b[2])};
}

// A list of polygons that does not take the same one twice in a row.
template <std::size_t N>
void append(std::array<Addr, N>& list, std::uint32_t& n, Addr p) {
    // A full list drops the polygon silently. Only the last entry is compared, so A, A, B, A is
    // kept as A, B, A.
    if (n == N || (n > 0 && list[n - 1] == p)) return;
    list[n++] = p;
}

void record(const Memory& mem, LightRecord& L, Addr p) {
    if (p == 0) return;
    const std::uint32_t flags = mem.get(p, FaceRecord::facflag);
    if (flags & ShapeFace::F_RECEIVER) append(L.receivers, L.receiver_count, p);
    if (flags & ShapeFace::F_CASTER) append(L.casters, L.caster_count, p);
}


}  // namespace

void g3_gather_lights(Kernel& k, Addr obj, std::uint32_t model_flags) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    LightState& ls = *k.lights;
    st.lighting = st.screen_lighting;
    st.constant_colour = false;
    ls.gathered_count = 0;
    // Cleared before the constant-colour return, so such an object leaves with an empty list and
    // no light marked.
    for (std::uint32_t i = 0; i < ls.count; ++i) ls.lights[i].gathered = 0;
    if (model_flags & ShapeItem::M_LIGHT_MODE_0) st.lighting = 0;
    if (model_flags & ShapeItem::M_CONSTANT_COLOUR) {
        st.constant_colour = true;
        st.lighting = 2;
        return;
    }
    const MtxPoint centre{mem.get(obj, Obj::centre_x), mem.get(obj, Obj::centre_y), mem.get(obj, Obj::centre_z)};
    const std::int64_t radius = mem.get(obj, Obj::radius);
    for (std::uint32_t i = 0; i < ls.count; ++i) {
        LightRecord& L = ls.lights[i];
        if ((model_flags & ShapeItem::M_MORPH) && (L.flags & LF_EXCLUDABLE)) continue;
        if (L.flags & LF_DIRECTIONAL) {
            if (model_flags & ShapeItem::M_NO_DIRECTIONAL) continue;
            mtx_obj_to_obj(mem, *k.mtx, 0, obj, L.m);
            // Subtracting the transformed origin takes the translation out, so for a directional
            // light pos holds a turned direction, not a place.
            L.pos = minus(g3_xform_units(L.m, L.dir), g3_xform_units(L.m, {0, 0, 0}));
        } else {
            if (model_flags & ShapeItem::M_NO_POINT) continue;
            mtx_obj_to_obj(mem, *k.mtx, L.obj, obj, L.m);
            L.pos = g3_xform_units(L.m, L.offset);
            if (L.spot)
                L.tip = g3_xform_units(L.m, {L.offset[0] + L.dir[0], L.offset[1] + L.dir[1], L.offset[2] + L.dir[2]});
            const MtxPoint d = minus(centre, L.pos);
            // Compared in 64 bits: a far light is never gathered by a wrapped square.
            const std::int64_t r = radius + L.reach;
            const std::int64_t d2 = std::int64_t{d[0]} * d[0] + std::int64_t{d[1]} * d[1] + std::int64_t{d[2]} * d[2];
            if (d2 > r * r) continue;
        }
        L.gathered = 1;
        ls.gathered[ls.gathered_count++] = static_cast<std::uint8_t>(i);
    }
}

void g3_light_vertex(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes, std::uint16_t colour) {
    const G3Backend* be = k.variant != nullptr ? k.variant->backend3d : nullptr;
    (be != nullptr && be->light_vertex != nullptr ? be->light_vertex : g3_light_vertex_mode)(k, p, sv, normal_bytes,
                                                                                              colour);
}

bool g3_point_light_amount(Kernel& k, std::uint32_t g, const G3LightPoint& p, const G3Normal& n, std::int32_t fk,
                           std::int64_t& amount) {
    const FaceState& st = *k.g3;
    LightState& ls = *k.lights;
    LightRecord& L = ls.lights[ls.gathered[g]];
    const bool camera_space = p.flags & ShapeVertex::V_CAMERA_SPACE;
    const MtxPoint& pos = camera_space ? L.pos_cam : L.pos;
    const MtxPoint v{p.x, p.y, p.z};
    const MtxPoint d = minus(v, pos);
    // The sum of the axis distances stands in for the length and needs no root: (3, 4, 0) counts
    // as 7, not 5.
    const std::uint64_t reach_l1 = l1(d);
    if (reach_l1 >= static_cast<std::uint64_t>(L.reach)) return false;
    const auto dist = static_cast<std::int64_t>(reach_l1);
    // Filed before the cone and facing tests, so a polygon the light then passes over still joins
    // its shadow lists.
    if (L.flags & LF_SHADOWS) {
        // The bit is the light record's index, not g, because g3_record_pending_shadows indexes
        // the records directly.
        if (st.record != 0) record(k.mem, L, st.record);
        else k.g3->pending_shadow_lights |= 1u << ls.gathered[g];
    }
    if (L.spot) {
        const MtxPoint axis = minus(camera_space ? L.tip_cam : L.tip, pos);
        const std::int64_t a = dot(axis, d);
        // The bound tightens with distance. At reach 1000 the cone is multiplied by 0 at distance
        // 200, by 500 at 600 and by nearly the full distance at the rim; closer than 200 the a <=
        // 0 test still shuts out what lies behind.
        const std::int64_t edge = ((5 * dist - L.reach) >> 2) * L.cone;
        if (a <= 0 || a <= edge) return false;
    }
    std::int64_t q, f;
    if (p.flags & ShapeVertex::V_POINT_LIT) {
        q = dist + 1;
        // f / q is exactly 16 whatever the distance or normal, so an eighth of the intensity
        // remains after the shift by 7; the 128 below leaves all of it.
        f = q * 16;
    } else if (camera_space && dist <= 200) {
        q = dist + 1;
        f = q * 128;
    } else if ((p.flags & ShapeVertex::V_TWO_SIDED) && !camera_space) {
        q = dist + 50;
        f = dot(n, d) - 6400 + L.bias;
        // A negative product means the normal points towards the camera. Turning the sign then
        // makes the light count on the side the camera sees.
        if (dot(n, minus(v, st.camera_in_model)) < 0) f = -f;
        if (f <= 0) return false;
    } else {
        q = dist + 50;
        // d runs from the light to the point, so a surface facing the light gives a negative
        // product. The 6400 lets light past the edge: with no bias, a product of 6000 still gives
        // f = 400.
        const std::int64_t t = dot(n, d) + L.bias - 6400;
        if (t >= 0) return false;
        f = -t;
    }
    // Flat up to inner, then linear with eight fraction bits: inner 100, slope -32, intensity_256
    // 16384 and q 108 give (16384 - 256) >> 8 = 63.
    const std::int64_t intensity = q <= L.inner ? L.intensity : (((q - L.inner) * L.slope + L.intensity_256) >> 8);
    std::int64_t a = mtx_wrap32(intensity * f / q) >> 7;
    // Only half of the amount flickers: 160 with fk 8 becomes (160 + 80) >> 1 = 120, and fk 16
    // leaves it whole.
    if (p.flags & ShapeVertex::V_FLICKER) a = (a + ((a * fk) >> 4)) >> 1;
    amount = a;
    return true;
}

void g3_light_vertex_mode(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                          std::uint16_t colour) {
    Memory& mem = k.mem;
    const FaceState& st = *k.g3;
    LightState& ls = *k.lights;
    if (!g3_light_mode_lights(k, sv, (normal_bytes & 0xFF000000u) | LightState::kDefaultColour)) return;
    // Written whole before the colours, which replace their own bytes at the end.
    mem.put32(sv + SV::kLight, normal_bytes);
    const G3Normal n = g3_normal_of(normal_bytes);
    const std::uint32_t c = colour & 0xFFF;
    // Sums and products in 64 bits: a corner under many bright lights
    // saturates instead of wrapping to a dark colour.
    std::int64_t rgb[3] = {ls.red[c], ls.green[c], ls.blue[c]};
    const bool flickers = p.flags & ShapeVertex::V_FLICKER;
    const std::int32_t fk = flickers ? g3_flicker_factor(k, p) : 0;
    if (flickers)
        for (std::int64_t& v : rgb) v = mtx_wrap32(v * fk) >> 4;

    const bool camera_space = p.flags & ShapeVertex::V_CAMERA_SPACE;
    for (std::uint32_t g = 0; g < ls.gathered_count; ++g) {
        const LightRecord& L = ls.lights[ls.gathered[g]];
        if (L.flags & LF_DIRECTIONAL) {
            std::int64_t e = dot(n, camera_space ? L.pos_cam : L.pos);
            // A product of 0 gives 8064 >> 7 = 63 times the colour, and -8064 gives 126 times.
            // Two-sided corners take the absolute value, so they never fall below 63.
            e = (p.flags & ShapeVertex::V_TWO_SIDED) ? 8064 + std::abs(e) : 8064 - e;
            if (e >= 0) {
                for (int i = 0; i < 3; ++i) rgb[i] += (e >> 7) * L.colour[i];
            } else {
                // Past the point of no light, all three channels change by the same amount,
                // whatever the light's colour.
                for (std::int64_t& x : rgb) x += (e >> 7) * L.largest;
            }
            continue;
        }
        std::int64_t a = 0;
        if (g3_point_light_amount(k, g, p, n, fk, a))
            for (int i = 0; i < 3; ++i) rgb[i] += a * L.colour[i];
    }

    const std::int64_t w = ls.depth_factor[static_cast<std::uint32_t>(g3_depth_row(mem, sv))];
    std::uint8_t out[3];
    // Clamped only after the depth scaling, so a sum over 255 can still come into range: 300 at
    // factor 16384 gives 150.
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((rgb[i] * w) >> 15, 0, 255));
    mem.set(sv, SV::red, out[0]);
    mem.set(sv, SV::green, out[1]);
    mem.set(sv, SV::blue, out[2]);
    if (st.lighting != 0 && p.vertex != 0) mem.set(p.vertex, ShapeVertex::stored_light, out[1]);
}

void g3_record_pending_shadows(Kernel& k, Addr rec, std::uint32_t lights) {
    LightState& ls = *k.lights;
    for (std::uint32_t i = 0; i < LightState::kMaxLights; ++i)
        if (lights & (1u << i)) record(k.mem, ls.lights[i], rec);
}

void g3_record_shadow_receiver(Kernel& k, Addr rec, const G3LightPoint& at) {
    Memory& mem = k.mem;
    LightState& ls = *k.lights;
    if (rec == 0) return;
    // The space comes from the record's facing flag, not from at.flags, so the caller's point must
    // match it.
    const bool camera_space = mem.get(rec, FaceRecord::facflag) & ShapeFace::F_FACING;
    const MtxPoint v{at.x, at.y, at.z};
    for (std::uint32_t g = 0; g < ls.gathered_count; ++g) {
        LightRecord& L = ls.lights[ls.gathered[g]];
        // Directional lights are left out because their pos is a direction and has no distance to
        // test.
        if ((L.flags & (LF_SHADOWS | LF_DIRECTIONAL)) != LF_SHADOWS) continue;
        if (l1(minus(v, camera_space ? L.pos_cam : L.pos)) < static_cast<std::uint64_t>(L.reach)) record(mem, L, rec);
    }
}

}  // namespace orvane
