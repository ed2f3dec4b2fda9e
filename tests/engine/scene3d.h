// A 3-D screen with its scene for the lighting and frame set-up tests: the
// camera at the world origin looking along +y (so world, camera and, for an
// object at the origin, model coordinates coincide), focal length 256 on a
// 640 x 480 window, near 100, far 10,000, a view sphere around the camera,
// the work buffer and the frame's mark block.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/frame_setup.h"
#include "engine/frame_state.h"
#include "engine/lighting.h"
#include "engine/lighting_state.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/arena.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "tests/engine/accelerated_geometry.h"
#include "tests/support/shape_builder.h"
#include "tests/support/test_host.h"

namespace orvane::test {

class Scene3D : public ::testing::Test {
protected:
    static constexpr std::int32_t kFocal = 256, kCentreX = 320, kCentreY = 240;

    void SetUp() override {
        t.start();
        accelerated.emplace(k());
        mem_reset_arena(k(), 64);
        work = mem_alloc(k(), WorkBuffer::kSize, Handle::T_WORK | Handle::ZERO_FILL);
        marks = mem_alloc(k(), FaceState::kMarkBlock, Handle::T_WORK | Handle::ZERO_FILL);
        k().scr->scratch = marks.record;
        screen = block(Screen::kSize);
        scene = block(Scene::kSize);
        Memory& mem = m();
        mem.set(screen, Screen::cam_scale, std::uint16_t{0x100});
        mem.set(screen, Screen::proj_h, std::int16_t{kFocal});
        mem.set(screen, Screen::proj_v, std::int16_t{kFocal});
        mem.set(screen, Screen::centre_x, std::int16_t{kCentreX});
        mem.set(screen, Screen::centre_y, std::int16_t{kCentreY});
        mem.set(screen, Screen::near, 100);
        mem.set(screen, Screen::far, 10000);
        mem.set(screen, Screen::sphere_radius, std::uint16_t{30000});
        mem.set(screen, Screen::work_buffer, work.record);
        mem.set(screen, Screen::scene, scene);
        for (int i = 0; i < 9; ++i) set_distance(i, -1);
        set_distance(7, 20000);  // texture-off
        const Addr head = scene + Scene::kHead, tail = scene + Scene::kTail;
        mem.set(head, Obj::ring_next, tail);
        mem.set(tail, Obj::ring_prev, head);
        mem.set(tail, Obj::ring_next, tail);
        k().target.x1 = 0;
        k().target.y1 = 0;
        k().target.x2 = 639;
        k().target.y2 = 479;
    }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    FaceState& st() { return *t.k.g3; }
    LightState& ls() { return *t.k.lights; }
    FrameState& fs() { return *t.k.frame3d; }
    Addr block(std::uint32_t n) { return mem_alloc(k(), n, Handle::T_WORK | Handle::ZERO_FILL).block; }
    // An item slot for an object's item: it holds the item's offset from
    // itself. One for each item, as in a program's item table.
    Addr item_slot(Addr item) {
        Addr& slot = slots_[item];
        if (slot == 0) {
            slot = block(4);
            m().put32(slot, item - slot);
        }
        return slot;
    }
    std::map<Addr, Addr> slots_;
    Addr pool() const { return work.block; }
    void set_distance(int i, std::int32_t v) {
        t.k.mem.put32(screen + Screen::kDistances + 4 * i, static_cast<std::uint32_t>(v));
    }

    // An object at a world position in whole units, linked at the end of
    // the scene.
    Addr add(std::uint8_t kind, std::int32_t x, std::int32_t y, std::int32_t z) {
        Memory& mem = m();
        const Addr o = block(Obj::kSize);
        mem.set(o, Obj::kind, kind);
        mem.set(o, Obj::scale, std::uint16_t{0x100});
        move(o, x, y, z);
        const Addr tail = scene + Scene::kTail, last = mem.get(tail, Obj::ring_prev);
        mem.set(o, Obj::ring_prev, last);
        mem.set(o, Obj::ring_next, tail);
        mem.set(last, Obj::ring_next, o);
        mem.set(tail, Obj::ring_prev, o);
        return o;
    }
    void move(Addr o, std::int32_t x, std::int32_t y, std::int32_t z) {
        m().set(o, Obj::x, x * 64);
        m().set(o, Obj::y, y * 64);
        m().set(o, Obj::z, z * 64);
    }

    struct LightDef {
        std::int16_t red = 200, green = 100, blue = 40;
        std::uint16_t reach = 1000, falloff = 2000;
        std::uint8_t flags = 0, cone = 127;
        std::int8_t bias = 0;
        std::int8_t dx = 0, dy = 127, dz = 0;
    };
    Addr add_light(const LightDef& d, std::int32_t x, std::int32_t y, std::int32_t z) {
        Memory& mem = m();
        const Addr o = add(Obj::K_LIGHT, x, y, z);
        mem.set(o, Obj::intensity, std::int16_t{256});
        mem.set(o, Obj::red, d.red);
        mem.set(o, Obj::green, d.green);
        mem.set(o, Obj::blue, d.blue);
        mem.set(o, Obj::reach, d.reach);
        mem.set(o, Obj::falloff, d.falloff);
        mem.set(o, Obj::light_flags, d.flags);
        mem.set(o, Obj::cone, d.cone);
        mem.set(o, Obj::bias, d.bias);
        mem.set(o, Obj::dir_x, d.dx);
        mem.set(o, Obj::dir_y, d.dy);
        mem.set(o, Obj::dir_z, d.dz);
        return o;
    }

    Addr load(const ShapeDef& s) {
        const ShapeBytes bytes = build_shape(s);
        const Addr a = block(static_cast<std::uint32_t>(bytes.size()));
        m().write(a, bytes);
        return a;
    }
    Addr add_shape(Addr shape, std::int32_t x, std::int32_t y, std::int32_t z, std::uint16_t radius = 200) {
        const Addr o = add(Obj::K_SHAPE, x, y, z);
        m().set(o, Obj::item, item_slot(shape));
        m().set(o, Obj::radius, radius);
        return o;
    }

    // The ambient colour and level the tables are built from, with the
    // depth factors of a far distance and fog slope.
    void ambient(std::int16_t r, std::int16_t g, std::int16_t b, std::int32_t level, std::int32_t far = 10000,
                 std::int32_t slope = 0) {
        Memory& mem = m();
        mem.set(screen, Screen::fog_red, r);
        mem.set(screen, Screen::fog_green, g);
        mem.set(screen, Screen::fog_blue, b);
        mem.set(screen, Screen::fog_distance, level);
        mem.set(screen, Screen::fog_step, slope);
        mem.set(screen, Screen::far, far);
        g3_set_lighting_params(k(), screen);
    }

    // The frame set up and the lights gathered for an object at the world
    // origin, lit as a corner of no face.
    void begin_lighting(Addr obj, std::uint32_t model_flags) {
        g3_begin_frame(k(), screen);
        g3_gather_lights(k(), obj, model_flags);
        st().camera_in_model = {0, 0, 0};
        st().light_face_flags = 0;
        st().record = 0;
    }

    // The objects of the scene ring in order.
    std::vector<Addr> ring() { return g3_scene_objects(m(), screen); }

    TestKernel t;
    std::optional<AcceleratedGeometry> accelerated;
    Alloc work{}, marks{};
    Addr screen = 0, scene = 0;
};

}  // namespace orvane::test
