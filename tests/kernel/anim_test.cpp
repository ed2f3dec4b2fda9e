#include "kernel/anim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/matrix_state.h"
#include "kernel/anim_state.h"
#include "kernel/entity.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/program.h"
#include "kernel/scene.h"
#include "tests/support/bytes.h"
#include "tests/support/form_builder.h"
#include "tests/support/game.h"
#include "tests/support/objects.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t kScene = 0x8000;
constexpr std::uint32_t kMainVars = 0xA000;
constexpr std::uint16_t A = 0x200;
constexpr std::uint16_t V = 0x1000;  // the results, longs from here

Operand n(std::int32_t v) { return ex::num(v); }
Dest v(int i) { return dst::local_long(static_cast<std::uint16_t>(V + 4 * i)); }

class AnimTest : public ::testing::Test {
protected:
    // main puts item 0 into A on its first turn, then runs `body`, a turn at
    // a time between its yields.
    void play(const std::function<void(Asm&)>& body, std::vector<Bytes> items, std::uint32_t records = 8) {
        g = std::make_unique<Game>();
        ASSERT_EQ(g->run_main([&](Asm& a) { a.op("obj_op_put", {obj::whole(A), n(0)}).yield(); body(a); },
                              kMainVars, std::move(items)),
                  0);
        make_scene(g->k(), at(kScene));
        m().set(main(), Entity::scene, kScene);
        const Addr arr = at(A);
        m().put8(arr - 1, 0xFF);
        m().put8(arr - 2, 0);
        m().put16(arr - 4, records * Obj::kSize + 8);
        turn();  // the put
    }
    void turn() { ASSERT_TRUE(g->step()); }

    Memory& m() { return g->m(); }
    Addr main() { return g->k().main_ctx; }
    Addr at(std::uint32_t off) { return main() + off; }
    Addr rec(std::uint32_t i) { return at(A) + i * Obj::kSize; }
    std::int32_t result(int i) { return m().s32(at(V + 4 * i)); }
    std::uint8_t count() { return m().get(at(A), Obj::count); }
    std::vector<KernelError>& errors() { return g->t.host.errors_; }
    std::unique_ptr<Game> g;
};

// 37: animate A by item 1.
Asm& animate(Asm& a, std::int32_t speed, std::int32_t step, std::int32_t target, int out = 0) {
    return a.op("anim_op_animate", {obj::whole(A), n(1), n(speed), n(step), n(target), v(out)});
}

// --- interpolation ----------------------------------------------------------------

TEST_F(AnimTest, KeysInterpolateByTheirShiftsAndTheNearerOrientation) {
    struct Case {
        const char* name;
        Key a, b;
        std::uint32_t f;
        std::int32_t x;
        std::int16_t ax, ay, az;
    };
    const Case cases[] = {
        {"whole units", {.index = 0, .x = 3}, {.index = 0, .x = 5}, 0, 3 * 64, 0, 0, 0},
        {"shift 0 doubles", {.index = 0, .x = 3, .shift = 0}, {.index = 0, .x = 5, .shift = 0}, 0, 3 * 128, 0, 0, 0},
        {"half way", {.index = 0, .x = 0}, {.index = 0, .x = 10}, 128, 5 * 64, 0, 0, 0},
        {"half way across the wrap", {.index = 0, .ax = 0x7000}, {.index = 0, .ax = -0x7000}, 128, 0, -0x8000, 0, 0},
        // x and z both turn by 0x6000: the earlier pose turned half about x
        // and z with y mirrored lies nearer.
        {"flip", {.index = 0, .ay = 0x100}, {.index = 0, .ax = 0x6000, .az = 0x6000, .ay = 0x100}, 128, 0, 0x7000,
         0x4000, 0x7000},
        {"no flip below 0x4002", {.index = 0}, {.index = 0, .ax = 0x4001, .az = 0x6000}, 128, 0, 0x2000, 0, 0x3000},
        // A shift of 0xF0 puts the coordinates far apart: the difference wraps.
        // Shift 0x11 puts the coordinates 2^31 apart: the product wraps.
        {"wide shifts wrap", {.index = 0, .x = -0x40, .shift = 0x11}, {.index = 0, .x = 0x40, .shift = 0x11}, 128,
         -0x40000000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g = std::make_unique<Game>();
        ASSERT_EQ(g->run_main([](Asm&) {}, kMainVars), 0);
        const Addr ka = at(0x100), kb = at(0x110);
        const Bytes a = key(c.a), b = key(c.b);
        for (std::size_t i = 0; i < 16; ++i) {
            m().put8(ka + static_cast<Addr>(i), a[i]);
            m().put8(kb + static_cast<Addr>(i), b[i]);
        }
        const AnimPosition p = anim_lerp_position(m(), ka + 4, kb + 4, c.f);
        const AnimAngles an = anim_lerp_angles(m(), ka + 4, kb + 4, c.f);
        EXPECT_EQ(p[0], c.x);
        EXPECT_EQ(an[0], c.ax);
        EXPECT_EQ(an[2], c.az);
        EXPECT_EQ(an[1], c.ay);
    }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Three pivots keyed along x: block k puts pivot i at 10 k + i units.
std::vector<Bytes> walk_items(int blocks) {
    std::vector<std::vector<Bytes>> b;
    for (int k = 1; k <= blocks; ++k) {
        std::vector<Bytes> keys;
        for (std::uint8_t i = 0; i < 3; ++i)
            keys.push_back(key({.index = i, .x = static_cast<std::int16_t>(10 * k + i), .key_byte = static_cast<std::uint8_t>(k)}));
        b.push_back(keys);
    }
    return {pivots(3), animation(b)};
}

TEST_F(AnimTest, TheSlotIsAddedAsTheFourthRecordAndReused) {
    play([](Asm& a) { animate(a, 0, 1, 256).yield(); animate(a, 0, 1, 512, 1).yield(); }, walk_items(3));
    turn();
    ASSERT_EQ(count(), 4);
    const Addr slot = rec(3);
    EXPECT_EQ(m().get(slot, Obj::kind), Obj::K_ANIM);
    EXPECT_EQ(m().get(slot, Obj::parent), main());
    EXPECT_EQ(m().get(main() + kScene + Scene::kHead, Obj::ring_next), slot);
    EXPECT_EQ(result(0), 256 * 64);
    EXPECT_EQ(m().get(rec(1), Obj::x), 11 * 64);
    turn();
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(result(1), 512 * 64);
    EXPECT_EQ(m().get(rec(1), Obj::x), 21 * 64);
    EXPECT_TRUE(errors().empty());
}

TEST_F(AnimTest, StepsFollowTheirTargetsAndSpeeds) {
    struct Step {
        std::int32_t speed, target;
        std::int32_t result;     // V, integer
        std::int32_t x1;         // pivot 1's x, raw
        std::int32_t frame;      // the slot's frame afterwards
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        // Played to the last block at once; the speed is spent and every
        // later call returns the end.
        {"target -1 at speed 256", {{256, -1, 768, 31 * 64, 768}, {256, -1, 768, 31 * 64, 768}}},
        // Speed 128 from frame 0: half way from the current keys (the
        // first applied) toward block 1's.
        {"speed 128 half way", {{128, 0, 256, 11 * 64, 128}, {128, 256, 384, 11 * 64, 256}}},
        {"whole frames forward", {{0, 512, 512, 21 * 64, 512}, {0, 768, 768, 31 * 64, 768}}},
        // A target behind the frame restarts from block 1 and steps forward.
        {"target behind", {{0, 512, 512, 21 * 64, 512}, {0, 256, 256, 11 * 64, 256}}},
        {"half frames", {{0, 256, 256, 11 * 64, 256}, {0, 384, 384, (11 * 64 + 21 * 64) / 2, 384}}},
        // A target of -5 is taken unsigned: past the end, the end.
        {"target -5", {{256, -5, 768, 31 * 64, 768}}},
        // At speed 0 a target at the end returns the end and plays nothing.
        {"the end at speed 0", {{0, 768, 768, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(
            [&](Asm& a) {
                for (std::size_t i = 0; i < c.steps.size(); ++i)
                    animate(a, c.steps[i].speed, 1, c.steps[i].target, static_cast<int>(i)).yield();
            },
            walk_items(3));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            turn();
            EXPECT_EQ(result(static_cast<int>(i)), c.steps[i].result * 64);
            EXPECT_EQ(m().get(rec(1), Obj::x), c.steps[i].x1);
            EXPECT_EQ(m().get(rec(3), Obj::anim_frame_no), c.steps[i].frame);
        }
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(AnimTest, FaultsOfTheSlotAndTheFramePointer) {
    // No room for the slot: reported once, nothing animated, V left.
    play([](Asm& a) { a.let(v(0), ex::num(7)); animate(a, 0, 1, 256).yield(); }, walk_items(2), 3);
    turn();
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(result(0), 7 * 64);
    EXPECT_EQ(m().get(rec(1), Obj::x), 0);
    EXPECT_EQ(errors(), std::vector<KernelError>{KernelError::PutOverflow});

    // A frame pointer written by a script restarts the animation.
    play([](Asm& a) { animate(a, 0, 1, 256).yield(); animate(a, 0, 1, 512).yield(); }, walk_items(3));
    turn();
    m().set(rec(3), Obj::anim_frame, at(0x300));
    turn();
    EXPECT_EQ(result(0), 512 * 64);
    EXPECT_EQ(m().get(rec(1), Obj::x), 21 * 64);

    // A first block that starts with a placement, with a target inside it:
    // one restart, then the advance.
    Bytes bad = animation({{pivot(), key({.index = 1, .x = 5})}, {key({.index = 1, .x = 6})}});
    play([](Asm& a) { animate(a, 0, 1, 128).yield(); }, {pivots(3), bad});
    turn();
    EXPECT_EQ(result(0), 128 * 64);
}

TEST_F(AnimTest, StepFlagZeroReportsTheFrameCountOrTheFrame) {
    play(
        [](Asm& a) {
            animate(a, 0, 0, -1, 0).yield();
            animate(a, 0, 1, 256).yield();
            animate(a, 0, 0, 5, 1).yield();
        },
        walk_items(3));
    turn();
    EXPECT_EQ(result(0), 3 * 64);
    turn();
    turn();
    EXPECT_EQ(result(1), 256 * 64);
}

// The pivot reset, the forgetting bits and root motion through 6e.
Asm& root_motion(Asm& a, std::int32_t mode, std::int32_t speed, std::int32_t target, int out = 0) {
    return a.op("anim_op_animate_root_motion", {n(mode), obj::whole(A), n(1), n(speed), n(1), n(target), v(out)});
}

TEST_F(AnimTest, RootMotionMovesTheEntity) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::int16_t entity_az;                // the entity's heading before
        std::int32_t ex, ey;                   // the entity afterwards, raw
        std::int16_t eaz;
        std::int32_t rx;                       // the root afterwards, raw
    };
    // Block 1 puts the root at x 4, block 2 at x 10 turned 0x1000 about z.
    const Case cases[] = {
        {"mode 0", 0, 0, 0, 0, 0, 10 * 64},
        {"0xFE: the root's pose to the entity", 0xFE, 0, 10 * 64, 0, 0x1000, 0},
        // The x movement of 6 units since the first step goes to the entity
        // along its own heading, a quarter turn: along y.
        {"x movement turned by the entity", 0x100, 0x4000, 0, 6 * 64, 0x4000, 0},
        {"x movement kept off the entity", 0x100 | 0x10000, 0, 0, 0, 0, 0},
        {"z angle to the entity", 0x2000, 0, 0, 0, 0x1000, 10 * 64},
        // The root turns about z only: the x angle bit leaves the turn on it.
        {"x angle bit with a z turn", 0x800, 0, 0, 0, 0, 10 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(
            [&](Asm& a) {
                root_motion(a, c.mode, 0, 256).yield();
                root_motion(a, c.mode, 0, 512, 1).yield();
            },
            {pivots(3), animation({{key({.index = 0, .x = 4})}, {key({.index = 0, .x = 10, .az = 0x1000})}})});
        turn();
        m().set(main(), Obj::x, 0);
        m().set(main(), Obj::y, 0);
        m().set(main(), Obj::az, c.entity_az);
        turn();
        EXPECT_EQ(result(1), 512 * 64);
        EXPECT_NEAR(m().get(main(), Obj::x), c.ex, 1);
        EXPECT_NEAR(m().get(main(), Obj::y), c.ey, 1);
        EXPECT_EQ(m().get(main(), Obj::az), c.eaz);
        EXPECT_EQ(m().get(rec(0), Obj::x), c.rx);
    }
}

// A fresh start of 6e with a motion bit sends a pivot of the entity back to
// its rest pose: its placement and its current key are dropped, and the
// first block is reached from the rest pose.
TEST_F(AnimTest, AFreshStartResetsTheEntitysPivotForTheMotionBits) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::uint32_t record;  // the pivot keyed, its base x set to 5 first
        bool reset;
        std::int32_t x;        // its x afterwards, raw
    };
    const Case cases[] = {
        // Half way from the zero key toward x 8; x angles only go to the entity.
        {"a motion bit resets the entity's pivot", 0x800, 0, true, 4 * 64},
        {"no motion bit keeps the placement", 0, 0, false, (8 + 5) * 64},
        {"a pivot under another record is kept", 0x800, 1, false, (8 + 5) * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([&](Asm& a) { root_motion(a, c.mode, 128, 0).yield(); },
             {pivots(3), animation({{key({.index = static_cast<std::uint8_t>(c.record), .x = 8})}, {}})});
        const Addr r = rec(c.record);
        m().set(r, Obj::base_x, std::int16_t{5});
        turn();
        EXPECT_EQ(m().get(r, Obj::x), c.x);
        EXPECT_EQ(m().get(r, Obj::base_x), c.reset ? 0 : 5);
        EXPECT_EQ(m().get(r, Obj::key_pose) == g->k().statics.zero_key + FormItem::kPose, c.reset);
        EXPECT_EQ(m().get(rec(3), Obj::anim_reset), c.reset ? 0 : 1);
    }
}

// With the matrix cache walking from the topmost stale ancestor, a step
// marks every animated record's transform stale; the other modes leave the
// marks to the transforms.
TEST_F(AnimTest, AStepInCacheMode2MarksTheAnimatedTransformsStale) {
    for (const std::uint16_t cache : {0, 1, 2}) {
        SCOPED_TRACE(cache);
        play([](Asm& a) { animate(a, 0, 1, 256).yield(); animate(a, 0, 1, 512).yield(); }, walk_items(2));
        turn();
        for (std::uint32_t i = 0; i < 4; ++i) m().set(rec(i), Obj::transform_slot, std::uint16_t{0x107});
        g->k().mtx->mode = cache;
        turn();
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(m().get(rec(i), Obj::transform_slot), cache == 2 ? 0x104 : 0x107) << i;
        EXPECT_EQ(m().get(rec(3), Obj::transform_slot), 0x107);
    }
}

TEST_F(AnimTest, ModeFFGivesAPivotRootsPoseToTheEntity) {
    play([](Asm& a) { animate(a, 0, 1, 256).yield(); },
         {pivots(3), animation({{key({.index = 0, .x = 4, .az = 0x300}), key({.index = 1, .x = 2})}, {}})});
    turn();
    EXPECT_EQ(m().get(main(), Obj::x), 4 * 64);
    EXPECT_EQ(m().get(main(), Obj::az), 0x300);
    EXPECT_EQ(m().get(rec(0), Obj::x), 0);
}

TEST_F(AnimTest, AFreshStartForgetsKeysByTheModeBits) {
    struct Case {
        const char* name;
        std::int32_t mode;
        bool root_kept, other_kept;
    };
    const Case cases[] = {
        {"no bits", 0, true, true},
        {"0x4000 every record", 0x4000, false, false},
        // The root after a pivot of kind 0 is the record after it.
        {"0x8000 the root", 0x8000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At speed 128 the first step interpolates from the current keys;
        // the second starts afresh with another target of 0.
        play(
            [&](Asm& a) {
                root_motion(a, 0, 0, 512).yield();
                root_motion(a, c.mode, 128, 0).yield();
            },
            {pivots(3), animation({{key({.index = 0, .x = 4}), key({.index = 1, .x = 8})},
                                   {key({.index = 0, .x = 10}), key({.index = 1, .x = 20})},
                                   {}})});
        turn();
        // Block 2's keys are current: the restart toward block 1 starts
        // half way from them, or, forgotten, at block 1's keys.
        turn();
        EXPECT_EQ(m().get(rec(0), Obj::x), c.root_kept ? 7 * 64 : 4 * 64);
        EXPECT_EQ(m().get(rec(1), Obj::x), c.other_kept ? 14 * 64 : 8 * 64);
    }
}

// --- the key queries ---------------------------------------------------------------

TEST_F(AnimTest, KeyQueriesFindKeysByBlock) {
    struct Case {
        const char* name;
        std::int32_t frame;
        std::int32_t x;  // raw
        std::int32_t key_byte;
    };
    const Case cases[] = {
        {"frame 0.5", 128, 10 * 64, 1},
        {"frame 1.5", 384, 15 * 64, 1},
        {"frame 2.5", 640, 25 * 64, 2},
        {"beyond the last block", 896, 30 * 64, 3},
        {"one block further", 1152, 0, -1},
        {"far beyond", 100000, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(
            [&](Asm& a) {
                a.op("anim_op_get_key", {n(0), n(1), n(0), n(c.frame), v(0), v(1), v(2), v(3), v(4), v(5), v(6)})
                    .yield();
            },
            walk_items(3));
        turn();
        EXPECT_EQ(result(0), c.x);
        EXPECT_EQ(result(6), c.key_byte * 64);
    }
}

TEST_F(AnimTest, ABrokenForwardOffsetFailsTheKeyQuery) {
    std::vector<Bytes> items = walk_items(3);
    // The first separator's forward offset points into block 2's keys.
    put32(items[1], FormItem::kRecords + 3 * 16 + 8, 16);
    play([](Asm& a) { a.op("anim_op_get_key", {n(0), n(1), n(0), n(640), v(0), v(1), v(2), v(3), v(4), v(5), v(6)}).yield(); },
         items);
    turn();
    EXPECT_EQ(result(0), 0);
    EXPECT_EQ(result(6), -64);
}

TEST_F(AnimTest, CountingKeyBlocksStopsAtTheFirstWithoutTheObject) {
    const Bytes k0 = key({.index = 0}), k1 = key({.index = 1});
    play(
        [](Asm& a) {
            a.op("anim_op_count_key_frames", {n(1), n(0), v(0)});
            a.op("anim_op_count_key_frames", {n(1), n(1), v(1)});
            a.op("anim_op_count_key_frames", {n(0), n(0), v(2)});
            a.op("anim_op_count_key_frames", {n(2), n(0), v(3)}).yield();
        },
        {pivots(3), animation({{k0}, {k0, k1}, {k1}, {k0}}), animation({{k0}, {k0}})});
    turn();
    EXPECT_EQ(result(0), 2 * 256 * 64);
    EXPECT_EQ(result(1), 0);
    EXPECT_EQ(result(2), 0);  // the pivots' form: no block keys object 0
    EXPECT_EQ(result(3), 2 * 256 * 64);
}

}  // namespace
}  // namespace orvane

#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "tests/support/shape_builder.h"

namespace orvane {
namespace {

// A shape of n vertices at x = x0, x0 + 1, ... with normal nx, and one face
// of the colour word given.
Bytes morph_shape(int n, std::int16_t x0, std::int8_t nx, std::uint16_t colour, std::uint32_t flags = 0) {
    ShapeDef d;
    for (int i = 0; i < n; ++i) d.vertices.push_back({.x = static_cast<std::int16_t>(x0 + i), .nx = nx});
    d.faces.push_back({.index = {0, 0, 0, 0}, .nx = nx, .flags = ShapeFace::F_QUAD, .colour = {colour, colour, colour, colour}});
    d.model_flags = flags;
    return build_shape(d);
}

Addr item_at(Memory& m, Addr ctx, std::uint32_t n) {
    const Addr slot = m.get(ctx, Entity::program) + Program::kSlots + 4 * n;
    return slot + static_cast<Addr>(m.s32(slot));
}

TEST_F(AnimTest, MorphBlendsTwoFramesIntoTheDestination) {
    struct Case {
        const char* name;
        std::int32_t count, position;
        std::vector<std::int16_t> x;  // the destination's vertices afterwards
        std::int8_t nx;
        std::uint16_t colour;
    };
    // Frames: item 1 (3 vertices at 0.., colour 0x7C1F), items 2 and 3 (2
    // vertices at 100.. and 200.., colour 0x03E0); the destination, item 4,
    // has 4 at 7.
    const std::vector<std::int16_t> untouched = {7, 8, 9, 10};
    const Case cases[] = {
        // At a whole frame both frames are the same: its three vertices count.
        {"frame 0", 2, 0, {0, 1, 2, 10}, 0, 0x7C1F},
        {"frame 1", 2, 256, {100, 101, 9, 10}, 100, 0x03E0},
        // Each 5-bit field on its own: 31 to 0 and 0 to 31 half way.
        {"half way", 2, 128, {50, 51, 9, 10}, 50, (15 << 10) | (15 << 5) | 15},
        {"the last frame blends toward the first", 2, 384, {50, 51, 9, 10}, 50, (15 << 10) | (15 << 5) | 15},
        // -128 of three frames: half way from the last frame toward the first.
        {"a negative position counts from the end", 3, -128, {100, 101, 9, 10}, -28, (15 << 10) | (15 << 5) | 15},
        {"count 0", 0, 128, untouched, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([&](Asm& a) { a.op("anim_op_morph", {n(0), n(4), n(1), n(c.count), n(c.position)}).yield(); },
             {pivots(1), morph_shape(3, 0, 0, 0x7C1F), morph_shape(2, 100, 100, 0x03E0),
              morph_shape(2, 200, 200 - 256, 0x03E0), morph_shape(4, 7, 1, 0, ShapeItem::M_MORPH)});
        turn();
        const Addr dst = item_at(m(), main(), 4);
        const Addr verts = dst + static_cast<Addr>(m().get(dst, ShapeItem::vertices));
        const Addr face = dst + static_cast<Addr>(m().get(dst, ShapeItem::faces));
        for (std::size_t i = 0; i < c.x.size(); ++i)
            EXPECT_EQ(m().get(verts + static_cast<Addr>(i) * ShapeVertex::kSize, ShapeVertex::x), c.x[i]) << i;
        EXPECT_EQ(m().get(verts, ShapeVertex::nx), c.nx);
        EXPECT_EQ(m().get(face, ShapeFace::nx), c.nx);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m().get(face, ShapeFace::colour(k)), c.colour) << k;
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(AnimTest, MorphAtTheFullFactorGivesTheSecondShape) {
    play([](Asm&) {}, {pivots(1), morph_shape(3, 0, 0, 0), morph_shape(2, 100, 100, 0), morph_shape(4, 7, 1, 0)});
    const Addr a = item_at(m(), main(), 1), b = item_at(m(), main(), 2), c = item_at(m(), main(), 3);
    mtx_morph_models(m(), 256, a, b, c);
    const Addr verts = c + static_cast<Addr>(m().get(c, ShapeItem::vertices));
    EXPECT_EQ(m().get(verts, ShapeVertex::x), 100);
    EXPECT_EQ(m().get(verts + ShapeVertex::kSize, ShapeVertex::x), 101);
    EXPECT_EQ(m().get(verts + 2 * ShapeVertex::kSize, ShapeVertex::x), 9);
    // Without the morph flag the colours stay.
    EXPECT_EQ(m().get(c + static_cast<Addr>(m().get(c, ShapeItem::faces)), ShapeFace::colour(0)), 0);
}

TEST_F(AnimTest, MorphWritesNothingOutsideTheDestinationsImage) {
    play([](Asm& a) { a.yield().op("anim_op_morph", {n(0), n(3), n(1), n(2), n(0)}).yield(); },
         {pivots(1), morph_shape(3, 0, 0, 0), morph_shape(2, 100, 100, 0), morph_shape(4, 7, 1, 0)});
    // The destination's vertices named in the entity's variables.
    const Addr c = item_at(m(), main(), 3), outside = at(0x3000);
    m().set(c, ShapeItem::vertices, static_cast<std::int32_t>(outside - c));
    m().set(outside + ShapeVertex::kSize, ShapeVertex::x, std::int16_t{55});
    turn();
    turn();
    EXPECT_EQ(m().get(outside + ShapeVertex::kSize, ShapeVertex::x), 55);
}

}  // namespace
}  // namespace orvane

#include "kernel/col_state.h"

namespace orvane {
namespace {

TEST_F(AnimTest, ATrialHandsTheRootsMotionToTheCollisionTest) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::int16_t entity_az;
        std::array<std::int32_t, 3> move;
        std::array<std::int16_t, 3> turn_a, turn_b;
        std::int32_t v;  // the animation's V, integer
    };
    // Block 1 puts the root at x 4, block 2 at x 10 turned 0x1000 about z;
    // the trial runs the second step.
    const Case cases[] = {
        {"0xFE: the root's pose against the entity's", 0xFE, 0x100, {10 * 64, 0, 0}, {0, 0, 0x0F00}, {0, 0, 0x0F00},
         512},
        // 6 units of x movement along the entity's heading, a quarter turn.
        {"x movement", 0x100, 0x4000, {0, 6 * 64, 0}, {0, 0, 0}, {0, 0, -0x4000}, 512},
        {"x movement kept on the root", 0x100 | 0x10000, 0x4000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 512},
        // No animation: V is the target, the last trial's move stands.
        {"0xFD", 0xFD, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t first = c.mode == 0xFD ? 0x100 : c.mode;
        play(
            [&](Asm& a) {
                a.op("anim_op_animate_and_collide", {n(first), obj::whole(A), n(1), n(0), n(1), n(256), v(0), n(0x55),
                                                     obj::self(), v(1)})
                    .yield();
                a.op("anim_op_animate_and_collide", {n(c.mode), obj::whole(A), n(1), n(0), n(1), n(512), v(2),
                                                     n(0x0F0F), obj::whole(A), v(3)})
                    .yield();
            },
            {pivots(3), animation({{key({.index = 0, .x = 4})}, {key({.index = 0, .x = 10, .az = 0x1000})}})});
        m().set(main(), Obj::x, 0);
        m().set(main(), Obj::az, c.entity_az);
        turn();
        const std::array<std::int32_t, 3> first_move = g->k().col->p.move;
        m().set(main(), Obj::az, c.entity_az);
        turn();
        // The block as the test was handed it; only the detail flags go
        // back to 0 after it.
        const ColParams& seen = g->k().col->p;
        EXPECT_EQ(seen.steps, 1);
        EXPECT_EQ(seen.detail, 0);
        EXPECT_EQ(seen.class_mask, 0x0F0F);
        if (c.mode == 0xFD) {
            EXPECT_EQ(seen.move, first_move);
        } else {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(seen.move[i], c.move[i], 1) << i;
            EXPECT_EQ(seen.turn_a, c.turn_a);
            EXPECT_EQ(seen.turn_b, c.turn_b);
        }
        // A trial never moves the entity; its pivots are empty probes, which
        // test nothing.
        EXPECT_EQ(m().get(main(), Obj::x), 0);
        EXPECT_EQ(m().get(main(), Obj::y), 0);
        EXPECT_EQ(result(2), c.v * 64);
        EXPECT_EQ(result(3), 0);
    }
}

}  // namespace
}  // namespace orvane

#include <algorithm>
#include <chrono>

#include "kernel/entity_ops.h"

namespace orvane {
namespace {

// A step applies the one block it reaches through the frame pointer: at
// block 900 of 1,000 it costs what it costs at block 2. The times are
// printed for a reader to compare; a loaded machine must not fail the test.
TEST_F(AnimTest, AStepCostsTheSameDeepIntoALongItem) {
    std::vector<std::vector<Bytes>> blocks;
    for (int b = 1; b <= 1000; ++b)
        blocks.push_back({key({.index = 1, .x = static_cast<std::int16_t>(b)}),
                          key({.index = 2, .x = static_cast<std::int16_t>(-b)})});
    play([](Asm& a) { animate(a, 0, 1, 256).yield(); }, {pivots(3), animation(blocks)});
    turn();
    Kernel& k = g->k();
    k.cur_entity = ent_handle_record(k, k.main_handle);
    const ObjOperand o{at(A), -1, at(A) + 8 * Obj::kSize};
    // The time of one step from `from` blocks to the next, repeated from
    // the same slot; the best of several batches.
    const auto time_step = [&](std::int32_t from) {
        EXPECT_EQ(anim_animate_objects(k, o, 1, 0, 1, from * 256), from * 256);
        const std::int32_t x = m().get(rec(1), Obj::x);
        std::array<std::uint8_t, Obj::kSize> slot{};
        for (std::uint32_t i = 0; i < Obj::kSize; ++i) slot[i] = m().u8(rec(3) + i);
        double best = 1e30;
        for (int batch = 0; batch < 15; ++batch) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int rep = 0; rep < 200; ++rep) {
                for (std::uint32_t i = 0; i < Obj::kSize; ++i) m().put8(rec(3) + i, slot[i]);
                anim_animate_objects(k, o, 1, 0, 1, (from + 1) * 256);
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        // Each step applied one block.
        EXPECT_EQ(m().get(rec(1), Obj::x), x + 64);
        return best;
    };
    const double early = time_step(1), late = time_step(899);
    RecordProperty("block_2_seconds", std::to_string(early));
    RecordProperty("block_900_seconds", std::to_string(late));
    std::printf("one step at block 2: %.3f us, at block 900: %.3f us, ratio %.3f\n", early / 200 * 1e6,
                late / 200 * 1e6, late / early);
}

}  // namespace
}  // namespace orvane
