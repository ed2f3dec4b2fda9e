// The scripts' geometry services against their plain forms in the same
// run: table arctangents and lengths against double std::atan2 and
// std::hypot of the same values, and the morph of a 2,000-vertex,
// 2,000-face shape in the address space against a lerp over host arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/matrix.h"
#include "engine/shape_item.h"
#include "tests/support/shape_builder.h"

namespace orvane {
namespace {

// Measures the integer geometry routines and, beside them, floating-point or host-array versions
// of the same work. The angle and length benchmarks share one fixed set of 4,096 pseudo-random
// triples, so their items per second compare directly. The morph pair blends 2,000 vertices and
// 2,000 faces with a weight that advances on each pass, once through shapes stored in Memory and
// once through plain vectors. Inputs are built before the timed loops, and results are passed to
// the benchmark library's barriers so the compiler cannot drop the work.
struct Pairs {
    std::vector<std::int32_t> x, y, z;
    Pairs() {
        std::uint32_t s = 0x9E3779B9u;
        const auto next = [&] {
            s = s * 1664525u + 1013904223u;
            return static_cast<std::int32_t>(s) >> 8;  // 24-bit positions, as 26.6 script numbers hold them
        };
        for (int i = 0; i < 4096; ++i) {
            x.push_back(next());
            y.push_back(next());
            z.push_back(next());
        }
    }
};
// Built on first use and then shared, so the benchmarks read identical values.
const Pairs& pairs() {
    static const Pairs p;
    return p;
}

void BM_Atan2Length(benchmark::State& state) {
    const Pairs& p = pairs();
    for (auto _ : state)
        for (std::size_t i = 0; i < p.x.size(); ++i) benchmark::DoNotOptimize(mtx_atan2_length(p.x[i], p.y[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.x.size()));
}
BENCHMARK(BM_Atan2Length);

void BM_Atan2LengthDouble(benchmark::State& state) {
    const Pairs& p = pairs();
    for (auto _ : state)
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            // The conversion from integer is part of the timed work; 24-bit values fit a double
            // exactly.
            const double x = p.x[i], y = p.y[i];
            benchmark::DoNotOptimize(std::atan2(y, x));
            benchmark::DoNotOptimize(std::hypot(x, y));
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.x.size()));
}
BENCHMARK(BM_Atan2LengthDouble);

void BM_VectorAngles(benchmark::State& state) {
    const Pairs& p = pairs();
    for (auto _ : state)
        for (std::size_t i = 0; i < p.x.size(); ++i)
            benchmark::DoNotOptimize(mtx_vector_angles(p.x[i], p.y[i], p.z[i]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.x.size()));
}
BENCHMARK(BM_VectorAngles);

// The same two steps in doubles: heading and the ground length, then
// elevation and the length.
void BM_VectorAnglesDouble(benchmark::State& state) {
    const Pairs& p = pairs();
    for (auto _ : state)
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            const double a = p.x[i], b = p.y[i], c = p.z[i];
            // The ground length feeds both the elevation and the full length, so the second step
            // has to wait for this one.
            const double l = std::hypot(b, a);
            // With a first, the heading is measured from the y axis: a = 0 with a positive b gives
            // 0.
            benchmark::DoNotOptimize(std::atan2(a, b));
            benchmark::DoNotOptimize(std::atan2(c, l));
            benchmark::DoNotOptimize(std::hypot(l, c));
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.x.size()));
}
BENCHMARK(BM_VectorAnglesDouble);

constexpr int kMorphSize = 2000;

// Base moves x up and y down but leaves the counts and face kinds alone, so shapes made with
// different bases match vertex for vertex and face for face. Coordinates stay within 16 bits, the
// largest being 5,997 in z. The normal byte wraps instead: i = 200 becomes -56.
test::ShapeBytes morph_shape(std::int16_t base) {
    test::ShapeDef d;
    for (int i = 0; i < kMorphSize; ++i)
        d.vertices.push_back({.x = static_cast<std::int16_t>(base + i), .y = static_cast<std::int16_t>(base - i),
                              .z = static_cast<std::int16_t>(i * 3), .nx = static_cast<std::int8_t>(i), .ny = 1, .nz = -1});
    // Odd faces are quads and even ones triangles, so the morph meets both kinds equally often.
    for (int i = 0; i < kMorphSize; ++i)
        d.faces.push_back({.nx = static_cast<std::int8_t>(i), .flags = i % 2 ? ShapeFace::F_QUAD : 0u,
                           .colour = {0x7C1F, 0x03E0, 0x1234, 0x4321}});
    d.model_flags = ShapeItem::M_MORPH;
    return test::build_shape(d);
}

struct MorphShapes {
    Memory mem;
    Addr a = 0, b = 0, c = 0;
    MorphShapes() {
        const auto place = [&](const test::ShapeBytes& s) {
            // The serialized shape is copied in byte by byte at the address the map returns.
            const Addr at = mem.map(static_cast<std::uint32_t>(s.size()), "shape");
            for (std::size_t i = 0; i < s.size(); ++i) mem.put8(at + static_cast<Addr>(i), s[i]);
            return at;
        };
        a = place(morph_shape(0));
        b = place(morph_shape(1000));
        // The third shape is built whole like the others, so it has the same size and layout as
        // the two being blended.
        c = place(morph_shape(0));
    }
};

void BM_MorphModels(benchmark::State& state) {
    MorphShapes s;
    std::int32_t f = 0;
    for (auto _ : state) {
        mtx_morph_models(s.mem, f, s.a, s.b, s.c);
        // The weight runs from 0 to 255 and wraps. A full 256 is never reached, so the blend stops
        // just short of the second shape.
        f = (f + 1) & 0xFF;
        benchmark::ClobberMemory();
    }
    // Items are vertices, although each pass handles 2,000 faces as well; the host version counts
    // the same way.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMorphSize));
}
BENCHMARK(BM_MorphModels);

// What the morph computes, over host arrays of the same values: six
// blended values a vertex, a face's normal and its colour words' three
// fields each.
void BM_MorphHostLerp(benchmark::State& state) {
    struct V {
        std::int16_t p[3];
        std::int8_t n[3];
    };
    struct F {
        std::int8_t n[3];
        std::uint16_t colour[4];
        bool quad;
    };
    std::vector<V> va(kMorphSize), vb(kMorphSize), vc(kMorphSize);
    std::vector<F> fa(kMorphSize), fb(kMorphSize), fc(kMorphSize);
    for (int i = 0; i < kMorphSize; ++i) {
        va[i] = {{static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i), static_cast<std::int16_t>(3 * i)},
                 {static_cast<std::int8_t>(i), 1, -1}};
        vb[i] = va[i];
        vb[i].p[0] = static_cast<std::int16_t>(vb[i].p[0] + 1000);
        fa[i] = {{static_cast<std::int8_t>(i), 0, 0}, {0x7C1F, 0x03E0, 0x1234, 0x4321}, i % 2 != 0};
        fb[i] = fa[i];
        fc[i] = fa[i];
    }
    // The weight is in 256ths: from 0 to 1000 at f = 64 gives 64000 >> 8 = 250. The shift rounds
    // down, so from 10 to 7 at f = 128 it is -384 >> 8 = -2, giving 8.
    const auto lerp = [](std::int32_t a, std::int32_t b, std::int32_t f) { return a + (((b - a) * f) >> 8); };
    std::int32_t f = 0;
    for (auto _ : state) {
        for (int i = 0; i < kMorphSize; ++i)
            for (int k = 0; k < 3; ++k) {
                vc[i].p[k] = static_cast<std::int16_t>(lerp(va[i].p[k], vb[i].p[k], f));
                vc[i].n[k] = static_cast<std::int8_t>(lerp(va[i].n[k], vb[i].n[k], f));
            }
        for (int i = 0; i < kMorphSize; ++i) {
            for (int k = 0; k < 3; ++k) fc[i].n[k] = static_cast<std::int8_t>(lerp(fa[i].n[k], fb[i].n[k], f));
            // A triangle has three colour words to blend; its fourth keeps the value copied at
            // setup.
            for (int k = 0; k < (fc[i].quad ? 4 : 3); ++k) {
                std::uint32_t out = 0;
                // The three five-bit fields are blended apart so that one cannot carry into the
                // next: 0x7C1F splits into 31, 0 and 31. Bit 15 is not carried over.
                for (const unsigned sh : {10u, 5u, 0u})
                    out |= (static_cast<std::uint32_t>(lerp((fa[i].colour[k] >> sh) & 31, (fb[i].colour[k] >> sh) & 31, f)) & 31u) << sh;
                fc[i].colour[k] = static_cast<std::uint16_t>(out);
            }
        }
        f = (f + 1) & 0xFF;
        // Handing out the data pointers makes the arrays visible to the memory barrier below, so
        // their writes must really happen.
        benchmark::DoNotOptimize(vc.data());
        benchmark::DoNotOptimize(fc.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMorphSize));
}
BENCHMARK(BM_MorphHostLerp);

}  // namespace
}  // namespace orvane
