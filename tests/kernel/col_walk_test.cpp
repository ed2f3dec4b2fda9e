// The walks through byte code: an entity with a sphere probe at its feet
// walks by its speed over floors, steps, ramps and walls put by entities of
// their own, and the markers tell why it stopped. Beside them the follow
// camera's two walk offsets and the 2-D pick of a box.
#include <gtest/gtest.h>

#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/screen.h"
#include "tests/kernel/col_fixture.h"

namespace orvane::test::col {
namespace {

constexpr std::int32_t U = 64;

ShapeDef wall_x(std::int16_t x) {  // a wall across x, facing -x, 50 high
    ShapeDef s;
    s.vertices = {{x, -50, 0}, {x, 50, 0}, {x, 50, 50}, {x, -50, 50}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.nx = -127;
    f.flags = ShapeFace::F_QUAD | (3u << ShapeFace::kReachShift);
    s.faces = {f};
    return s;
}

// Falls by 2 units for every unit along x: much steeper than 45 degrees.
ShapeDef ramp() {
    ShapeDef s;
    s.vertices = {{-50, -50, 100}, {50, -50, -100}, {50, 50, -100}, {-50, 50, 100}};
    ShapeFaceDef f;
    f.index = {0, 1, 2, 3};
    f.nx = 113;
    f.nz = 57;
    f.flags = ShapeFace::F_QUAD | (3u << ShapeFace::kReachShift);
    s.faces = {f};
    return s;
}

enum : std::int32_t { WALKER, FLOOR, LOW_FLOOR, STEP, WALL, END_FLOOR, RAMP, BOX10 };
std::vector<Bytes> items() {
    return {
        volume_item(5, 1, 0, {0, 0, 5}),           // the walker's probe: its feet at the entity's position
        shape_item(floor_quad(600), 1, 3),           // a floor at z 0, report 3
        shape_item(floor_quad(55), 1, 3),            // a small one
        shape_item(floor_quad(45, 3), 1, 4),         // a floor 3 units up, report 4
        shape_item(wall_x(20), 1, 5),                // a wall at x 20
        shape_item(floor_quad(600), 0x8001, 6),      // a floor that ends a walk
        shape_item(ramp(), 1, 7),
        box_item({0, 0, 0}, {10 * U, 10 * U, 10 * U}, 2, 8),
    };
}

struct Walk {
    std::int32_t mode = 0;
    std::int32_t step = 4;  // whole units
    std::int32_t slope = 0;
    std::int32_t iterations = 1;
    std::int32_t probe = WALKER;
};

// f7 by main's speed; results: the two angles in res(0) and res(1), the
// first entry in res(2).
void walk(Asm& a, const Walk& w) {
    a.op("col_op_walk_speed_item", {n(w.mode), n(w.step), n(0), n(w.slope), n(w.iterations), n(0xFFFF), n(w.probe),
                                    res(0), res(1), res(2)});
}

std::int32_t marker(std::int32_t m) { return m * 64; }

TEST(ColWalk, WhereTheWalkEndsAndWhy) {
    struct Case {
        const char* name;
        std::vector<Obstacle> ground;
        Walk walk;
        std::array<std::int16_t, 3> speed;
        std::array<std::int32_t, 3> start;  // whole units
        std::array<std::int32_t, 3> want;   // whole units
        std::int32_t want_result;           // the first entry: a marker, an obstacle (its index + 100) or 0
        std::int32_t near = 2;              // raw
    } cases[] = {
        {"one step over a floor", {{.item = FLOOR}}, {}, {3, 0, 0}, {0, 0, 0}, {3, 0, 0}, 0},
        {"three steps", {{.item = FLOOR}}, {.iterations = 3}, {3, 0, 0}, {0, 0, 0}, {9, 0, 0}, 0},
        // The nearest ground is the higher floor where both are in reach.
        {"up a step", {{.item = LOW_FLOOR, .x = -45}, {.item = STEP, .x = 55}}, {.mode = 0x400, .iterations = 6},
         {2, 0, 0}, {0, 0, 0}, {12, 0, 3}, 0},
        {"a floor of the class that ends a walk", {{.item = END_FLOOR}}, {}, {3, 0, 0}, {0, 0, 0}, {3, 0, 0},
         marker(-4)},
        {"nothing below", {}, {}, {3, 0, 0}, {0, 0, 0}, {3, 0, -4}, marker(-2)},
        {"nothing below, falling back", {}, {.mode = 0x200}, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, marker(-2)},
        {"a floor out of reach", {{.item = FLOOR, .z = -9}}, {}, {3, 0, 0}, {0, 0, 0}, {3, 0, -4}, marker(-2)},
        {"a wall stops it", {{.item = FLOOR}, {.item = WALL}}, {.iterations = 10}, {4, 0, 0}, {0, 0, 0},
         {12, 0, 0}, 101},
        // The ground probe looks one radius ahead along its way down: the
        // entity stands on the surface below it. 3 units along x the ramp
        // is 6 units lower.
        {"steep going down", {{.item = RAMP}}, {.step = 16, .slope = 0x2000}, {3, 0, 0}, {0, 0, 0}, {3, 0, -6},
         marker(-3), U / 4},
        {"steep going up", {{.item = RAMP}}, {.step = 16, .slope = 0x2000}, {-3, 0, 0}, {0, 0, 0}, {0, 0, 0}, 100},
        {"steep going down, falling back", {{.item = RAMP}}, {.mode = 0x200, .step = 16, .slope = 0x2000},
         {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, 100},
        {"a gentle slope", {{.item = RAMP}}, {.step = 16, .slope = 0x1000}, {3, 0, 0}, {0, 0, 0}, {3, 0, -6}, 0,
         U / 4},
        {"iterations 0: back at the start", {{.item = FLOOR}}, {.iterations = 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0},
         0},
        {"iterations 0 ended by an edge", {{.item = STEP}}, {.iterations = 0}, {5, 0, 0}, {0, 0, 3}, {0, 0, 3},
         marker(-2)},
        {"mode 0x100 does nothing", {{.item = FLOOR}}, {.mode = 0x100, .iterations = 3}, {3, 0, 0}, {0, 0, 0},
         {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(items(), c.ground, [&](Asm& a) { walk(a, c.walk); }, [&](ColGame& g) {
            g.set_speed(c.speed[0], c.speed[1], c.speed[2]);
            g.m().set(g.own(), Obj::x, c.start[0] * U);
            g.m().set(g.own(), Obj::y, c.start[1] * U);
            g.m().set(g.own(), Obj::z, c.start[2] * U);
        });
        EXPECT_NEAR(g.x(), c.want[0] * U, c.near);
        EXPECT_NEAR(g.y(), c.want[1] * U, c.near);
        EXPECT_NEAR(g.z(), c.want[2] * U, c.near);
        const std::int32_t want = c.want_result >= 100 ? static_cast<std::int32_t>(g.entry(c.want_result - 100))
                                                       : c.want_result;
        EXPECT_EQ(g.result(2), want);
        EXPECT_EQ(g.k().col->p.detail, 0);
        EXPECT_EQ(g.k().col->p.nearest, 0);
    }
}

TEST(ColWalk, TheGroundsAnglesComeBackAndABoxProbeTakesTheLastContact) {
    // A walk over the floor, then one with a box probe: the box has no
    // contact of its own, so the height is the last sphere contact's.
    ColGame g(items(), {{.item = FLOOR}, {.item = BOX10, .z = -10}}, [](Asm& a) {
        walk(a, {});
        a.op("col_op_walk_speed_item", {n(0), n(4), n(0), n(0), n(1), n(0xFFFF), n(BOX10), res(3), res(4), res(5)});
    }, [](ColGame& g) { g.set_speed(3, 0, 0); });
    // The floor's normal, straight up: heading 0, elevation a quarter turn.
    EXPECT_EQ(g.result(0), 0);
    EXPECT_EQ(g.result(1), 0x4000 * 64);
    EXPECT_EQ(g.result(2), 0);
    EXPECT_EQ(g.result(5), 0);
    EXPECT_NEAR(g.x(), 6 * U, 2);
    EXPECT_NEAR(g.z(), 0, 2);
}

TEST(ColWalk, AnObjectProbeWalksAsTheItemDoes) {
    ColGame g(items(), {{.item = FLOOR}, {.item = WALL}}, [](Asm& a) {
        a.op("obj_op_put", {obj::whole(P), n(WALKER)});
        a.op("col_op_walk_speed_object", {n(0), n(4), n(0), n(0), n(10), n(0xFFFF), obj::whole(P), res(0), res(1),
                                          res(2)});
    }, [](ColGame& g) { g.set_speed(4, 0, 0); });
    EXPECT_NEAR(g.x(), 12 * U, 2);
    EXPECT_EQ(static_cast<std::uint32_t>(g.result(2)), g.entry(1));
}

TEST(ColWalk, ThePivotWalkReadsTheTrialsOperandsAndWalksByItsMove) {
    // No animation (mode 0xFD): the move vector an earlier test left stands,
    // and the walk takes its x and y.
    ColGame g(items(), {{.item = FLOOR}}, [](Asm& a) {
        a.op("col_op_test_move_item", {n(2), n(0), n(0), n(-1), n(0xFFFF), n(WALKER), res(3)});
        a.op("col_op_walk_item", {n(0xFD), obj::whole(P), n(0), n(0), n(1), n(77), res(4), n(0xFFFF), obj::whole(P),
                                  res(5), n(0), n(4), n(0), n(0), n(1), n(0xFFFF), n(WALKER), res(0), res(1), res(2)});
    });
    EXPECT_EQ(g.result(4), 77 * 64);  // the trial's V: its target
    EXPECT_NEAR(g.x(), 2 * U, 2);
    EXPECT_EQ(g.result(2), 0);
}

TEST(ColWalk, TheFollowCameraAddsTheWalksHeightAndPitchUntilAWalkClearsThem) {
    constexpr std::uint16_t S = 0x1400;
    struct Case {
        const char* name;
        std::int32_t mode;  // of a walk before the display pass; -1 none
        std::int32_t height;
        std::int16_t pitch;
    } cases[] = {
        {"both offsets", -1, 100, 0x10},
        {"mode byte 1 clears the height", 1, 0, 0x10},
        {"mode byte 2 clears the pitch", 2, 100, 0},
        {"mode byte 0 keeps both", 0x100, 100, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(
            items(), {{.item = FLOOR}},
            [&](Asm& a) {
                a.op("scr_op_init", {arg::w(S)}).op("scr_op_set_scene", {arg::w(SCENE)});
                a.op("scr_op_follow_entity", {n(0), n(3), n(1), n(2), n(3), n(0x10), n(0x20), n(0x30)});
                a.op("scr_op_show", {arg::w(S)});
                if (c.mode >= 0) walk(a, {.mode = c.mode});
            },
            [](ColGame& g) {
                g.k().col->walk_height = 100;
                g.k().col->walk_pitch = 0x10;
                g.m().set(g.own(), Obj::ax, std::int16_t{0x100});
            });
        // Follow the main entity itself: its handle.
        g.m().set(g.main_ctx() + S, Screen::follow_handle, g.m().get(g.own(), Obj::owner));
        EXPECT_TRUE(g.step());
        const Addr sc = g.main_ctx() + S;
        EXPECT_EQ(g.m().get(sc, Screen::cam_z), g.z() + 3 * U + c.height);
        EXPECT_EQ(g.m().get(sc, Screen::cam_x), g.x() + 1 * U);
        EXPECT_EQ(g.m().get(sc, Screen::cam_ax), 0x100 + 0x10 + c.pitch);
        EXPECT_EQ(g.m().get(sc, Screen::cam_az), 0x30);
    }
}

TEST(ColPick, TheTwoDPickFindsTheBoxUnderThePoint) {
    constexpr std::uint16_t S = 0x1400;
    for (const std::int32_t x : {5, 50}) {
        SCOPED_TRACE(x);
        ColGame g(items(), {{.item = BOX10, .x = 0, .z = 0}}, [&](Asm& a) {
            a.op("scr_op_init", {arg::w(S)}).op("scr_op_set_type", {n(0)}).op("scr_op_set_scene", {arg::w(SCENE)});
            // Raw positions: the point (x, 5) in whole units times 64.
            a.op("col_op_pick_at_point", {n(x * U), n(5 * U), res(0)});
            read_results(a, 1, 2);
        });
        if (x == 5) {
            EXPECT_EQ(g.result(0), 0x00020008 * 64);  // the box's report and class words
            EXPECT_EQ(static_cast<std::uint32_t>(g.result(1)), g.entry(0));
        } else {
            EXPECT_EQ(g.result(0), 0);
            EXPECT_EQ(g.result(1), 0);
        }
        EXPECT_EQ(g.result(2), 0);
    }
}

}  // namespace
}  // namespace orvane::test::col
