// Pixel steps per second of every span family over spans of 8, 32, 100 and
// 640 steps, each next to a plain per-pixel loop of the same family that
// chooses its light, mapping and effect at run time, as a yardstick. A 2 x 2
// step covers four screen pixels, a solid pair step two; the counts are
// steps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/spans.h"

namespace orvane {
namespace {

// Both sides are powers of two, 64 by 64, so masks and shifts can wrap a texture coordinate and
// form its index.
constexpr int kLog2Width = 6, kLog2Height = 6;

// Holds the tables and the screen that the span runs share. The fixed seed gives the same data on
// each run, so timings of different runs compare like with like.
struct Bench {
    std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(1u << (kLog2Width + kLog2Height));
    // Row 65, the fixed row set in inputs(), is the last of these 66. A per-pixel light reaches
    // row 63 at most, since a 16-bit value is shifted right by 10.
    std::vector<std::uint8_t> shade = std::vector<std::uint8_t>(66 * 256);
    std::vector<std::uint8_t> blend = std::vector<std::uint8_t>(kBlendBytes);
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(3 * 1280);
    // One record serves up to 32 steps. A span of 640 steps uses 20, which leaves one spare.
    std::vector<SpanRecord> records = std::vector<SpanRecord>(640 / 32 + 1);
    Bench() {
        std::mt19937 rng(7);
        // About one texel in eight is forced to zero, so the keyed effects meet pixels they must
        // skip as well as pixels they draw.
        for (std::uint8_t& t : texels) t = (rng() % 8 == 0) ? 0 : std::uint8_t(rng());
        for (std::uint8_t& s : shade) s = std::uint8_t(rng());
        for (std::uint8_t& b : blend) b = std::uint8_t(rng());
        for (std::uint8_t& s : screen) s = std::uint8_t(rng());
        for (SpanRecord& r : records) r = {std::uint16_t(rng()), std::uint16_t(rng()), 0x0133, -0x0071};
    }
    SpanInputs inputs(std::int32_t count) {
        SpanInputs in;
        in.dest = screen;
        in.count = count;
        in.texels = texels;
        in.log2_width = kLog2Width;
        in.log2_height = kLog2Height;
        in.shade = shade;
        in.blend = blend;
        // Light 0x3000 is shade row 12. At 0x0010 a step, the last of 640 steps has 0x57F0, which
        // is row 21, so the light never wraps.
        in.light = 0x3000;
        in.light_step = 0x0010;
        in.row = 65;
        in.u = 0x1234;
        in.v = 0x5678;
        in.u_step = 0x0133;
        in.v_step = -0x0071;
        in.colour = 0x5A;
        in.records = records;
        return in;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// The family written the obvious way: one loop turn per pixel, every choice
// made per pixel.
void naive_draw(SpanFamily family, const SpanInputs& in) {
    const SpanFamilyInfo& info = span_family_info(family);
    const bool paired = info.size == SpanSize::Pair || info.size == SpanSize::PairTwoRows;
    const bool two = info.size == SpanSize::Two;
    // The paired families take count in pixels, two to a step: a count of 100 makes 50 steps. The
    // others make one step per count.
    const std::int32_t steps = paired ? in.count >> 1 : in.count;
    const int lw = in.log2_width;
    const std::uint32_t wmask = (1u << lw) - 1, hmask = (1u << in.log2_height) - 1;
    std::uint8_t* d = in.dest.data();
    // Bit 0 is cleared in both the light and its step, so an odd value behaves as the even one
    // below it.
    std::uint16_t light = std::uint16_t(in.light & ~1), u = in.u, v = in.v;
    std::int16_t light_step = std::int16_t(in.light_step & ~1), u_step = in.u_step, v_step = in.v_step;
    // u and v share one 32-bit sum, u in the upper half, shifted so that its column bits end at
    // bit 31. A wrap of v therefore carries into, or borrows from, the low bits of u, which two
    // separate 16-bit sums would not do.
    std::uint32_t pair = (std::uint32_t(std::uint16_t(u << (8 - lw))) << 16) + v;
    const std::uint32_t pair_step = (std::uint32_t(std::uint16_t(u_step << (8 - lw))) << 16) +
                                    static_cast<std::uint32_t>(std::int32_t{v_step});
    std::size_t record = 0;
    // The odd steps come first: 100 steps make a block of 4 and then three of 32, so records are
    // taken at steps 0, 4, 36 and 68. With a multiple of 32 this is 0, and step 0 still takes just
    // one record.
    const std::int32_t first = steps & 31;
    std::uint8_t last = 0;
    for (std::int32_t i = 0; i < steps; ++i) {
        if (info.mapping == SpanMapping::Perspective && (i == 0 || (i >= first && (i - first) % 32 == 0))) {
            const SpanRecord& r = in.records[record++];
            u = r.u;
            v = r.v;
            u_step = r.u_step;
            v_step = r.v_step;
        }
        const std::uint8_t* row =
            in.shade.data() + (info.light == SpanLight::PerPixel ? (light >> 10) : std::uint32_t(in.row)) * 256;
        std::uint8_t texel = 0;
        if (info.mapping != SpanMapping::None) {
            if (info.light == SpanLight::FixedRow) {
                // With a width of 64, u = 0x1234 is held as 0x48D0, whose top six bits give column
                // 18. v = 0x5678 gives row 0x56 & 63 = 22, so the index is 22 * 64 + 18 = 1426.
                const std::uint32_t column = (pair >> 16) >> (16 - lw);
                texel = in.texels[(((pair >> 8) & hmask) << lw) | column];
            } else {
                texel = in.texels[(((v >> 8) & hmask) << lw) | ((u >> 8) & wmask)];
            }
        }
        // The background must be read before the write below replaces it. A 2 x 2 step takes one
        // pixel of its upper row, left or right by family, to stand for all four.
        const std::uint8_t background = d[two && info.background == SpanBackground::Right ? 1 : 0];
        bool write = true;
        std::uint8_t p = 0;
        switch (info.effect) {
            case SpanEffect::Opaque: p = row[info.mapping == SpanMapping::None ? in.colour : texel]; break;
            // KeyTexel tests the texel before shading and KeyShaded the result after it, so a
            // non-zero texel that shades to 0 is drawn by the first and skipped by the second.
            case SpanEffect::KeyTexel: p = row[texel]; write = texel != 0; break;
            case SpanEffect::KeyShaded: p = row[texel]; write = p != 0; break;
            case SpanEffect::Blend:
                p = in.blend[background * 256 + row[info.mapping == SpanMapping::None ? in.colour : texel]];
                break;
            case SpanEffect::Remap:
                // The texel is only a mask here: the colour comes from the background, looked up
                // in the fixed shade row.
                p = in.shade[std::size_t(in.row) * 256 + background];
                write = info.mapping == SpanMapping::None || texel != 0;
                break;
        }
        if (write) {
            d[0] = p;
            if (two || paired) d[1] = p;
            if (two || info.size == SpanSize::PairTwoRows) {
                d[kSpanRowBytes] = p;
                d[kSpanRowBytes + 1] = p;
            }
        }
        last = p;
        d += info.size == SpanSize::One ? 1 : 2;
        light = std::uint16_t(light + light_step);
        u = std::uint16_t(u + u_step);
        v = std::uint16_t(v + v_step);
        pair += pair_step;
    }
    // An odd count leaves one pixel after the last pair, and d already points at it. A count of 5
    // repeats the second pair's colour; a count of 1 has no pair to repeat, so the colour is
    // shaded here.
    if (paired && (in.count & 1)) {
        const std::uint8_t p = steps == 0 ? in.shade[(light >> 10) * 256 + in.colour] : last;
        d[0] = p;
        if (info.size == SpanSize::PairTwoRows) d[kSpanRowBytes] = p;
    }
}

// Checks once, outside the timing, that both loops draw the same bytes, then times the one that
// naive selects.
void BM_Span(benchmark::State& state, SpanFamily family, std::int32_t count, bool naive) {
    Bench& b = bench();
    const SpanInputs in = b.inputs(count);
    // The yardstick must draw what the family draws.
    std::vector<std::uint8_t> fast_screen = b.screen;
    {
        SpanInputs check = in;
        check.dest = fast_screen;
        if (!span_draw(family, check)) state.SkipWithError("span rejected");
        std::vector<std::uint8_t> naive_screen = b.screen;
        check.dest = naive_screen;
        naive_draw(family, check);
        if (naive_screen != fast_screen) state.SkipWithError("the per-pixel loop draws something else");
    }
    for (auto _ : state) {
        if (naive) {
            naive_draw(family, in);
        } else {
            benchmark::DoNotOptimize(span_draw(family, in));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

// The initialiser runs before main and registers every family, count and loop kind. The innermost
// loop puts the yardstick right after its family in the results, and the short minimum time keeps
// the many runs bearable.
const bool registered = [] {
    for (int f = 0; f < kSpanFamilies; ++f) {
        for (const std::int32_t count : {8, 32, 100, 640}) {
            for (const bool naive : {false, true}) {
                std::string name = naive ? "BM_SpanNaive/" : "BM_Span/";
                name += span_family_name(static_cast<SpanFamily>(f));
                name += '/';
                name += std::to_string(count);
                benchmark::RegisterBenchmark(name.c_str(), BM_Span, static_cast<SpanFamily>(f), count, naive)
                    ->MinTime(0.05);
            }
        }
    }
    return true;
}();

}  // namespace
}  // namespace orvane
