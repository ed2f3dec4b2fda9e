// Arena costs: allocation, freeing the newest block (no move), and the
// compaction that freeing an old block causes, as the moved memory grows.
#include <benchmark/benchmark.h>

#include <vector>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/obj.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

struct Fixture {
    Fixture() : t(18'000'000, 1) { t.start(); }
    void reset() { mem_reset_arena(t.k, 2000); }
    // An entity-shaped block: context 0x80 above its start, empty array list.
    Addr entity(std::uint32_t size) {
        Kernel& k = t.k;
        const Alloc a = mem_alloc(k, size, Handle::T_ENTITY);
        const Addr c = a.block + 0x80;
        k.mem.set(a.record, Handle::obj, static_cast<std::int32_t>(c - a.record));
        const Addr head = c + Entity::kArrHead, tail = c + Entity::kArrTail;
        k.mem.set(head, Obj::list_prev, head);
        k.mem.set(head, Obj::list_next, tail);
        k.mem.set(tail, Obj::list_prev, head);
        k.mem.set(tail, Obj::list_next, tail);
        return a.record;
    }
    test::TestKernel t;
};

void BM_AllocFreeNewest(benchmark::State& state) {
    Fixture f;
    f.reset();
    Kernel& k = f.t.k;
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t type = state.range(1) ? Handle::T_ENTITY : Handle::T_WORK;
    for (auto _ : state) {
        const Alloc a = mem_alloc(k, size, type);
        benchmark::DoNotOptimize(a.block);
        mem_free(k, a.record);
    }
}
BENCHMARK(BM_AllocFreeNewest)->Args({64, 0})->Args({518'000, 0})->Args({4096, 1});

void BM_Alloc(benchmark::State& state) {
    Fixture f;
    f.reset();
    Kernel& k = f.t.k;
    std::vector<Addr> recs;
    for (auto _ : state) {
        const Alloc a = mem_alloc(k, 100, Handle::T_DATA);
        benchmark::DoNotOptimize(a.block);
        recs.push_back(a.record);
        if (recs.size() == 1000) {
            state.PauseTiming();
            for (auto it = recs.rbegin(); it != recs.rend(); ++it) mem_free(k, *it);
            recs.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Alloc);

// Frees the oldest top-pool block under `moved` bytes of newer programs, with
// 50 entities running one of them.
void BM_CompactTop(benchmark::State& state) {
    Fixture f;
    Kernel& k = f.t.k;
    const auto moved = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        const Addr old = mem_alloc(k, 4096, Handle::T_PICTURE).record;
        const Addr prog = mem_alloc(k, moved - 16, Handle::T_PROGRAM).block;
        for (int i = 0; i < 50; ++i) {
            const Addr c = mem_object(k, f.entity(512));
            k.mem.set(c, Entity::program, prog);
            k.mem.set(c, Entity::pc, prog + 8);
        }
        state.ResumeTiming();
        mem_free(k, old);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * moved);
}
BENCHMARK(BM_CompactTop)->RangeMultiplier(8)->Range(4096, 2 << 20)->Unit(benchmark::kMicrosecond);

// Frees the first entity above the main one, moving `moved` bytes of later
// entities (4 KiB each) down.
void BM_CompactBottom(benchmark::State& state) {
    Fixture f;
    Kernel& k = f.t.k;
    const auto moved = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        f.entity(4096);
        const Addr victim = f.entity(4096);
        for (std::uint32_t n = 0; n < moved; n += 4096) f.entity(4096 - 16);
        state.ResumeTiming();
        mem_free(k, victim);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * moved);
}
BENCHMARK(BM_CompactBottom)->RangeMultiplier(8)->Range(4096, 2 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
