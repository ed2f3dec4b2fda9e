/*
 * Turns a family into four traits (light source, texture mapping, effect and pixel size) and draws
 * the span by interpreting those traits for each step. The destination is copied before the first
 * write, and blends and remaps read their background from that copy. Small lambdas then give the
 * shade row, the shaded colour and the texel of a step from its index alone. Solid pairs have a
 * loop of their own and return early; the other families share the final loop. Nothing is
 * range-checked here, so unfit inputs index past the buffers.
 */
#include "tests/engine/span_reference.h"

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

enum class Light { PerPixel, Row };
enum class Map { Affine, Perspective, Solid };
// KeyTexel tests the texel before shading and KeyShaded tests the colour after it, so the two
// differ where a nonzero texel shades to 0 or texel 0 shades to something else.
enum class Effect { Opaque, KeyTexel, KeyShaded, Blend, Remap };
// The count means different things: for One and Two it is the number of steps, so Two covers twice
// as many pixels across, while for the pairs it is the number of pixels and each step colours two
// of them.
enum class Size { One, Two, Pair, PairTwoRows };

struct Family {
    Light light;
    Map map;
    Effect effect;
    Size size;
    int background = 0;  // 2 x 2: the pixel of the pair whose background counts
};

// The families as the rasterizer's table lists them.
Family describe(SpanFamily f) {
    using F = SpanFamily;
    switch (f) {
        case F::F1: return {Light::PerPixel, Map::Affine, Effect::Opaque, Size::One};
        case F::F2: return {Light::PerPixel, Map::Affine, Effect::Opaque, Size::Two};
        case F::F3: return {Light::PerPixel, Map::Affine, Effect::KeyTexel, Size::One};
        case F::F4: return {Light::PerPixel, Map::Affine, Effect::KeyTexel, Size::Two};
        case F::F5: return {Light::Row, Map::Affine, Effect::Opaque, Size::One};
        case F::F6: return {Light::Row, Map::Affine, Effect::Opaque, Size::Two};
        case F::F7: return {Light::Row, Map::Affine, Effect::KeyTexel, Size::One};
        case F::F8: return {Light::Row, Map::Affine, Effect::Blend, Size::One};
        case F::F9: return {Light::Row, Map::Affine, Effect::Remap, Size::One};
        case F::F10: return {Light::Row, Map::Affine, Effect::Remap, Size::Two, 0};
        case F::F11: return {Light::Row, Map::Affine, Effect::KeyShaded, Size::Two};
        case F::F12: return {Light::Row, Map::Affine, Effect::Blend, Size::Two, 0};
        case F::F13: return {Light::PerPixel, Map::Affine, Effect::Blend, Size::One};
        case F::F14: return {Light::PerPixel, Map::Affine, Effect::Blend, Size::Two, 1};
        case F::F15: return {Light::PerPixel, Map::Perspective, Effect::Opaque, Size::One};
        case F::F16: return {Light::PerPixel, Map::Perspective, Effect::Opaque, Size::Two};
        case F::F17: return {Light::PerPixel, Map::Perspective, Effect::KeyTexel, Size::One};
        case F::F18: return {Light::PerPixel, Map::Perspective, Effect::KeyTexel, Size::Two};
        case F::F19: return {Light::PerPixel, Map::Perspective, Effect::Blend, Size::One};
        case F::F20: return {Light::PerPixel, Map::Perspective, Effect::Blend, Size::Two, 1};
        case F::T1: return {Light::PerPixel, Map::Solid, Effect::Opaque, Size::Pair};
        case F::T2: return {Light::PerPixel, Map::Solid, Effect::Opaque, Size::PairTwoRows};
        case F::T3: return {Light::PerPixel, Map::Solid, Effect::Blend, Size::One};
        case F::T4: return {Light::PerPixel, Map::Solid, Effect::Blend, Size::Two, 0};
        case F::T5: return {Light::Row, Map::Solid, Effect::Remap, Size::One};
        case F::T6: return {Light::Row, Map::Solid, Effect::Remap, Size::Two, 0};
    }
    // Reached only for a value that is none of the enumerators; it yields the first enumerator of
    // each trait.
    return {};
}

// Clears bit 0, which rounds negative values down as well: -1 becomes -2.
std::int64_t even(std::int64_t x) { return x & ~std::int64_t{1}; }

}  // namespace

void span_reference_draw(SpanFamily family, const SpanInputs& in) {
    const Family fam = describe(family);
    const std::vector<std::uint8_t> before(in.dest.begin(), in.dest.end());
    const std::int64_t n = in.count;
    const int lw = in.log2_width, lh = in.log2_height;
    const std::int64_t width = std::int64_t{1} << lw, height = std::int64_t{1} << lh;
    const bool paired = fam.size == Size::Pair || fam.size == Size::PairTwoRows;
    // Five pixels make two whole pairs; the fifth is dealt with in the paired loop.
    const std::int64_t steps = paired ? n / 2 : n;

    // Shade row of step i: the light's upper six bits, or the fixed row.
    const auto shade_row = [&](std::int64_t i) -> std::int64_t {
        if (fam.light == Light::Row) return in.row;
        // Start and step each lose their lowest bit before the multiplication, and the mask wraps
        // the sum to 16 bits. From light 0 with step -2, step 1 has light 0xFFFE, which is row 63.
        const std::int64_t light = (even(in.light) + i * even(in.light_step)) & 0xFFFF;
        return light >> 10;
    };
    const auto shade = [&](std::int64_t row, std::uint8_t c) { return in.shade[row * 256 + c]; };

    // Texel of step i: u and v in 8.8, the integer parts wrapped at the
    // texture's width and height.
    const auto texel = [&](std::int64_t i) -> std::uint8_t {
        std::int64_t u = 0, v = 0;
        if (fam.map == Map::Perspective) {
            // Blocks: the remainder first (when there is one), then 32 each.
            const std::int64_t first = steps % 32;
            std::int64_t block = 0, start = 0;
            if (first != 0 && i < first) {
                block = 0;
                start = 0;
            } else {
                // With 70 steps the remainder is 6: steps 0 to 5 use record 0, 6 to 37 record 1
                // and 38 to 69 record 2. Step 40 gives block 1 + 34 / 32 = 2 and start 6 + 32 =
                // 38. With 64 steps there is no remainder and record 0 already covers 32.
                const std::int64_t from = first;  // where the whole blocks begin
                block = (first != 0 ? 1 : 0) + (i - from) / 32;
                start = from + (i - from) / 32 * 32;
            }
            const SpanRecord& r = in.records[block];
            u = r.u + (i - start) * r.u_step;
            v = r.v + (i - start) * r.v_step;
        } else if (fam.light == Light::PerPixel) {
            u = in.u + i * in.u_step;
            v = in.v + i * in.v_step;
        } else {
            // One 32-bit value: u scaled to the width above, v below.
            const std::uint32_t scale = 1u << (8 - lw);
            // Scaling drops the bits of u above the texture's width and puts the column in the top
            // bits. At width 16 the scale is 16, so u = 0x0F00 becomes 0xF000 and column 15.
            const std::uint32_t pair0 = ((std::uint32_t(in.u) * scale) & 0xFFFF) * 65536u + in.v;
            const std::uint32_t step =
                ((std::uint32_t(std::uint16_t(in.u_step)) * scale) & 0xFFFF) * 65536u + std::uint32_t(std::int32_t{in.v_step});
            // The halves are added as one number, so a carry or borrow out of v moves the scaled u
            // by one unit. Adding u and v separately could therefore pick another column.
            const std::uint32_t pair = pair0 + std::uint32_t(i) * step;
            const std::int64_t column = (pair >> 16) / (std::uint32_t{1} << (16 - lw));
            const std::int64_t line = ((pair & 0xFFFF) / 256) % height;
            return in.texels[line * width + column];
        }
        const std::int64_t column = ((u & 0xFFFF) / 256) % width;
        const std::int64_t line = ((v & 0xFFFF) / 256) % height;
        return in.texels[line * width + column];
    };

    const auto put = [&](std::int64_t at, std::uint8_t p) { in.dest[at] = p; };

    if (paired) {
        for (std::int64_t x = 0; x < n; ++x) {
            std::int64_t pair = x / 2;
            // For count 5, pixel 4 would belong to pair 2 and is held at pair 1. For count 1 there
            // is no whole pair, and the pixel takes the starting light.
            if (pair >= steps) pair = steps > 0 ? steps - 1 : 0;  // the odd last pixel
            const std::uint8_t c = shade(shade_row(pair), in.colour);
            put(x, c);
            if (fam.size == Size::PairTwoRows) put(kSpanRowBytes + x, c);
        }
        return;
    }

    for (std::int64_t i = 0; i < n; ++i) {
        const bool two = fam.size == Size::Two;
        const std::int64_t x = two ? 2 * i : i;
        // For a 2 x 2 block one pixel of the upper row supplies the background for all four.
        const std::uint8_t background = before[x + (two ? fam.background : 0)];
        bool write = true;
        std::uint8_t p = 0;
        if (fam.map == Map::Solid) {
            if (fam.effect == Effect::Remap) {
                p = in.shade[in.row * 256 + background];
            } else {
                // The background selects the row of the blend table and the shaded colour the
                // column; swapping them would give other results.
                p = in.blend[background * 256 + shade(shade_row(i), in.colour)];
            }
        } else {
            const std::uint8_t t = texel(i);
            const std::uint8_t s = shade(shade_row(i), t);
            switch (fam.effect) {
                case Effect::Opaque: p = s; break;
                case Effect::KeyTexel: write = t != 0; p = s; break;
                case Effect::KeyShaded: write = s != 0; p = s; break;
                case Effect::Blend: p = in.blend[background * 256 + s]; break;
                // The texel only decides whether to write; the colour comes from the background
                // looked up in the fixed row.
                case Effect::Remap: write = t != 0; p = in.shade[in.row * 256 + background]; break;
            }
        }
        if (!write) continue;
        put(x, p);
        if (two) {
            put(x + 1, p);
            put(kSpanRowBytes + x, p);
            put(kSpanRowBytes + x + 1, p);
        }
    }
}

}  // namespace orvane
