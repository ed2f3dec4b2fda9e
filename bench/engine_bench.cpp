// Square-root cost, over inputs up to a given bit length: 16 bits stands for
// squared distances in whole units, 32 for raw script positions; and
// object-to-object matrices of a scene of small hierarchies.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "kernel/obj.h"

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

// 64 hierarchies of a root, four children and two grandchildren under each
// child: 832 objects, 768 of them below another, with a camera apart. Each
// pass asks for every object's matrix into the camera, then for every
// grandchild's matrix into its sibling's space, as lights and collision
// tests do.
struct Scene {
    static constexpr std::uint32_t kRoots = 64, kChildren = 4, kGrand = 2;
    Memory mem;
    MatrixCache mc;
    Addr base = 0, camera = 0;
    std::vector<Addr> objs, grand;

    Scene() {
        const std::uint32_t n = 1 + kRoots * (1 + kChildren * (1 + kGrand));
        base = mem.map(n * Obj::kSize, "scene");
        std::uint32_t used = 0, seed = 12345;
        const auto make = [&](Addr parent) {
            const Addr o = base + used++ * Obj::kSize;
            const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
            mem.set(o, Obj::parent, parent);
            mem.set(o, Obj::x, static_cast<std::int32_t>(next() >> 18) - 8192);
            mem.set(o, Obj::y, static_cast<std::int32_t>(next() >> 18) - 8192);
            mem.set(o, Obj::z, static_cast<std::int32_t>(next() >> 20));
            mem.set(o, Obj::ax, static_cast<std::int16_t>(next() >> 16));
            mem.set(o, Obj::ay, static_cast<std::int16_t>(next() >> 16));
            mem.set(o, Obj::az, static_cast<std::int16_t>(next() >> 16));
            mem.set(o, Obj::scale, std::uint16_t{0x100});
            return o;
        };
        camera = make(0);
        for (std::uint32_t r = 0; r < kRoots; ++r) {
            const Addr root = make(0);
            objs.push_back(root);
            for (std::uint32_t c = 0; c < kChildren; ++c) {
                const Addr child = make(root);
                objs.push_back(child);
                for (std::uint32_t g = 0; g < kGrand; ++g) {
                    objs.push_back(make(child));
                    grand.push_back(objs.back());
                }
            }
        }
        mtx_set_camera(mem, mc, camera);
    }

    // The frame begin: an empty pool and no slot words.
    void new_frame() {
        mtx_reset_pool(mc);
        mtx_clear_slots(mem, objs);
    }

    void pass(Matrix& m) {
        for (const Addr o : objs) {
            mtx_obj_to_obj(mem, mc, o, camera, m);
            benchmark::DoNotOptimize(m);
        }
        for (std::size_t i = 0; i + 1 < grand.size(); i += 2) {
            mtx_obj_to_obj(mem, mc, grand[i], grand[i + 1], m);
            benchmark::DoNotOptimize(m);
        }
    }
    std::int64_t per_pass() const { return static_cast<std::int64_t>(objs.size() + grand.size() / 2); }
};

// Arg: the cache mode (0 direct, 1 nearest first, 2 root first). Each
// pass is a new frame, so the cached modes fill their 512 slots and the
// rest of the scene is computed without them.
void BM_ObjToObj(benchmark::State& state) {
    Scene s;
    s.mc.mode = static_cast<std::uint16_t>(state.range(0));
    Matrix m;
    for (auto _ : state) {
        s.new_frame();
        s.pass(m);
    }
    state.SetItemsProcessed(state.iterations() * s.per_pass());
}
BENCHMARK(BM_ObjToObj)->Arg(0)->Arg(1)->Arg(2);

// The same questions asked again within a frame: the cached modes answer
// from their slots.
void BM_ObjToObjRepeated(benchmark::State& state) {
    Scene s;
    s.mc.mode = static_cast<std::uint16_t>(state.range(0));
    Matrix m;
    s.new_frame();
    s.pass(m);
    for (auto _ : state) s.pass(m);
    state.SetItemsProcessed(state.iterations() * s.per_pass());
}
BENCHMARK(BM_ObjToObjRepeated)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace orvane
