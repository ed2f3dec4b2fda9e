// The nearest-colour search against a scan of the whole palette (random
// colours and a game's ramps), and the
// build of a fogged screen's whole colour-table block, as the colour-table
// opcode runs it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kernel/arena.h"
#include "kernel/colour_tables.h"
#include "kernel/screen.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

// Times two searches over the same 4,096 pseudo-random colours, one through prebuilt buckets and
// one through palette entries 1 to 255, then the building of the blend and shade tables. Palettes
// and colours come from a 32-bit linear congruential generator with fixed seeds, so the inputs
// repeat exactly from run to run. In both searches argument 0 picks the random palette and 1 the
// ramps. Setup stays outside the timed loops.
std::array<std::uint8_t, 768> test_palette() {
    std::array<std::uint8_t, 768> p{};
    std::uint32_t s = 0x9E3779B9;
    for (std::uint8_t& v : p) {
        s = s * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator have short periods; the
        // lowest one merely alternates.
        v = static_cast<std::uint8_t>(s >> 24);
    }
    return p;
}

// A game's palette: 16 ramps of 16 shades from near black to the ramp's hue.
std::array<std::uint8_t, 768> ramp_palette() {
    std::array<std::uint8_t, 768> p{};
    // The first 48 random bytes serve as the 16 hues. A hue byte of 200 gives 200 * 1 / 16 = 12 at
    // shade 0, 100 at shade 7 and the full 200 at shade 15.
    const auto hues = test_palette();
    for (int r = 0; r < 16; ++r)
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                p[3 * (16 * r + i) + c] = static_cast<std::uint8_t>(hues[3 * r + c] * (i + 1) / 16);
    return p;
}

std::vector<std::array<std::uint16_t, 3>> colours() {
    std::vector<std::array<std::uint16_t, 3>> out(4096);
    std::uint32_t s = 0x2545F491;
    for (auto& c : out)
        for (std::uint16_t& v : c) {
            s = s * 1664525u + 1013904223u;
            v = static_cast<std::uint16_t>(s >> 24);
        }
    return out;
}

void BM_NearestColour(benchmark::State& state) {
    ColourSearch s;
    // The buckets are built once, so their cost is not in the search figure.
    pal_build_search_buckets(s, state.range(0) ? ramp_palette() : test_palette(), 1, 255);
    const auto cs = colours();
    for (auto _ : state) {
        for (const auto& c : cs) benchmark::DoNotOptimize(pal_nearest_colour(s, c[0], c[1], c[2]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cs.size()));
}
BENCHMARK(BM_NearestColour)->Arg(0)->Arg(1);

// The yardstick: every candidate weighed.
void BM_NearestColourFullScan(benchmark::State& state) {
    const auto pal = state.range(0) ? ramp_palette() : test_palette();
    const auto cs = colours();
    for (auto _ : state) {
        for (const auto& c : cs) {
            std::uint32_t best = UINT32_MAX;
            int found = 0;
            for (int i = 1; i < 256; ++i) {
                std::uint32_t d = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    // The wanted colour loses its low two bits before the comparison, so 203 is
                    // weighed as 200; the palette byte keeps all eight.
                    const int e = pal[3 * i + ch] - (c[ch] & ~3);
                    d += static_cast<std::uint32_t>(e * e) * ColourSearch::kWeight[ch];
                }
                // The strict comparison keeps the lowest index on a tie. The comma puts both
                // assignments under the if.
                if (d < best) best = d, found = i;
            }
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cs.size()));
}
BENCHMARK(BM_NearestColourFullScan)->Arg(0)->Arg(1);

// 32 levels, twelve fog levels and a remap level: 65,280 blend searches and
// about 110,000 more for the rows.
void BM_BuildFoggedTables(benchmark::State& state) {
    test::TestKernel t;
    t.start();
    mem_reset_arena(t.k, 16);
    Memory& m = t.k.mem;
    const Addr sc = mem_alloc(t.k, Screen::kSize, Handle::T_DATA | Handle::ZERO_FILL).block;
    const Addr rgb = mem_alloc(t.k, 768, Handle::T_DATA).block;
    m.write(rgb, test_palette());
    // The 32 levels here must agree with shade_levels below, since this size fixes the block that
    // the builds write into.
    const auto size = static_cast<std::int32_t>(ColourTables::set_size(32, true));
    const Addr block = mem_alloc(t.k, static_cast<std::uint32_t>(size), Handle::T_WORK).block;
    m.set(sc, Screen::blend_a, std::int16_t{1});
    m.set(sc, Screen::blend_b, std::int16_t{255});
    m.set(sc, Screen::shade_levels, std::uint16_t{32});
    m.set(sc, Screen::fog_red, std::int16_t{256});
    m.set(sc, Screen::fog_green, std::int16_t{200});
    m.set(sc, Screen::fog_blue, std::int16_t{160});
    m.set(sc, Screen::fog_param, std::int16_t{60});
    m.set(sc, Screen::fog_ramp, std::int16_t{128});
    m.set(sc, Screen::renderer_table_size, size);
    for (auto _ : state) {
        // Both builds overwrite the same block on each pass, the shade rows starting right after
        // the blend table, so no allocation is timed.
        scr_build_blend_table(t.k, sc, block, rgb);
        scr_build_shade_table(t.k, sc, block + ColourTables::kBlendSize, rgb);
    }
}
BENCHMARK(BM_BuildFoggedTables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
