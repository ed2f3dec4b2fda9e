// The byte-code machine: the frame walk over many entities, and a tight
// byte-code loop timed against the same loop in Lua 5.4.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

constexpr int kOuter = 1000, kInner = 50000;  // 5e7 iterations, 1e8 opcodes

// add 1 into a local long, then the counted loop: two opcodes an iteration.
void BM_TightLoop(benchmark::State& state) {
    Game g;
    Asm a;
    a.let(dst::local_int(0x80), ex::num(kOuter));
    a.label("outer").let(dst::local_int(0x82), ex::num(kInner));
    a.label("inner").op("vm_op_add").e(ex::num(1)).v(dst::local_long(0x84));
    a.op("vm_op_loop_rel8").rel8("inner").v(dst::local_int(0x82));
    a.op("vm_op_loop_rel8").rel8("outer").v(dst::local_int(0x80));
    a.yield();
    g.add(ProgramImage("main").with_code(a.bytes()).with_vars(0x100).with_handles(8));
    for (auto _ : state) {
        g.run(1);
        benchmark::DoNotOptimize(g.glong(0x84));
    }
    const double iterations = static_cast<double>(kOuter) * kInner;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * iterations * 2));
    state.counters["Mops"] = benchmark::Counter(state.iterations() * iterations * 2 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TightLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same loop in Lua 5.4, timed as a whole process (start-up is a few
// milliseconds against a second of looping).
void BM_TightLoopLua(benchmark::State& state) {
    if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) {
        state.SkipWithError("lua5.4 is not installed (tools/install-deps installs it)");
        return;
    }
    const std::string cmd = "lua5.4 -e 'local x = 0 for o = 1, " + std::to_string(kOuter) + " do for i = 1, " +
                            std::to_string(kInner) + " do x = x + 1 end end'";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("lua5.4 failed");
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double iterations = static_cast<double>(kOuter) * kInner;
    state.counters["Miter"] = benchmark::Counter(state.iterations() * iterations / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TightLoopLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvane
