// The entity's own motion and the limited turns, through byte code: main is
// the running entity, its own Obj the one moved.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "kernel/entity.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "tests/support/game.h"

namespace orvane::test {
namespace {

constexpr std::uint32_t kVars = 0x4000;
// Globals: what the own Obj held right after the opcode, and the results.
constexpr std::uint16_t MOVED = 0x200, SLOT = 0x202, V1 = 0x210, V2 = 0x214, V3 = 0x218, AFTER = 0x21C;
constexpr std::uint16_t ARR = 0x400;  // an object array of two records

struct Own {
    std::int32_t x = 0, y = 0, z = 0;
    std::int16_t ax = 0, ay = 0, az = 0;
    std::int16_t sx = 0, sy = 0, sz = 0;  // speed, whole units
};

class MotionTest : public ::testing::Test {
protected:
    // main yields once (the own Obj is laid out then), runs `body`, and
    // records its moved flag and transform slot before the turn ends, when
    // the end-of-run marking would consume them.
    void play(const std::function<void(Asm&)>& body, const Own& o, std::uint16_t slot = 0x0107) {
        g = std::make_unique<Game>();
        ASSERT_EQ(g->run_main(
                      [&](Asm& a) {
                          body(a);
                          a.let(dst::global_int(MOVED), ex::local_short(Entity::mark_all.off));
                          a.let(dst::global_int(SLOT), ex::local_int(Obj::transform_slot.off));
                          a.yield();
                      },
                      kVars),
                  0);
        Memory& m = g->m();
        const Addr own = g->k().main_ctx;
        m.set(own, Obj::x, o.x);
        m.set(own, Obj::y, o.y);
        m.set(own, Obj::z, o.z);
        m.set(own, Obj::ax, o.ax);
        m.set(own, Obj::ay, o.ay);
        m.set(own, Obj::az, o.az);
        m.set(own, Obj::transform_slot, slot);
        m.put16(own + Entity::kSpeed, static_cast<std::uint16_t>(o.sx));
        m.put16(own + Entity::kSpeed + 2, static_cast<std::uint16_t>(o.sy));
        m.put16(own + Entity::kSpeed + 4, static_cast<std::uint16_t>(o.sz));
        // Two records of main's, placed under its own Obj.
        const Addr arr = own + ARR;
        m.put8(arr - 1, 0xFF);
        m.put16(arr - 4, 2 * Obj::kSize + 8);
        for (int i = 0; i < 2; ++i) {
            m.set(arr + static_cast<Addr>(i) * Obj::kSize, Obj::parent, own);
            m.set(arr + static_cast<Addr>(i) * Obj::kSize, Obj::transform_slot, std::uint16_t{0x0105});
        }
        m.put32(own + V1, 0x5A5A5A5A);
        m.put32(own + V2, 0x5A5A5A5A);
        m.put32(own + V3, 0x5A5A5A5A);
        ASSERT_TRUE(g->step());
    }

    Addr own() { return g->k().main_ctx; }
    Addr rec(int i) { return own() + ARR + static_cast<Addr>(i) * Obj::kSize; }
    Memory& m() { return g->m(); }

    std::unique_ptr<Game> g;
};

Operand n(std::int32_t v) { return ex::num(v); }

TEST_F(MotionTest, TheOwnObjMovesAndTurnsAndAsksForItsObjectsToBeRePlaced) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        Own before, after;
        bool moved;
        std::uint16_t slot;  // the transform slot right after the opcode
    };
    const std::vector<Case> cases = {
        {"e7", [](Asm& a) { a.op("obj_op_invalidate_self"); }, {.x = 5}, {.x = 5}, false, 0},
        {"4c",
         [](Asm& a) {
             a.op("obj_op_set_self_position", {n(1), n(-2), n(3)});
         },
         {.x = 7},
         {.x = 64, .y = -128, .z = 192},
         true,
         0},
        {"4d",
         [](Asm& a) {
             a.op("obj_op_move_self", {n(1), n(-2), n(3)});
         },
         {.x = 7, .z = 1},
         {.x = 71, .y = -128, .z = 193},
         true,
         0},
        {"4d wraps",
         [](Asm& a) {
             a.op("obj_op_move_self", {n(1), n(0), n(0)});
         },
         {.x = 0x7FFFFFC0},
         {.x = INT32_MIN},
         true,
         0},
        {"f0",
         [](Asm& a) {
             a.op("obj_op_set_self_angles", {n(70000), n(0x9000), n(-1)});
         },
         {.ax = 9},
         {.ax = 4464, .ay = -0x7000, .az = -1},
         true,
         0},
        {"f1",
         [](Asm& a) {
             a.op("obj_op_turn_self", {n(70000), n(1), n(-0x10001)});
         },
         {.ay = 0x7FFF, .az = 3},
         {.ax = 4464, .ay = -0x8000, .az = 2},
         true,
         0},
        {"90", [](Asm& a) { a.op("obj_op_apply_speed"); }, {.x = 3, .sx = 1}, {.x = 67, .sx = 1}, true, 0},
        {"90 on every axis, wrapping",
         [](Asm& a) { a.op("obj_op_apply_speed"); },
         {.x = 0x7FFFFFC0, .y = 10, .z = INT32_MIN, .sx = 1, .sy = -2, .sz = -1},
         {.x = INT32_MIN, .y = 10 - 128, .z = 0x7FFFFFC0, .sx = 1, .sy = -2, .sz = -1},
         true,
         0},
        {"fa at zero speed",
         [](Asm& a) { a.op("obj_op_apply_local_speed"); },
         {.x = 5, .az = 0x4000},
         {.x = 5, .az = 0x4000},
         false,
         0x0107},
        // +y turned a quarter about z is -x.
        {"fa in the own frame",
         [](Asm& a) { a.op("obj_op_apply_local_speed"); },
         {.x = 5, .az = 0x4000, .sy = 2},
         {.x = 5 - 128, .az = 0x4000, .sy = 2},
         false,
         0},
        {"fa unturned",
         [](Asm& a) { a.op("obj_op_apply_local_speed"); },
         {.sx = 1, .sy = 2, .sz = -3},
         {.x = 64, .y = 128, .z = -192, .sx = 1, .sy = 2, .sz = -3},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.code, c.before);
        const Own& w = c.after;
        EXPECT_EQ(m().get(own(), Obj::x), w.x);
        EXPECT_EQ(m().get(own(), Obj::y), w.y);
        EXPECT_EQ(m().get(own(), Obj::z), w.z);
        EXPECT_EQ(m().get(own(), Obj::ax), w.ax);
        EXPECT_EQ(m().get(own(), Obj::ay), w.ay);
        EXPECT_EQ(m().get(own(), Obj::az), w.az);
        EXPECT_EQ(g->gint(MOVED), c.moved ? 1 : 0);
        EXPECT_EQ(static_cast<std::uint16_t>(g->gint(SLOT)), c.slot);
        EXPECT_TRUE(g->t.host.errors_.empty());
    }
}

TEST_F(MotionTest, TurnsTowardAPointOrADirectionAreLimitedAndTakeTheShortWay) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> code;
        Own before;
        std::int32_t v1, v2, v3;  // x angle and z angle as integers, length raw
        int object;               // the record turned: -1 the own Obj
    };
    constexpr int self = -1, first = 0, second = 1;
    const auto fb = [](std::int32_t x, std::int32_t y, std::int32_t max) {
        return [=](Asm& a) {
            a.op("obj_op_turn_self_to_point",
                 {n(x), n(y), n(0), n(max), dst::global_long(V1), dst::global_long(V2), dst::global_long(V3)});
        };
    };
    const std::vector<Case> cases = {
        // Toward its own position: the angles it has, the x angle signed.
        {"fb at the own position", fb(3, 0, 0x100), {.x = 192, .ax = -0x1000, .az = -0x1000}, -4096, 61440, 0, self},
        // From -0x1000 to 0x8000 the short way is back by 0x7000.
        {"fb half a turn and more ahead, unlimited", fb(0, -5, -1), {.az = -0x1000}, 0, 0x8000, 320, self},
        {"fb half a turn and more ahead, limited", fb(0, -5, 0x100), {.az = -0x1000}, 0, 0xEF00, 320, self},
        {"fb a difference of -0x500 limited to 0x100",
         fb(0, 7, 0x100),
         {.ax = 0x20, .az = 0x500},
         0,
         0x400,
         7 * 64,
         self},
        // Straight up: the x angle turns toward 0x4000, the z angle stays.
        {"escape 22",
         [](Asm& a) {
             a.op("obj_op_turn_to_vector", {obj::element(ARR, ex::num(1)), n(0), n(0), n(5), n(-1),
                                            dst::global_long(V1), dst::global_long(V2), dst::global_long(V3)});
         },
         {},
         0x4000,
         0,
         5,
         second},
        // The point (10, 5, 0) seen from main at (10, 0, 0) turned a quarter
        // about z lies on its +x axis: heading 0xC000, the short way back.
        {"escape 23 under a turned parent",
         [](Asm& a) {
             a.op("obj_op_turn_to_point", {obj::whole(ARR), n(10), n(5), n(0), n(-1), dst::global_long(V1),
                                           dst::global_long(V2), dst::global_long(V3)});
         },
         {.x = 640, .az = 0x4000},
         0,
         0xC000,
         320,
         first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.code, c.before);
        EXPECT_EQ(g->glong(V1), c.v1 * 64);
        EXPECT_EQ(g->glong(V2), c.v2 * 64);
        EXPECT_EQ(g->glong(V3), c.v3);
        // The angles are the script's to store; the transform is dropped.
        const Addr o = c.object < 0 ? own() : rec(c.object);
        EXPECT_EQ(m().get(o, Obj::transform_slot), 0);
        EXPECT_EQ(m().get(own(), Obj::ax), c.before.ax);
        EXPECT_EQ(m().get(own(), Obj::az), c.before.az);
        EXPECT_EQ(g->gint(MOVED), 0);
        EXPECT_TRUE(g->t.host.errors_.empty());
    }
}

TEST_F(MotionTest, ATurnOfNoObjectReadsItsOperandsAndStoresNothing) {
    struct Case {
        const char* name;
        ObjRef o;
    };
    const Case cases[] = {{"none", obj::none()}, {"him 0", obj::him(ex::num(0))}, {"reserved", ObjRef{{0x01, 0xFF}}}};
    // A compound destination: its index expression, then a long element
    // code of the global long array at V2 (element 0 is V2 itself).
    Dest element_of_v2{{dest::compound}};
    for (const std::uint8_t b : ex::num8(0).code) element_of_v2.code.push_back(b);
    element_of_v2.code.insert(element_of_v2.code.end(), {xc::end, dest::global_long_elem, V2 & 0xFF, V2 >> 8});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(
            [&](Asm& a) {
                a.op("obj_op_turn_to_vector", {c.o, n(1), n(2), n(3), n(-1), dst::global_long(V1),
                                               dst::remote_int(0x300, 0x10), dst::global_long(V3)});
                a.op("obj_op_turn_to_point",
                     {c.o, n(1), n(2), n(3), n(-1), dst::global_long(V1), dst::push(), element_of_v2});
                a.let(dst::global_long(AFTER), ex::num(1));
            },
            {.ax = 1, .az = 2}, 0x0107);
        EXPECT_EQ(g->glong(V1), 0x5A5A5A5A);
        EXPECT_EQ(g->glong(V2), 0x5A5A5A5A);
        EXPECT_EQ(g->glong(V3), 0x5A5A5A5A);
        EXPECT_EQ(g->glong(AFTER), 64);  // the statement after them ran
        EXPECT_EQ(static_cast<std::uint16_t>(g->gint(SLOT)), 0x0107);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(m().get(rec(i), Obj::transform_slot), 0x0105);
        EXPECT_TRUE(g->t.host.errors_.empty());
    }
}

}  // namespace
}  // namespace orvane::test
