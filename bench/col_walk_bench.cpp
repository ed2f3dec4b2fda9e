// 100 entities each walking one step a frame (opcode f7) over a floor of
// 16,000 triangles among 50 volumes: the floor as a grid model, whose index
// limits the faces each probe tries, against the same faces as a plain
// model, in the same run. Everything is put and started by byte code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "engine/shape_item.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/obj.h"
#include "tests/support/bytes.h"
#include "tests/support/game.h"
#include "tests/support/shape_builder.h"

namespace orvane {
namespace {

using namespace test;

namespace SF = ShapeFace;

// Builds a floor model in two forms and lets byte-code walkers pace over it, so that a frame's
// cost can be compared with and without the grid. Main defines the scene, puts the floor and the
// volumes and creates the walkers; the host then spreads the walkers out and gives them their
// speed. All of this is done once per run, before the timed loop, which only steps frames. Walkers
// turn back after 100 steps, so they stay on the floor however many frames are run.
constexpr int kWalkers = 100, kVolumes = 50;
constexpr int kW = 100, kH = 80, kSide = 10;  // squares of the floor, two triangles each
constexpr std::uint16_t SCENE = 0x400, FLOOR = 0x600, VOLUMES = 0x700, LEFT = 0x100;
constexpr std::uint16_t BODY_SPEED_X = 90, TURNS = 0x100;
// Volume arrays start 104 bytes apart, so 50 of them take 5,200 bytes from 0x700 to 0x1B50, inside
// main's 0x2000 bytes of variables.
constexpr std::uint16_t kRecord = 96 + 8;

// The floor at z 0 from (-500, -400), facing up, in cells of 32 units.
ShapeBytes floor_shape(bool grid) {
    ShapeDef s;
    for (int y = 0; y <= kH; ++y)
        for (int x = 0; x <= kW; ++x)
            s.vertices.push_back({static_cast<std::int16_t>(x * kSide - kW * kSide / 2),
                                  static_cast<std::int16_t>(y * kSide - kH * kSide / 2), 0});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // A row holds kW + 1 vertices, so up is the neighbour of v one row further in y. Both
            // triangles run counterclockwise seen from above, in line with nz. The highest index
            // is 101 x 81 - 1 = 8,180, which fits 16 bits.
            const auto v = static_cast<std::uint16_t>(y * (kW + 1) + x);
            const auto up = static_cast<std::uint16_t>(v + kW + 1);
            for (const std::array<std::uint16_t, 4> idx :
                 {std::array<std::uint16_t, 4>{v, static_cast<std::uint16_t>(v + 1), up, 0},
                  std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(up + 1), up, 0}}) {
                ShapeFaceDef f;
                f.index = idx;
                f.nz = 127;
                f.flags = 2u << SF::kReachShift;
                s.faces.push_back(f);
            }
        }
    ShapeBytes b;
    if (grid) {
        GridDef g;
        g.min = {-kW * kSide / 2, -kH * kSide / 2, -16};
        g.max = {kW * kSide / 2 - 1, kH * kSide / 2 - 1, 15};
        g.shift = {5, 5, 5};
        // Rounded up to whole cells: 1,031 / 32 gives 32 columns and 831 / 32 gives 25 rows, in a
        // single layer.
        g.count = {(kW * kSide + 31) / 32, (kH * kSide + 31) / 32, 1};
        g.cells.resize(g.count[0] * g.count[1]);
        // Each triangle in every cell its square touches.
        for (std::size_t i = 0; i < s.faces.size(); ++i) {
            // Faces come in pairs, so i / 2 is the square. x and y count from the grid's minimum
            // corner, not from the model's origin.
            const int x = static_cast<int>(i / 2 % kW) * kSide, y = static_cast<int>(i / 2 / kW) * kSide;
            // A square from x 30 to 40 goes into columns 0 and 1. The clamp is needed in the last
            // row: y 790 + 10 gives row 25, one past the end.
            for (int cy = y >> 5; cy <= std::min((y + kSide) >> 5, static_cast<int>(g.count[1]) - 1); ++cy)
                for (int cx = x >> 5; cx <= std::min((x + kSide) >> 5, static_cast<int>(g.count[0]) - 1); ++cx)
                    g.cells[static_cast<std::size_t>(cy) * g.count[0] + static_cast<std::size_t>(cx)].push_back(
                        static_cast<std::uint16_t>(i));
        }
        b = build_grid_shape(s, g);
    } else {
        b = build_shape(s);
    }
    put16(b, ShapeItem::klass.off, 1);
    // The floor's corners lie about 640 units from its centre (500 by 400), so 700 takes in all of
    // it.
    put16(b, ShapeItem::radius.off, 700);
    return b;
}

// Both callers pass cz equal to radius, so a sphere of that radius around cz just reaches down to
// z 0.
Bytes volume(std::uint16_t radius, std::int16_t cz) {
    Bytes b(60, 0);
    b[0] = 7;
    put16(b, 10, 1);
    put16(b, 16, cz);
    put16(b, 18, radius);
    return b;
}

struct WalkGame {
    explicit WalkGame(bool grid) {
        const std::vector<Bytes> items = {floor_shape(grid), volume(8, 8), volume(5, 5)};
        // A walker steps 100 times along +x, then 100 back, for ever.
        Asm w;
        w.op("obj_op_select_scene").w(SCENE);
        w.label("turn").let(dst::local_int(TURNS), ex::num(100));
        w.label("step");
        w.op("col_op_walk_speed_item", {ex::num(0x600), ex::num(4), ex::num(0), ex::num(0), ex::num(1),
                                        ex::num(0xFFFF), ex::num(2), dst::local_long(0x104), dst::local_long(0x108),
                                        dst::local_long(0x10C)});
        w.yield().op("vm_op_loop_rel8").rel8("step").v(dst::local_int(TURNS));
        // The yield sits inside the loop, so a frame is one step and the speed changes sign only
        // after 100 of them. The rightmost walkers start at x 380 and turn at 480, short of the
        // floor's edge at 500.
        w.let(dst::local_int(BODY_SPEED_X), ex::bin(ex::num(0), ex::SUB, ex::local_int(BODY_SPEED_X)));
        w.op("vm_op_jump_rel8").rel8("turn");
        g.add(ProgramImage("walker").with_code(w.bytes()).with_vars(0x200).with_stack(64, 64).with_items(items));
        Asm a;
        a.op("obj_op_define_scene", {arg::w(SCENE), arg::w(0)});
        one_record_array(a, FLOOR);
        a.op("obj_op_put", {obj::whole(FLOOR), ex::num(0)});
        for (int i = 0; i < kVolumes; ++i) {
            const auto at = static_cast<std::uint16_t>(VOLUMES + i * kRecord);
            one_record_array(a, at);
            a.op("obj_op_put_at", {obj::whole(at), ex::num(1), ex::num((i % 10) * 90 - 430), ex::num((i / 10) * 150 - 330),
                                   ex::num(0)});
        }
        a.op("res_op_load").e(ex::str("walker"));
        a.let(dst::global_int(LEFT), ex::num(kWalkers));
        a.label("more").op("ent_op_live").e(ex::str("walker")).v(dst::global_long(LEFT + 4));
        a.op("vm_op_loop_rel8").rel8("more").v(dst::global_int(LEFT));
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        g.add(ProgramImage("main").with_code(a.bytes()).with_vars(0x2000).with_handles(200).with_items(items));
        g.run(1);
        // Walkers in rows between the volumes, each at 1 unit a step.
        int i = 0;
        Kernel& k = g.k();
        mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
            const Addr ctx = mem_object(k, r);
            if (ctx == k.main_ctx) return;
            g.m().set(ctx + Entity::kOwnObj, Obj::x, ((i % 10) * 90 - 430) * 64);
            // Walker rows are 75 apart from y -355 and volume rows 150 apart from -330, so a
            // walker's row is at least 25 from any row of volumes, whose radius is 8. The factor
            // 64 turns units into raw positions.
            g.m().set(ctx + Entity::kOwnObj, Obj::y, ((i / 10) * 75 - 355) * 64);
            g.m().put16(ctx + BODY_SPEED_X, 1);
            ++i;
        });
        g.step();  // the walkers' first turns
    }
    Game g;
};

void BM_WalkOverFloor(benchmark::State& state) {
    WalkGame w(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(w.g.step());
    // The walkers that found ground under their last step and nothing in
    // its way.
    int walking = 0;
    Kernel& k = w.g.k();
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        // Main is left out because 0x10C is a walker's local, the last of the three results its
        // walk opcode is given. Grid and plain floor should report the same number, or their times
        // do not compare like with like.
        if (ctx != k.main_ctx && k.mem.s32(ctx + 0x10C) == 0 && k.mem.s32(ctx + Entity::kOwnObj + Obj::z.off) == 0)
            ++walking;
    });
    state.counters["walking"] = walking;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["walk steps/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWalkers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkOverFloor)->ArgName("grid")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
