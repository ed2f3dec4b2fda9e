// A proximity search by class under opcode 67 over 1,000 entities, timed
// against the same search in Lua 5.4 over 1,000 records in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/lua_yardstick.h"
#include "kernel/arena.h"
#include "kernel/col_state.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/vm.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

// Byte code and a Lua chunk run the same scan over the same layout, so that their times can be
// divided. The main program creates the entities and stops at its first yield; the host then
// writes classes and positions straight into their contexts. From there each g.step() resumes main
// for one batch of kSearches searches, and the Lua chunk runs right after it in the same
// iteration. Both times add up and are divided only at the end.
constexpr int kEntities = 1000, kSearches = 100;

// Entity i: class 5 when i is even, else 6; at x = (i mod 40) x 640 raw,
// y = (i / 40) x 640: a radius of 3,000 raw from the origin holds a few.
std::int32_t x_of(int i) { return (i % 40) * 640; }
// 1,000 entities at 40 to a row fill 25 rows. Since 40 is even, class 5 falls on even columns
// only; within 3,000 raw that leaves 5 rows in column 0, 5 in column 2 and 3 in column 4, so 13
// matches.
std::int32_t y_of(int i) { return (i / 40) * 640; }

void BM_NearKindVsLua(benchmark::State& state) {
    Game g;
    Asm idle;
    idle.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("idle", idle);
    Asm main;
    main.op("res_op_load").e(ex::str("idle"));
    // Global 0x100 counts for both loops: first the entities left to create, then, set again each
    // frame, the searches left in the batch.
    main.let(dst::global_int(0x100), ex::num(kEntities));
    main.label("more").op("ent_op_live").e(ex::str("idle")).v(dst::global_long(0x104));
    main.op("vm_op_loop_rel8").rel8("more").v(dst::global_int(0x100));
    // The yield comes before the searches, so the first run makes the entities but searches
    // nothing until the host has filled them in.
    main.label("frame").yield().let(dst::global_int(0x100), ex::num(kSearches));
    main.label("search").op("col_op_collect_all").op("col_op_near_kind").e(ex::num(3000)).e(ex::num(5)).v(dst::global_long(0x108));
    main.op("vm_op_loop_rel8").rel8("search").v(dst::global_int(0x100));
    main.op("vm_op_jump_rel8").rel8("frame");
    g.add(ProgramImage("main").with_code(main.bytes()).with_vars(0x200).with_handles(1100));
    g.run(1);
    int i = 0;
    Kernel& k = g.k();
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) {
        const Addr ctx = mem_object(k, r);
        // Main is in the same list but takes no index, so the idle entities get 0 to 999 without a
        // gap.
        if (ctx == k.main_ctx) return;
        g.m().set(ctx, Entity::klass, static_cast<std::uint16_t>(i % 2 == 0 ? 5 : 6));
        g.m().set(ctx + Entity::kOwnObj, Obj::x, x_of(i));
        g.m().set(ctx + Entity::kOwnObj, Obj::y, y_of(i));
        ++i;
    });
    const std::string lua = R"(
        local n = )" + std::to_string(kEntities) + R"(
        local es = {}
        for i = 0, n - 1 do
            es[i + 1] = {x = (i % 40) * 640, y = (i // 40) * 640, z = 0, class = (i % 2 == 0) and 5 or 6, scene = 0}
        end
        local found = 0
        for s = 1, )" + std::to_string(kSearches) + R"( do
            local list, count = {}, 0
            local r2 = 3000 * 3000
            for i = 1, n do
                local e = es[i]
                if e.scene == 0 and e.class == 5 then
                    local d2 = e.x * e.x + e.y * e.y + e.z * e.z
                    if d2 <= r2 and count < 127 then
                        count = count + 1
                        list[count] = i
                    end
                end
            end
            found = found + count
        end
    )";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        g.step();
        const auto t1 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += bench::lua_seconds(lua);
    }
    const double searches = static_cast<double>(kSearches) * static_cast<double>(state.iterations());
    state.counters["orvane_us_per_search"] = ours / searches * 1e6;
    state.counters["lua_us_per_search"] = theirs / searches * 1e6;
    state.counters["lua_over_orvane"] = theirs / ours;
    // The count left by the last search, to hold against the 13 of the Lua loop.
    state.counters["found"] = static_cast<double>(g.k().col->results.count);
}
BENCHMARK(BM_NearKindVsLua)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orvane
