// The collision tests through byte code, on small scenes of obstacles put
// by entities of their own: the step loop and where it leaves the entity,
// box and sphere scans, collect-all and nearest mode, the turn offsets, the
// extended test's outputs, and damaged links and probes that cannot be had.
#include <gtest/gtest.h>

#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/scene.h"
#include "tests/kernel/col_fixture.h"

namespace orvane::test::col {
namespace {

constexpr std::int32_t U = 64;  // raw units to the whole unit

// Items of every program here.
enum : std::int32_t { BOX10, BOX10_AT1, VOL5, VOL10, BOX_AHEAD, kItems };
std::vector<Bytes> items() {
    return {
        box_item({0, 0, 0}, {10 * U, 10 * U, 10 * U}),     // a 10-unit cube from the position
        box_item({1, 0, 0}, {10 * U, 10 * U, 10 * U}),     // the same, 1 raw unit further along x
        volume_item(5, 2, 7),                             // a sphere of radius 5, class 2, report 7
        volume_item(10, 4, 9),                            // radius 10, class 4, report 9
        box_item({10 * U, 0, 0}, {10 * U, 10 * U, 10 * U}),  // a cube 10 to 20 units ahead along x
    };
}

TEST(ColStatic, A3AndA4LeavePositionAndAnglesAsTheyWere) {
    for (const bool object : {false, true}) {
        SCOPED_TRACE(object ? "a4" : "a3");
        ColGame g(items(), {{.item = VOL5, .x = 8}}, [&](Asm& a) {
            if (object) {
                a.op("obj_op_put", {obj::whole(P), n(VOL10)});
                a.op("col_op_test_object", {n(0xFFFF), obj::whole(P), res(0)});
            } else {
                a.op("col_op_test_item", {n(0xFFFF), n(VOL10), res(0)});
            }
        }, [](ColGame& g) {
            g.m().set(g.own(), Obj::x, 100);
            g.m().set(g.own(), Obj::ax, std::int16_t{0x100});
            g.m().set(g.own(), Obj::az, std::int16_t{-0x200});
            g.k().col->p.turn_a = {0x10, 0x20, 0x30};
        });
        EXPECT_EQ(static_cast<std::uint32_t>(g.result(0)), g.entry(0));
        EXPECT_EQ(g.x(), 100);
        EXPECT_EQ(g.m().get(g.own(), Obj::ax), 0x100);
        EXPECT_EQ(g.m().get(g.own(), Obj::az), -0x200);
        EXPECT_EQ(g.k().col->results.infos[0], 0x00020007u);  // report low, class high
    }
}

TEST(ColSteps, WhereTheStepsLeaveTheEntity) {
    struct Case {
        const char* name;
        std::int32_t probe;
        std::int32_t steps;
        bool obstacle;  // a sphere 20 units along x
        std::int32_t want_x;  // whole units
        bool hit;
    } cases[] = {
        // Steps of 10 units; the probe and the obstacle, radius 5 each,
        // touch from the second step on.
        {"3, a hit in the second", VOL5, 3, true, 10, true},
        {"3, no hit", VOL5, 3, false, 30, false},
        {"-3, a hit", VOL5, -3, true, 0, true},
        {"-3, no hit", VOL5, -3, false, 0, false},
        {"0 is one step back to the start", VOL5, 0, false, 0, false},
        {"200 is -56", VOL5, 200, false, 0, false},
        // A box probe (0 to 10 units from the entity) overlaps the sphere's
        // box? No: boxes meet only boxes; these stay where the last step put
        // them.
        {"a box, 3, a hit in the second", BOX10, 3, true, 20, true},
        {"a box, -3, a hit", BOX10, -3, true, 20, true},
        {"a box, -3, no hit", BOX10, -3, false, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sphere for sphere probes, a box 20 to 30 units for boxes.
        std::vector<Obstacle> obs;
        if (c.obstacle) obs.push_back({.item = c.probe == BOX10 ? BOX10 : VOL5, .x = c.probe == BOX10 ? 25 : 20});
        ColGame g(items(), obs, [&](Asm& a) {
            a.op("col_op_test_move_item", {n(10), n(0), n(0), n(c.steps), n(0xFFFF), n(c.probe), res(0)});
        });
        EXPECT_EQ(g.x(), c.want_x * U);
        EXPECT_EQ(g.result(0) != 0, c.hit);
        if (c.hit) {
            EXPECT_EQ(static_cast<std::uint32_t>(g.result(0)), g.entry(0));
        }
    }
}

TEST(ColBoxes, SharedBoundsOverlapAndAMirroredProbeLooksBack) {
    struct Case {
        const char* name;
        Obstacle ob;
        bool mirror_probe;
        std::int32_t probe;
        bool hit;
    } cases[] = {
        {"a shared bound", {.item = BOX10, .x = 10}, false, BOX10, true},
        {"one raw unit apart", {.item = BOX10_AT1, .x = 10}, false, BOX10, false},
        {"a shared bound along z", {.item = BOX10, .z = -10}, false, BOX10, true},
        // The probe's box, 10 to 20 units ahead, mirrored runs -20 to -10.
        {"ahead", {.item = BOX10, .x = 12}, false, BOX_AHEAD, true},
        {"behind, unmirrored", {.item = BOX10, .x = -15}, false, BOX_AHEAD, false},
        {"behind, mirrored", {.item = BOX10, .x = -15}, true, BOX_AHEAD, true},
        {"ahead, mirrored", {.item = BOX10, .x = 12}, true, BOX_AHEAD, false},
        // A mirrored obstacle 0 to 10 runs -10 to 0 from its place.
        {"a mirrored obstacle", {.item = BOX10, .x = 20, .mirrored = true}, false, BOX_AHEAD, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(items(), {c.ob}, [&](Asm& a) {
            if (c.mirror_probe) a.op("obj_op_put_attr_set");
            a.op("col_op_test_item", {n(0xFFFF), n(c.probe), res(0)});
        });
        EXPECT_EQ(g.result(0) != 0, c.hit);
    }
}

TEST(ColScan, CollectAllListsEveryBoxAndOtherwiseOne) {
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "after 67" : "without 67");
        ColGame g(items(), {{.item = BOX10, .x = 2}, {.item = BOX10, .x = 4}, {.item = BOX10, .y = 3}}, [&](Asm& a) {
            a.op("obj_op_put", {obj::whole(P), n(BOX10)});
            if (all) a.op("col_op_collect_all");
            a.op("col_op_test_object", {n(0xFFFF), obj::whole(P), res(0)});
            read_results(a, 1, 4);
        });
        EXPECT_EQ(g.k().collect_all, 0);
        const int want = all ? 3 : 1;
        EXPECT_EQ(g.k().col->results.count, static_cast<std::uint32_t>(want));
        // Each obstacle at most once, in the ring's order.
        std::vector<std::uint32_t> ring;
        for (Addr o = g.m().get(g.main_ctx() + SCENE + Scene::kHead, Obj::ring_next); o != g.main_ctx() + SCENE + Scene::kTail;
             o = g.m().get(o, Obj::ring_next))
            if (o != g.main_ctx() + P) ring.push_back(o);
        ASSERT_EQ(ring.size(), 3u);
        for (int i = 0; i < want; ++i) {
            const int ob = ring[i] == g.record(0) ? 0 : ring[i] == g.record(1) ? 1 : 2;
            EXPECT_EQ(static_cast<std::uint32_t>(g.result(1 + i)), g.entry(ob)) << i;
        }
        EXPECT_EQ(g.result(1 + want), 0);
    }
}

TEST(ColScan, TheClassMaskAndHiddenOrReloadingObjectsArePassedOver) {
    struct Case {
        const char* name;
        std::uint16_t mask;
        std::uint8_t attributes, draw_flags;
        bool hit;
    } cases[] = {
        {"a shared class bit", 0x0006, 0, 0, true},
        {"no shared bit", 0x0009, 0, 0, false},
        {"hidden", 0xFFFF, 0x04, 0, false},
        {"awaiting a reload", 0xFFFF, 0, Obj::DF_RELOAD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(
            items(), {{.item = VOL10, .x = 12}},
            [&](Asm& a) { a.op("col_op_test_item", {n(c.mask), n(VOL5), res(0)}); },
            [&](ColGame& g) {
                g.m().set(g.record(0), Obj::attributes, c.attributes);
                g.m().set(g.record(0), Obj::draw_flags, c.draw_flags);
            });
        EXPECT_EQ(g.result(0) != 0, c.hit);
    }
}

TEST(ColScan, NearestModeHoldsOneEntryTheNearest) {
    // Along a 40-unit step both spheres are hit; the first in the ring is the
    // far one.
    for (const std::int32_t flags : {0x00, 0x80}) {
        SCOPED_TRACE(flags);
        ColGame g(items(), {{.item = VOL5, .x = 30}, {.item = VOL5, .x = 20}}, [&](Asm& a) {
            a.op("col_op_test_move_item_ex", {n(flags), n(40), n(0), n(0), n(1), n(0xFFFF), n(VOL5), res(0), res(1),
                                              res(2), res(3), res(4), res(5)});
        });
        ASSERT_EQ(g.m().get(g.main_ctx() + SCENE + Scene::kHead, Obj::ring_next), g.record(0));
        EXPECT_EQ(g.k().col->results.count, 1u);
        EXPECT_EQ(static_cast<std::uint32_t>(g.result(5)), g.entry(flags == 0x80 ? 1 : 0));
        // The contact: the point of the step nearest to the centre of the
        // sphere listed.
        EXPECT_EQ(g.result(0), (flags == 0x80 ? 20 : 30) * U);
        EXPECT_EQ(g.x(), 0);  // a hit: back at the start
        EXPECT_EQ(g.k().col->p.detail, 0);
        EXPECT_EQ(g.k().col->p.nearest, 0);
    }
}

TEST(ColParams, TurnOffsetsAreKeptBy55And8fAndClearedByTheOthers) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> op;
        bool kept;
    } cases[] = {
        {"55", [](Asm& a) { a.op("col_op_test_move_object", {n(1), n(0), n(0), n(1), n(0xFFFF), obj::whole(P), res(0)}); },
         true},
        {"8f", [](Asm& a) { a.op("col_op_test_speed_object", {n(1), n(0xFFFF), obj::whole(P), res(0)}); }, true},
        {"53", [](Asm& a) { a.op("col_op_test_move_item", {n(1), n(0), n(0), n(1), n(0xFFFF), n(VOL5), res(0)}); },
         false},
        {"a5", [](Asm& a) { a.op("col_op_test_speed_object2", {n(1), n(0xFFFF), obj::whole(P), res(0)}); }, false},
        {"8e", [](Asm& a) { a.op("col_op_test_speed_item", {n(1), n(0xFFFF), n(VOL5), res(0)}); }, false},
        {"56", [](Asm& a) { a.op("col_op_test_to_object", {n(0), n(0), n(0), n(0xFFFF), obj::whole(P), res(0)}); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(
            items(), {},
            [&](Asm& a) {
                a.op("obj_op_put", {obj::whole(P), n(VOL5)});
                c.op(a);
            },
            [](ColGame& g) {
                g.k().col->p.turn_a = {0, 0, 0x100};
                g.k().col->p.turn_b = {0, 0, 0x40};
                g.set_speed(3, 0, 0);
            });
        // One step, nothing hit: the entity keeps the step's angles.
        EXPECT_EQ(g.m().get(g.own(), Obj::az), c.kept ? 0x100 : 0);
        EXPECT_EQ(g.k().col->p.turn_a[2], c.kept ? 0x100 : 0);
        EXPECT_EQ(g.k().col->p.turn_b[2], c.kept ? 0x40 : 0);
    }
}

TEST(ColMoves, PointsAndSpeedsGiveTheMoveVector) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> op;
        std::array<std::int32_t, 3> want;  // the move vector, raw
        std::int32_t want_x;              // where the entity ends, raw
    } cases[] = {
        // 54 and 56 take raw positions and use steps 0: back at the start.
        {"54", [](Asm& a) { a.op("col_op_test_to_item", {n(640), n(128), n(-64), n(0xFFFF), n(VOL5), res(0)}); },
         {640 - 64, 128, -64}, 64},
        // The speed, whole units, times 64; one step taken.
        {"8e", [](Asm& a) { a.op("col_op_test_speed_item", {n(1), n(0xFFFF), n(VOL5), res(0)}); }, {3 * U, -2 * U, 0},
         64 + 3 * U},
        {"f9", [](Asm& a) { a.op("col_op_test_speed_item2", {n(1), n(0xFFFF), n(VOL5), res(0)}); },
         {3 * U, -2 * U, 0}, 64 + 3 * U},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(items(), {}, c.op, [](ColGame& g) {
            g.m().set(g.own(), Obj::x, 64);
            g.set_speed(3, -2, 0);
        });
        EXPECT_EQ(g.k().col->p.move, c.want);
        EXPECT_EQ(g.x(), c.want_x);
    }
}

TEST(ColExtended, TheFiveOutputsKeepTheLastContactAfterAMiss) {
    ColGame g(items(), {{.item = VOL5, .x = 20}}, [](Asm& a) {
        // A hit along the step, then a miss backwards.
        a.op("col_op_test_move_item_ex",
             {n(0), n(30), n(0), n(0), n(1), n(0xFFFF), n(VOL5), res(0), res(1), res(2), res(3), res(4), res(5)});
        a.op("col_op_test_move_item_ex",
             {n(0), n(-30), n(0), n(0), n(1), n(0xFFFF), n(VOL5), res(6), res(7), res(8), res(9), res(10), res(11)});
    });
    EXPECT_EQ(static_cast<std::uint32_t>(g.result(5)), g.entry(0));
    EXPECT_EQ(g.result(11), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.result(6 + i), g.result(i)) << i;
    EXPECT_NEAR(g.result(0), 20 * U, U);  // the contact, raw: the step's point nearest to the centre
    EXPECT_EQ(g.result(1), 0);
    EXPECT_EQ(g.x(), -30 * U);  // the miss: the step stands
}

TEST(ColScan, TheEntitysOwnBoxesAreTheProbeOfANegativeItem) {
    struct Case {
        const char* name;
        bool empty_array;
        bool hit;
    } cases[] = {
        {"its first array's box", false, true},
        {"a first array of count 0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(
            items(), {{.item = BOX10, .x = 15}},
            [](Asm& a) {
                a.op("obj_op_put", {obj::whole(P), n(BOX10)}).yield();
                a.op("col_op_test_move_item", {n(5), n(0), n(0), n(1), n(0xFFFF), n(-1), res(0)});
            },
            [](ColGame&) {});
        if (c.empty_array) g.m().set(g.main_ctx() + P, Obj::count, std::uint8_t{0});
        EXPECT_TRUE(g.step());
        EXPECT_EQ(g.result(0) != 0, c.hit);
        if (c.hit) {
            EXPECT_EQ(static_cast<std::uint32_t>(g.result(0)), g.entry(0));
        }
        EXPECT_EQ(g.x(), 5 * U);  // moved as a box is, and never back
    }
}

// --- faults ---------------------------------------------------------------------------------

TEST(ColFaults, AProbeThatCannotBeHadTestsNothing) {
    struct Case {
        const char* name;
        std::function<void(Asm&)> op;
    } cases[] = {
        {"an item out of range",
         [](Asm& a) { a.op("col_op_test_move_item", {n(10), n(0), n(0), n(1), n(0xFFFF), n(kItems + 3), res(0)}); }},
        {"no object", [](Asm& a) {
             a.op("col_op_test_move_object", {n(10), n(0), n(0), n(1), n(0xFFFF), obj::none(), res(0)});
         }},
        {"an empty record", [](Asm& a) {
             a.op("col_op_test_move_object", {n(10), n(0), n(0), n(1), n(0xFFFF), obj::whole(P), res(0)});
         }},
        {"no own boxes", [](Asm& a) { a.op("col_op_test_move_item", {n(10), n(0), n(0), n(1), n(0xFFFF), n(-1), res(0)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(items(), {{.item = VOL10, .x = 5}}, [&](Asm& a) {
            a.let(res(0), ex::num(99));
            c.op(a);
        });
        EXPECT_EQ(g.result(0), 0);
        EXPECT_EQ(g.k().col->results.count, 0u);
        if (std::string(c.name) != "no own boxes") {
            EXPECT_EQ(g.x(), 0);
        }
    }
}

TEST(ColFaults, DamagedRingsAndParentChainsEnd) {
    struct Case {
        const char* name;
        std::function<void(ColGame&)> damage;
        std::uint32_t want;  // entries listed with collect-all
    } cases[] = {
        {"a node linked to itself", [](ColGame& g) { g.m().set(g.record(1), Obj::ring_next, g.record(1)); }, 2},
        {"a loop back to the first",
         [](ColGame& g) {
             const Addr sc = g.main_ctx() + SCENE;
             const Addr last = g.m().get(sc + Scene::kTail, Obj::ring_prev);
             g.m().set(last, Obj::ring_next, g.m().get(sc + Scene::kHead, Obj::ring_next));
         },
         3},
        {"a link outside memory", [](ColGame& g) { g.m().set(g.record(1), Obj::ring_next, Addr{0xFFFFFF00}); }, 2},
        {"a parent that is itself", [](ColGame& g) { g.m().set(g.record(1), Obj::parent, g.record(1)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColGame g(
            items(), {{.item = BOX10, .x = 1}, {.item = BOX10, .x = 2}, {.item = BOX10, .x = 3}},
            [](Asm& a) {
                a.op("col_op_collect_all");
                a.op("col_op_test_item", {n(0xFFFF), n(BOX10), res(0)});
            },
            c.damage);
        EXPECT_EQ(g.k().col->results.count, c.want);
    }
}

TEST(ColFaults, HugeMovesWrapAtThirtyTwoBits) {
    ColGame g(items(), {}, [](Asm& a) {
        a.op("col_op_test_move_item", {n(0x1FFFFFF), n(0), n(0), n(2), n(0xFFFF), n(BOX10), res(0)});
        a.op("col_op_test_move_item_ex", {n(0), n(0), n(0), n(0x1FFFFFF), n(2), n(0xFFFF), n(VOL5), res(1), res(2),
                                          res(3), res(4), res(5), res(6)});
    });
    EXPECT_EQ(g.x(), static_cast<std::int32_t>(2u * 0x7FFFFFC0u));
    // A sphere's step is turned by the entity's rotation, whose identity
    // holds 0xFFFFFF: each step falls 128 raw units short.
    EXPECT_EQ(g.z(), static_cast<std::int32_t>(2u * (0x7FFFFFC0u - 128)));
}

TEST(ColFaults, CollectAllStopsAtTheListsRoomAndTheEntityComesBack) {
    ColGame g(items(), {{.item = BOX10, .copies = 130}}, [](Asm& a) {
        a.op("col_op_collect_all");
        a.op("col_op_test_move_item", {n(1), n(0), n(0), n(-1), n(0xFFFF), n(BOX10), res(0)});
    });
    EXPECT_EQ(g.k().col->results.count, ColResults::kSize - 1);
    EXPECT_EQ(g.k().col->results.entries[ColResults::kSize - 1], 0u);
    EXPECT_EQ(g.x(), U);  // a box probe stays
}

}  // namespace
}  // namespace orvane::test::col
