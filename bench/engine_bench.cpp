// Square-root cost, over inputs up to a given bit length: 16 bits stands for
// squared distances in whole units, 32 for raw script positions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/matrix.h"

namespace orvane {
namespace {

std::vector<std::uint32_t> inputs(int bits) {
    std::vector<std::uint32_t> xs(4096);
    std::uint32_t s = 0x2545F491;
    for (std::uint32_t& x : xs) {
        s = s * 1664525u + 1013904223u;
        const std::uint32_t v = s >> (32 - bits);
        x = v >> (s % static_cast<std::uint32_t>(bits));  // every bit length up to `bits`
    }
    return xs;
}

void BM_Isqrt(benchmark::State& state) {
    const std::vector<std::uint32_t> xs = inputs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::uint32_t x : xs) benchmark::DoNotOptimize(mtx_isqrt(x));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_Isqrt)->Arg(16)->Arg(32);

// One root feeding the next, as a chain of dependent distance computations.
void BM_IsqrtLatency(benchmark::State& state) {
    const std::vector<std::uint32_t> xs = inputs(32);
    for (auto _ : state) {
        std::uint32_t carry = 0;
        for (const std::uint32_t x : xs) carry = mtx_isqrt(x ^ (carry & 1));
        benchmark::DoNotOptimize(carry);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_IsqrtLatency);

}  // namespace
}  // namespace orvane
