// Polygons per second through the rasterizer's front end and the plain span
// loops, for a seeded set of triangles and quads on the 640 x 480 work
// screen, by mode; the span-less run counts the walk alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/raster.h"

namespace orvane {
namespace {

struct Set {
    std::vector<std::uint8_t> tables = std::vector<std::uint8_t>(65536 + 64 * 256, 7);
    std::vector<std::uint8_t> texture = std::vector<std::uint8_t>(64 * 64, 9);
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(640 * 480);
    std::vector<RasPolygon> polygons;

    explicit Set(std::uint16_t mode) {
        std::uint32_t s = 0x9E3779B9u;
        auto next = [&] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return s;
        };
        for (int i = 0; i < 1024; ++i) {
            RasPolygon p;
            p.mode = mode;
            p.quad = i & 1;
            p.shade = std::span<const std::uint8_t>(tables).subspan(65536);
            p.blend = std::span<const std::uint8_t>(tables).first(65536);
            p.texels = texture;
            p.log2_width = p.log2_height = 6;
            // Corners on a circle of 8 to 71 pixels, the topmost first.
            const double cx = next() % 640, cy = next() % 480, r = 8 + next() % 64;
            double a = (next() % 628) / 100.0;
            const int n = p.quad ? 4 : 3;
            for (int k = 0; k < n; ++k, a += 6.283 / n) {
                p.v[k].x = static_cast<std::int32_t>((cx + r * std::cos(a)) * 16);
                p.v[k].y = static_cast<std::int32_t>((cy + r * std::sin(a)) * 16);
                p.v[k].u = static_cast<std::uint8_t>(next());
                p.v[k].v = static_cast<std::uint8_t>(next());
                p.v[k].light = static_cast<std::uint8_t>(next() & 0x7F);
                p.v[k].depth = 100 + static_cast<std::int32_t>(next() % 30000);
            }
            if (!p.quad) p.v[3] = p.v[2];
            polygons.push_back(p);
        }
    }
};

bool no_span(sp::SpanFamily, const sp::SpanInputs& in) {
    benchmark::DoNotOptimize(in.count);
    return true;
}

void run(benchmark::State& state, std::uint16_t mode, RasSpanFn span) {
    Set set(mode);
    RasTarget t;
    t.screen = set.screen;
    t.span = span;
    for (auto _ : state) {
        for (const RasPolygon& p : set.polygons) ras_fill(t, p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.polygons.size()));
}

void BM_RasterLit(benchmark::State& state) { run(state, 0x07, &sp::span_draw); }
void BM_RasterFlat(benchmark::State& state) { run(state, 0x03, &sp::span_draw); }
void BM_RasterPerspective(benchmark::State& state) { run(state, 0x43, &sp::span_draw); }
void BM_RasterSolid(benchmark::State& state) { run(state, 0x00, &sp::span_draw); }
void BM_RasterWalkOnly(benchmark::State& state) { run(state, 0x07, &no_span); }
BENCHMARK(BM_RasterLit);
BENCHMARK(BM_RasterFlat);
BENCHMARK(BM_RasterPerspective);
BENCHMARK(BM_RasterSolid);
BENCHMARK(BM_RasterWalkOnly);

}  // namespace
}  // namespace orvane
