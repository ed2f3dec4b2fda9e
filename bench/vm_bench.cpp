// The byte-code machine: the frame walk over many entities, and a tight
// byte-code loop timed against the same loop in Lua 5.4 in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/lua_yardstick.h"
#include "kernel/entity.h"
#include "kernel/vm.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

using namespace test;

// 1,000 entities whose main code is one yield (and a jump back to it).
void BM_Walk1000(benchmark::State& state) {
    Game g;
    Asm idle;
    idle.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add("idle", idle);
    Asm main;
    main.op("res_op_load").e(ex::str("idle"));
    main.let(dst::global_int(0x100), ex::num(999));
    main.label("more").op("ent_op_live").e(ex::str("idle")).v(dst::global_long(0x104));
    main.op("vm_op_loop_rel8").rel8("more").v(dst::global_int(0x100));
    main.label("top").yield().op("vm_op_jump_rel8").rel8("top");
    g.add(ProgramImage("main").with_code(main.bytes()).with_vars(0x200).with_handles(1100));
    g.run(1);
    for (auto _ : state) g.step();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
    state.counters["ns_per_entity"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Walk1000)->Unit(benchmark::kMicrosecond);

// add 1 into a local long, then the counted loop: two opcodes a pass,
// 4 x 25,000,000 passes. The same loop in Lua 5.4 runs in the same
// iteration; lua_over_orvane above 1 means the byte code is the faster. The
// short run (4 x 250,000) is for instruction counts under callgrind.
constexpr int kOuter = 4;

void BM_TightLoopVsLua(benchmark::State& state) {
    const auto kInner = static_cast<std::int32_t>(state.range(0));
    Game g;
    Asm a;
    a.let(dst::local_int(0x80), ex::num(kOuter));
    a.label("outer").let(dst::local_long(0x84), ex::num(0));
    a.op("vm_op_let").e(ex::num(kInner)).v(dst::local_long(0x88));
    a.label("inner").op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x8C));
    a.op("vm_op_loop_rel8").rel8("inner").v(dst::local_long(0x88));
    a.op("vm_op_loop_rel8").rel8("outer").v(dst::local_int(0x80));
    a.yield();
    g.add(ProgramImage("main").with_code(a.bytes()).with_vars(0x100).with_handles(8));
    const std::string lua = "local x = 0 for o = 1, " + std::to_string(kOuter) + " do for i = 1, " +
                            std::to_string(kInner) + " do x = x + 1 end end";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        g.run(1);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(g.glong(0x8C));
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += bench::lua_seconds(lua);
    }
    const double passes = static_cast<double>(kOuter) * kInner * static_cast<double>(state.iterations());
    state.counters["orvane_ns_per_pass"] = ours / passes * 1e9;
    state.counters["lua_ns_per_pass"] = theirs / passes * 1e9;
    state.counters["lua_over_orvane"] = theirs / ours;
}
BENCHMARK(BM_TightLoopVsLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(25'000'000)->Arg(250'000);

}  // namespace
}  // namespace orvane
