// The lighting tables from a screen's fog, and the frame's lights.
#include "engine/lighting.h"

#include <algorithm>
#include <cstdlib>

#include "engine/backend.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/lighting_state.h"
#include "engine/matrix_state.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/variant.h"

namespace orvane {

// Turns a screen's fog settings into lookup tables and collects the lights of its scene for the
// frame. LightState starts with neutral tables; g3_set_lighting_params refills the colour and
// depth tables from a screen, while g3_fill_shade_tables fills the shade tables on its own. At the
// start of a frame g3_prepare_program_lights picks the back end's routine or the usual one, which
// writes a LightRecord in camera space for each light that can matter. That needs the camera
// matrices and world view sphere of g3_setup_camera to be in place.
std::unique_ptr<LightState> g3_new_light_state(Kernel& k) {
    auto st = std::make_unique<LightState>();
    st->scratch = k.static_alloc(LightState::kScratchSize, 4);
    return st;
}

namespace {

// The ambient part every code starts from when no fog was ever computed:
// full brightness at a depth factor of 1.
constexpr std::int32_t kFullAmbient = 255 * 128;

// One colour table: the offset of the nibble at `shift` over the base, summed
// modulo 2^32: a script's ambient colour times its level can lie anywhere in
// 32 bits.
void fill_colour_table(std::array<std::int32_t, LightState::kCodes>& t, unsigned shift, std::int32_t base) {
    for (std::uint32_t c = 0; c < LightState::kCodes; ++c) {
        const std::uint32_t nibble = c >> shift;
        // The low three bits give steps of 4096 and bit 3 the sign. From a base of 32,640, nibble
        // 3 gives 44,928 and nibble 11 gives 20,352.
        const std::uint32_t m = (nibble & 7) * 16 * 256;
        const std::uint32_t b = static_cast<std::uint32_t>(base);
        t[c] = static_cast<std::int32_t>((nibble & 8) ? b - m : b + m);
    }
}

MtxPoint offset_of(const Memory& mem, Addr light) {
    return {mem.get(light, Obj::centre_x), mem.get(light, Obj::centre_y), mem.get(light, Obj::centre_z)};
}

bool fits_u32(std::uint64_t v) { return v <= 0xFFFFFFFFu; }

// The camera test: a light of limited reach is taken when its sphere can
// meet the view sphere.
bool reaches_view(std::int64_t dx, std::int64_t dy, std::int64_t dz, std::int64_t r) {
    const std::uint64_t d2 =
        static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy) + static_cast<std::uint64_t>(dz * dz);
    // The distance is judged first: from 65,536 units on, a light is refused whatever its reach.
    // Past this point the distance fits 32 bits, so a larger squared radius must cover it.
    if (!fits_u32(d2)) return false;
    const std::uint64_t r2 = static_cast<std::uint64_t>(r * r);
    if (!fits_u32(r2)) return true;
    return d2 <= r2;
}

}  // namespace

LightState::LightState() {
    fill_colour_table(red, 0, kFullAmbient);
    fill_colour_table(green, 4, kFullAmbient);
    fill_colour_table(blue, 8, kFullAmbient);
    depth_factor.fill(256);
    // With a slope of 0 the fog adds nothing, so every depth gets four times the level, capped at
    // 127.
    g3_fill_shade_tables(*this, 0, 0);
}

// Averages the three signed nibble offsets, rounding toward zero. Code 0x0A3 has parts 48, -32 and
// 0, which give 16 / 3 = 5. The result stays within -112 to 112 and so fits the signed byte.
std::int8_t g3_shade_offset_of(std::uint32_t code) {
    const auto part = [code](unsigned shift) {
        const std::int32_t m = static_cast<std::int32_t>((code >> shift) & 7) * 16;
        return (code >> shift) & 8 ? -m : m;
    };
    return static_cast<std::int8_t>((part(0) + part(4) + part(8)) / 3);
}

// Fog starts at a quarter of the far distance and scales with the level, so level 0 stays 0. Level
// 10, far 4000, slope 20 and depth 2024 give 40 + (1024 * 20 * 40 >> 16) = 52. A negative slope
// darkens, down to 0.
std::uint8_t g3_depth_shade_at(std::int32_t depth, std::int32_t far, std::int32_t slope, std::uint32_t level) {
    const std::int64_t base = std::int64_t{level} * 4, start = far / 4;
    // Taken in 64 bits: a steep fog's product passes 32 bits long before
    // the shade reaches its end.
    const std::int64_t fog = depth <= start ? 0 : ((std::int64_t{depth} - start) * slope * base) >> 16;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(base + fog, 0, 127));
}

void g3_fill_shade_tables(LightState& ls, std::int32_t far, std::int32_t slope) {
    for (std::uint32_t c = 0; c < LightState::kCodes; ++c) ls.shade_offset[c] = g3_shade_offset_of(c);
    // Row z stands for depth z * 64, the same step as in the depth_factor table.
    for (std::uint32_t z = 0; z < LightState::kDepths; ++z)
        for (std::uint32_t l = 0; l < LightState::kLevels; ++l)
            ls.depth_shade[z][l] = g3_depth_shade_at(static_cast<std::int32_t>(z * 64), far, slope, l);
}

// 256 stands for a factor of 1 and holds up to a quarter of the far distance. With far 4000 and
// slope -40, z 2024 gives 256 - 160 = 96. The result is not clamped, so it can fall below 0.
std::int32_t g3_depth_factor_at(std::int32_t z, std::int32_t far, std::int32_t slope) {
    const std::int32_t start = far / 4;
    if (z <= start) return 256;
    return 256 + static_cast<std::int32_t>((std::int64_t{z - start} * slope) >> 8);
}

void g3_set_lighting_params(Kernel& k, std::uint32_t sc) {
    const Memory& mem = k.mem;
    LightState& ls = *k.lights;
    // Used as the level that multiplies the three ambient colours, not as a distance: level 255
    // with colour 128 gives 32,640, the base the tables start with.
    const std::int64_t level = mem.get(sc, Screen::fog_distance);
    const auto ambient = [&](Field<std::int16_t> f) {
        return mtx_wrap32(std::int64_t{mem.get(sc, f)} * level);
    };
    const std::int32_t far = mem.get(sc, Screen::far), slope = mem.get(sc, Screen::fog_step);
    for (std::uint32_t i = 0; i < LightState::kDepths; ++i)
        ls.depth_factor[i] = g3_depth_factor_at(static_cast<std::int32_t>(i * 64), far, slope);
    fill_colour_table(ls.red, 0, ambient(Screen::fog_red));
    fill_colour_table(ls.green, 4, ambient(Screen::fog_green));
    fill_colour_table(ls.blue, 8, ambient(Screen::fog_blue));
}

void g3_prepare_lights(Kernel& k, Addr sc) { g3_prepare_lights_with(k, sc, true); }

void g3_prepare_program_lights(Kernel& k, Addr sc) {
    // The variant, its back end and the back end's own routine may each be absent; the usual
    // routine then runs.
    const G3Backend* be = k.variant != nullptr ? k.variant->backend3d : nullptr;
    (be != nullptr && be->prepare_lights != nullptr ? be->prepare_lights : g3_prepare_lights)(k, sc);
}

// Without `colours` the records keep black and a `largest` of 0; all else is filled in the same
// way.
void g3_prepare_lights_with(Kernel& k, Addr sc, bool colours) {
    Memory& mem = k.mem;
    LightState& ls = *k.lights;
    FaceState& st = *k.g3;
    const FrameState& fs = *k.frame3d;
    const std::uint16_t rf = mem.get(sc, Screen::render_flags);
    // The second lighting mode wins when both bits are set.
    st.screen_lighting = (rf & RF_LIGHTING_2) ? 2 : (rf & RF_LIGHTING_1) ? 1 : 0;
    ls.render_flags = rf;
    ls.count = 0;
    ls.gathered_count = 0;
    // Where the world's origin lands in camera space, kept so that directions can be freed of the
    // camera's translation below.
    ls.camera_origin = g3_xform_units(k.mtx->world_to_camera, {0, 0, 0});
    const bool shadows = rf & (RF_SHADOW_RECEIVERS | RF_SHADOW_GROUND);
    const MtxPoint view{mem.get(sc, Screen::sphere_x), mem.get(sc, Screen::sphere_y), mem.get(sc, Screen::sphere_z)};
    const std::int32_t view_r = mem.get(sc, Screen::sphere_radius);

    for (const Addr o : g3_scene_objects(mem, sc)) {
        // Lights past the limit are dropped in scene order, not by strength or distance.
        if (ls.count == LightState::kMaxLights) break;
        if (mem.get(o, Obj::kind) != Obj::K_LIGHT) continue;
        std::uint8_t flags = mem.get(o, Obj::light_flags);
        // Reads the light's own flag, before it is masked for screens that show no shadows.
        if (st.screen_lighting == 2 && !(flags & LF_SHADOWS)) continue;
        if ((mem.get(o, Obj::state) & FRAME_SHORT_CUTS) &&
            !mtx_sphere_near(mem, o, fs.view_world.x, fs.view_world.y, fs.view_world.z, fs.view_world.radius))
            continue;
        Matrix to_cam;
        mtx_obj_to_obj(mem, *k.mtx, o, sc, to_cam);
        const MtxPoint offset = offset_of(mem, o);
        const MtxPoint centre = g3_xform_units(to_cam, offset);
        const std::int32_t reach = mem.get(o, Obj::reach);
        if (reach != 0xFFFF && !reaches_view(std::int64_t{view[0]} - centre[0], std::int64_t{view[1]} - centre[1],
                                             std::int64_t{view[2]} - centre[2], std::int64_t{view_r} + reach))
            continue;

        // The record is claimed only after every test, so a rejected light leaves no gap. Records
        // are reused from frame to frame: `cone` is not written for directional lights, and
        // `tip_cam` only for spots.
        LightRecord& L = ls.lights[ls.count++];
        L.obj = o;
        L.kind = mem.get(o, Obj::kind);
        if (!shadows) flags &= static_cast<std::uint8_t>(~LF_SHADOWS);
        L.flags = flags;
        L.reach = reach;
        L.intensity = mem.get(o, Obj::intensity);
        L.colour = {};
        if (colours) L.colour = {mem.get(o, Obj::red), mem.get(o, Obj::green), mem.get(o, Obj::blue)};
        L.largest = std::max({L.colour[0], L.colour[1], L.colour[2]});
        L.bias = -(std::int32_t{mem.get(o, Obj::bias)} * 4096);
        L.intensity_256 = L.intensity * 256;
        L.inner = std::max<std::int32_t>(mem.get(o, Obj::falloff), 200);
        // Intensity holds up to `inner` and then falls in a line to the reach: intensity 100,
        // inner 200 and reach 456 give -25,600 / 256 = -100 per unit. When the reach is no larger
        // than `inner`, the slope is 0 and the division by zero is avoided.
        if (L.inner < reach) {
            L.slope = -L.intensity_256 / (reach - L.inner);
        } else {
            L.inner = reach;
            L.slope = 0;
        }
        L.centre_cam = centre;
        L.m = to_cam;
        L.gathered = 0;
        L.spot = 0;
        L.caster_count = L.receiver_count = 0;
        L.offset = offset;
        L.dir = {mem.get(o, Obj::dir_x), mem.get(o, Obj::dir_y), mem.get(o, Obj::dir_z)};
        if (!(flags & LF_DIRECTIONAL)) {
            const std::uint8_t cone = mem.get(o, Obj::cone);
            // A cone of 127 or more shines all round and needs neither angle nor tip.
            L.spot = cone < 127;
            L.cone = L.spot ? (mtx_cos_table[(cone >> 1) * 16u] >> 17) : 0;
            L.pos_cam = centre;
            // The tip lies one direction length from the light's centre, wherever
            // the centre lies in the light's own space.
            if (L.spot)
                L.tip_cam = g3_xform_units(to_cam, {offset[0] + L.dir[0], offset[1] + L.dir[1], offset[2] + L.dir[2]});
        } else {
            Matrix to_world;
            mtx_obj_to_obj(mem, *k.mtx, o, 0, to_world);
            const MtxPoint p = g3_xform_units(to_world, offset);
            // The direction runs from the light's world position to the origin, scaled so that its
            // largest part is 128: (300, -600, 0) gives (-64, 128, 0). It replaces the direction
            // read from the object.
            std::int32_t big = std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
            // A light exactly at the origin gets a zero direction instead of a division by zero.
            if (big == 0) big = 1;
            for (int i = 0; i < 3; ++i) L.dir[i] = static_cast<std::int32_t>(-(std::int64_t{p[i]} * 128) / big);
            const MtxPoint d = g3_xform_units(k.mtx->world_to_camera, L.dir);
            // The transform also adds the camera's translation; taking it off leaves a pure
            // direction, which is what pos_cam holds for a directional light.
            for (int i = 0; i < 3; ++i) L.pos_cam[i] = mtx_wrap_sub(d[i], ls.camera_origin[i]);
        }
    }
}

}  // namespace orvane
