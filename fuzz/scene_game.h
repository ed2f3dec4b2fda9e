// The game that the shape and image targets play: a 3-D screen over the
// whole 640 x 480 picture with a scene of its own, lit by a light, and a
// flat screen over it with another scene. Main sets them up, runs the
// target's puts and then turns the camera every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/matrix.h"
#include "kernel/arena.h"
#include "kernel/colour_tables.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "tests/support/assembler.h"

namespace orvane::fuzz {

inline constexpr std::uint16_t kView = 0x100, kFlat = 0x300, kViewScene = 0x500, kFlatScene = 0x600;
inline constexpr std::uint16_t kLight = 0x700, kArrays = 0x800;  // object arrays, 0x800 bytes apart
inline constexpr std::uint32_t kArrayRoom = 16;                  // records each
inline constexpr std::uint32_t kSceneVars = kArrays + 8 * 0x800;

// The array at kArrays + 0x800 i, of kArrayRoom records.
inline std::uint16_t scene_array(int i) { return static_cast<std::uint16_t>(kArrays + 0x800 * i); }

// `puts` runs in the 3-D scene, `flat_puts` in the flat one; the camera
// then turns by `turn` each frame.
inline test::ProgramImage scene_game(const std::function<void(test::Asm&)>& puts,
                                     const std::function<void(test::Asm&)>& flat_puts, std::int16_t turn,
                                     std::vector<test::Bytes> items) {
    using namespace test;
    Asm a;
    const auto n = [](std::int32_t v) { return ex::num(v); };
    for (int i = 0; i < 8; ++i) {
        a.let(dst::global_short(static_cast<std::uint16_t>(scene_array(i) - 1)), n(-1));
        a.let(dst::global_int(static_cast<std::uint16_t>(scene_array(i) - 4)), n(kArrayRoom * 96 + 8));
    }
    a.op("obj_op_define_scene", {arg::w(kFlatScene), arg::w(0)});
    a.op("scr_op_init", {arg::w(kFlat)}).op("scr_op_set_scene", {arg::w(kFlatScene)});
    a.op("obj_op_define_scene", {arg::w(kViewScene), arg::w(0)});
    a.op("scr_op_init", {arg::w(kView)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(kViewScene)});
    a.op("scr_op_set_origin", {n(200), n(160)}).op("scr_op_set_size", {n(240), n(160)});
    a.op("scr_op_set_centre", {n(320), n(240)});
    // The tables come from project_view: the nearest-colour searches of
    // real ones would take most of a run.
    a.op("scr_op_colour_tables",
         {n(Screen::T_NO_TABLES), n(0), n(0), n(0), n(0), n(0), n(0), n(10000), n(128), n(0), n(0), n(0)});
    a.op("scr_op_render_params", {n(0), n(-1), n(-1), n(-1), n(-1), n(-1), n(-1), n(-1), n(20000), n(-1), n(0)});
    a.op("scr_op_set_camera", {n(0), n(0), n(0)});
    a.op("obj_op_put_light", {obj::whole(kLight), n(0), n(256), n(255), n(200), n(100), n(-1), n(0x7F00), n(2000),
                              n(0), n(0), n(100), n(50)});
    puts(a);
    a.op("obj_op_select_scene", {arg::w(kFlatScene)});
    flat_puts(a);
    a.op("scr_op_show", {arg::w(kView)}).op("scr_op_show", {arg::w(kFlat)});
    a.label("frame").yield().op("scr_op_turn_camera", {n(turn), n(turn / 2), n(-turn)});
    a.op("vm_op_jump_rel8").rel8("frame");
    return ProgramImage("main").with_code(a.bytes()).with_vars(kSceneVars).with_handles(8).with_items(std::move(items));
}

// The software build has no projection opcode: the view is given the
// projection a game would have set, focal length 256, near 100, far 10,000,
// and colour tables whose every row is the identity.
inline void project_view(Kernel& k) {
    if (k.main_ctx == 0) return;
    const Addr sc = scr_at(k, kView);
    if (sc == 0 || k.mem.get(sc, Screen::type) != Screen::TYPE_3D || k.mem.get(sc, Screen::proj_h) != 0) return;
    Memory& m = k.mem;
    constexpr std::uint16_t kLevels = 32;
    const auto size = static_cast<std::int32_t>(ColourTables::set_size(kLevels, false));
    const Alloc tables = mem_alloc(k, static_cast<std::uint32_t>(size), Handle::T_WORK);
    if (tables.record == 0) return;
    for (std::int32_t i = 0; i < size; ++i) m.put8(tables.block + static_cast<Addr>(i), static_cast<std::uint8_t>(i));
    m.set(sc, Screen::tables, tables.record);
    m.set(sc, Screen::table_size, size);
    m.set(sc, Screen::renderer_table_size, size);
    m.set(sc, Screen::shade_levels, kLevels);
    m.set(sc, Screen::proj_h, std::int16_t{256});
    m.set(sc, Screen::proj_v, std::int16_t{256});
    m.set(sc, Screen::near, 100);
    m.set(sc, Screen::far, 10000);
    m.set(sc, Screen::sphere_y, std::int16_t{5000});
    m.set(sc, Screen::sphere_radius, std::uint16_t{5201});
    scr_compute_view_angle(k, sc);
    mtx_set_min_sphere_radius(k, 5201 / 16);
    scr_compute_fog(k, sc);
}

}  // namespace orvane::fuzz
