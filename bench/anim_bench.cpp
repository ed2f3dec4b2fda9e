// One animation step at block 2 and at block 900 of a 1,000-block item: a
// step applies the block its frame pointer names and never rescans the
// item, so both cost the same. BM_AnimStep times each alone;
// BM_AnimStepDeepOverEarly times both in alternating batches and reports
// their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/anim.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "tests/support/form_builder.h"
#include "tests/support/game.h"
#include "tests/support/objects.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t kScene = 0x8000, kArray = 0x200;
constexpr std::uint32_t kRecords = 8, kBlocks = 1000;

// main's array of three pivots with its slot, animated by an item of 1,000
// blocks, each keying two of the pivots.
class LongWalk {
public:
    LongWalk() {
        std::vector<std::vector<FormBytes>> blocks;
        for (std::uint32_t b = 1; b <= kBlocks; ++b)
            blocks.push_back({key({.index = 1, .x = static_cast<std::int16_t>(b)}),
                              key({.index = 2, .x = static_cast<std::int16_t>(-static_cast<int>(b))})});
        game_.run_main([](Asm& a) { a.op("obj_op_put", {obj::whole(kArray), ex::num(0)}).yield(); },
                       0xA000, {pivots(3), animation(blocks)});
        Kernel& k = game_.k();
        Memory& m = game_.m();
        make_scene(k, k.main_ctx + kScene);
        m.set(k.main_ctx, Entity::scene, kScene);
        const Addr arr = k.main_ctx + kArray;
        m.put8(arr - 1, 0xFF);
        m.put8(arr - 2, 0);
        m.put16(arr - 4, kRecords * Obj::kSize + 8);
        game_.step();  // the put
        k.cur_entity = ent_handle_record(k, k.main_handle);
        o_ = {arr, -1, arr + kRecords * Obj::kSize};
        slot_ = arr + 3 * Obj::kSize;
    }

    // The slot at whole frame `from`, kept for every step that follows.
    void start_at(std::int32_t from) {
        anim_animate_objects(game_.k(), o_, 1, 0, 1, from * 256);
        for (std::uint32_t i = 0; i < Obj::kSize; ++i) saved_[i] = game_.m().u8(slot_ + i);
        from_ = from;
    }
    // One step from the kept slot to the next block.
    void step() {
        Memory& m = game_.m();
        for (std::uint32_t i = 0; i < Obj::kSize; ++i) m.put8(slot_ + i, saved_[i]);
        benchmark::DoNotOptimize(anim_animate_objects(game_.k(), o_, 1, 0, 1, (from_ + 1) * 256));
    }

private:
    Game game_;
    ObjOperand o_{};
    Addr slot_ = 0;
    std::array<std::uint8_t, Obj::kSize> saved_{};
    std::int32_t from_ = 0;
};

void BM_AnimStep(benchmark::State& state) {
    LongWalk w;
    w.start_at(static_cast<std::int32_t>(state.range(0)) - 1);
    for (auto _ : state) w.step();
}
BENCHMARK(BM_AnimStep)->Arg(2)->Arg(900)->Repetitions(7)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
})->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// Batches of steps at block 2 and at block 900 in turn, each item its own
// walk; the counters are the time of one step at each and their ratio.
void BM_AnimStepDeepOverEarly(benchmark::State& state) {
    LongWalk early, late;
    early.start_at(1);
    late.start_at(899);
    constexpr int kBatch = 200;
    const auto time = [](LongWalk& w) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) w.step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double at2 = 0, at900 = 0;
    for (auto _ : state) {
        at2 += time(early);
        at900 += time(late);
    }
    const double steps = static_cast<double>(state.iterations()) * kBatch;
    state.counters["block_2_ns"] = at2 / steps * 1e9;
    state.counters["block_900_ns"] = at900 / steps * 1e9;
    state.counters["ratio"] = at900 / at2;
}
BENCHMARK(BM_AnimStepDeepOverEarly)->Repetitions(7)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
})->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
}  // namespace orvane
