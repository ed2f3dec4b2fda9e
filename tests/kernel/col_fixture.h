// A small scene for the collision tests, built by byte code: every
// obstacle is an entity of its own that selects main's Scene and puts one
// item there; main is the entity that tests, with its probe items and an
// object array of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/item.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "tests/support/bytes.h"
#include "tests/support/game.h"
#include "tests/support/shape_builder.h"

namespace orvane::test::col {

inline constexpr std::uint16_t SCENE = 0x1000;  // main's Scene
inline constexpr std::uint16_t H = 0x100;       // main's globals: the obstacles' handles, longs
inline constexpr std::uint16_t R = 0x600;       // main's globals: results, longs
inline constexpr std::uint16_t P = 0x400;       // main's own object array (one record)
inline constexpr std::uint16_t A = 0x100;       // an obstacle's array
inline constexpr std::uint32_t kMainVars = 0x2000;

inline Operand n(std::int32_t v) { return ex::num(v); }
inline Dest res(int i) { return dst::global_long(static_cast<std::uint16_t>(R + 4 * i)); }

// Items; box corners and sizes are raw positions (64 to the unit).
inline Bytes box_item(std::array<std::int16_t, 3> corner, std::array<std::int16_t, 3> size, std::uint16_t klass = 1,
                      std::int16_t report = 0) {
    Bytes b(BoxItem::kSize, 0);
    b[0] = orvane::Item::BOX;
    put16(b, 8, report);
    put16(b, 10, klass);
    for (int i = 0; i < 3; ++i) {
        put16(b, BoxItem::off_x.off + 2 * i, corner[i]);
        put16(b, BoxItem::size_x.off + 2 * i, size[i]);
    }
    return b;
}
inline Bytes volume_item(std::uint16_t radius, std::uint16_t klass = 1, std::int16_t report = 0,
                         std::array<std::int16_t, 3> centre = {}) {
    Bytes b(LightItem::kSize, 0);
    b[0] = orvane::Item::VOLUME;
    put16(b, 8, report);
    put16(b, 10, klass);
    for (int i = 0; i < 3; ++i) put16(b, LightItem::centre_x.off + 2 * i, centre[i]);
    put16(b, LightItem::radius.off, radius);
    return b;
}
// A shape item whose bounding sphere holds every face, with its report and
// class words and its collision sphere.
inline Bytes shape_item(const ShapeDef& s, std::uint16_t klass = 1, std::int16_t report = 0,
                        std::uint16_t coll_radius = 0) {
    Bytes b = build_shape(s);
    put16(b, ShapeItem::report.off, report);
    put16(b, ShapeItem::klass.off, klass);
    put16(b, ShapeItem::radius.off, 30000);
    put16(b, ShapeItem::coll_radius.off, coll_radius);
    return b;
}

// A flat square quad of side 2 x half at height z, facing up.
inline ShapeDef floor_quad(std::int16_t half, std::int16_t z = 0) {
    ShapeDef s;
    s.vertices = {{static_cast<std::int16_t>(-half), static_cast<std::int16_t>(-half), z},
                  {half, static_cast<std::int16_t>(-half), z},
                  {half, half, z},
                  {static_cast<std::int16_t>(-half), half, z}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.nz = 127;
    f.flags = ShapeFace::F_QUAD | (static_cast<std::uint32_t>(half / 64 + 2) << ShapeFace::kReachShift);
    s.faces = {f};
    return s;
}

struct Obstacle {
    std::int32_t item = 0;
    std::int32_t x = 0, y = 0, z = 0;  // whole units
    bool mirrored = false;
    int copies = 1;  // entities of the same program
};

// main defines the Scene, starts the obstacles and yields twice (their puts
// are made by then); `body` runs in its third frame, after the test has had
// its say in `before`.
struct ColGame : Game {
    ColGame(std::vector<Bytes> items, std::vector<Obstacle> obstacles, const std::function<void(Asm&)>& body,
            const std::function<void(ColGame&)>& before = {}) {
        Asm a;
        a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
        std::uint16_t slot = 0;
        for (std::size_t i = 0; i < obstacles.size(); ++i) {
            const Obstacle& o = obstacles[i];
            const std::string name = "ob" + std::to_string(i);
            Asm kid;
            kid.op("obj_op_select_scene").w(SCENE);
            if (o.mirrored) kid.op("obj_op_put_attr_set");
            one_record_array(kid, A);
            kid.op("obj_op_put_at", {obj::whole(A), n(o.item), n(o.x), n(o.y), n(o.z)});
            kid.label("t").yield().op("vm_op_jump_rel8").rel8("t");
            add(ProgramImage(name).with_code(kid.bytes()).with_vars(0x200).with_stack(64, 64).with_items(items));
            a.op("res_op_load").e(ex::str(name));
            for (int c = 0; c < o.copies; ++c, ++slot) {
                a.op("ent_op_live").e(ex::str(name)).v(dst::global_long(static_cast<std::uint16_t>(H + 4 * slot)));
                handles_of.push_back(static_cast<int>(i));
            }
        }
        one_record_array(a, P);
        a.yield().yield();
        body(a);
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        add(ProgramImage("main").with_code(a.bytes()).with_vars(kMainVars).with_handles(400).with_items(items));
        EXPECT_EQ(run(2), 0);
        for (std::size_t i = 0; i < handles_of.size(); ++i)
            EXPECT_NE(m().get(record(static_cast<int>(i)), Obj::kind), 0) << "obstacle " << i << " has put nothing";
        if (before) before(*this);
        EXPECT_TRUE(step());
    }
    Addr main_ctx() { return k().main_ctx; }
    Addr own() { return k().main_ctx + Entity::kOwnObj; }
    std::uint32_t handle(int i) { return static_cast<std::uint32_t>(glong(static_cast<std::uint16_t>(H + 4 * i))); }
    Addr ctx(int i) { return mem_object(k(), ent_handle_record(k(), handle(i))); }
    Addr record(int i) { return ctx(i) + A; }
    // The result entry of obstacle i's record.
    std::uint32_t entry(int i) { return handle(i) | std::uint32_t{A} << 16; }
    std::int32_t result(int i) { return glong(static_cast<std::uint16_t>(R + 4 * i)); }
    std::int32_t x() { return m().get(own(), Obj::x); }
    std::int32_t y() { return m().get(own(), Obj::y); }
    std::int32_t z() { return m().get(own(), Obj::z); }
    // main's speed words, whole units.
    void set_speed(std::int16_t x, std::int16_t y, std::int16_t z) {
        const std::int16_t v[] = {x, y, z};
        for (int i = 0; i < 3; ++i) m().put16(main_ctx() + Entity::kSpeed + 2 * i, static_cast<std::uint16_t>(v[i]));
    }
    std::vector<int> handles_of;
};

// Reads the result list from its start into res(from), res(from + 1), ...
// for `count` reads.
inline void read_results(Asm& a, int from, int count) {
    a.op("col_op_first_result").v(res(from));
    for (int i = 1; i < count; ++i) a.op("col_op_next_result").v(res(from + i));
}

}  // namespace orvane::test::col
