// The evaluator: a mixed expression of loads, a multiply, an add and a
// compare, evaluated straight from the byte-code stream, beside the same
// expression in Lua 5.4 in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/lua_yardstick.h"

#include "kernel/expr.h"
#include "tests/support/main_kernel.h"

namespace orvane {
namespace {

using namespace test;

// The short run (10^5 evaluations) is for instruction counts under callgrind.
void BM_MixedExpression(benchmark::State& state) {
    const auto kEvaluations = static_cast<int>(state.range(0));
    MainKernel main;
    Kernel& k = main.t.k;
    k.mem.put32(k.main_ctx + 0x80, 7 * 64);
    k.mem.put16(k.main_ctx + 0x84, 3);
    k.mem.put16(k.main_ctx + 0x88, 40);
    // ((long * int) + global int) > 50
    const Expr e = ex::bin(ex::bin(ex::bin(ex::local_long(0x80), ex::MUL, ex::local_int(0x84)), ex::ADD,
                                   ex::global_int(0x88)),
                           ex::GT, ex::num(50));
    const Addr code = k.mem.map(0x1000, "expression");
    k.mem.write(code, e.code);
    // Lua's twin: the same expression on locals, 10^7 times in a numeric for.
    const std::string lua = "local a, b, g, r = 7, 3, 40 for i = 1, " + std::to_string(kEvaluations) +
                            " do r = ((a * b) + g) > 50 end";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kEvaluations; ++i) {
            k.pc = code;
            benchmark::DoNotOptimize(expr_eval_raw(k));
        }
        const auto t1 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += bench::lua_seconds(lua);
    }
    if (k.acc != kTrue) state.SkipWithError("wrong result");
    const double n = static_cast<double>(kEvaluations) * static_cast<double>(state.iterations());
    state.counters["orvane_ns_per_eval"] = ours / n * 1e9;
    state.counters["lua_ns_per_eval"] = theirs / n * 1e9;
    state.counters["lua_over_orvane"] = theirs / ours;
}
BENCHMARK(BM_MixedExpression)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(10'000'000)->Arg(100'000);

}  // namespace
}  // namespace orvane
