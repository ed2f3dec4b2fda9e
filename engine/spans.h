// The span-loop families: the innermost pixel loops of the software
// rasterizer. A span driver works out one line of a polygon (first pixel,
// count, start values and per-pixel steps), fills a SpanInputs and calls
// span_draw with the family that the polygon's mode byte selects.
//
// Every value below is the driver's fixed point as it stands after the
// line's clip, texture repeat shift and half-resolution doubling:
// light, u and v are 8.8 in 16 bits and wrap; steps are signed 8.8.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvane {

// F1 to F20 are textured, T1 to T6 untextured. The enumerators are in table
// order: the entry tables and the family descriptions index by them.
enum class SpanFamily : std::uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    T1, T2, T3, T4, T5, T6,
};
inline constexpr int kSpanFamilies = 26;

inline constexpr std::array<const char*, kSpanFamilies> kSpanFamilyNames = {
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12", "F13",
    "F14", "F15", "F16", "F17", "F18", "F19", "F20", "T1",  "T2",  "T3",  "T4",  "T5",  "T6",
};
constexpr const char* span_family_name(SpanFamily f) { return kSpanFamilyNames[static_cast<int>(f)]; }

// The driver that walks a polygon's lines for a mode.
enum class SpanDriver : std::uint8_t { Lit, Persp, Flat, Solid, SolidBlend, Remap };

// How a family finds its shade row: per pixel from the light (row = light
// >> 10, 0 to 63), or one row fixed for the whole span.
enum class SpanLight : std::uint8_t { PerPixel, FixedRow };
enum class SpanMapping : std::uint8_t { Affine, Perspective, None };
enum class SpanEffect : std::uint8_t {
    Opaque,
    KeyTexel,   // texel 0 leaves the background
    KeyShaded,  // a shaded value of 0 leaves the background
    Blend,      // blend[background x 256 + shaded]
    Remap,      // row[background]; textured: only where the texel is not 0
};
// One pixel; 2 x 2 (the pixel, its right neighbour, and both 640 bytes
// below); or two pixels of one colour per step on one row or two rows.
enum class SpanSize : std::uint8_t { One, Two, Pair, PairTwoRows };
// Which pixel of a 2 x 2 block gives the block's one background byte.
enum class SpanBackground : std::uint8_t { Left, Right };

struct SpanFamilyInfo {
    SpanLight light;
    SpanMapping mapping;
    SpanEffect effect;
    SpanSize size;
    SpanBackground background;
};

inline constexpr std::array<SpanFamilyInfo, kSpanFamilies> kSpanFamilyInfo = [] {
    using L = SpanLight;
    using M = SpanMapping;
    using E = SpanEffect;
    using S = SpanSize;
    constexpr SpanBackground left = SpanBackground::Left, right = SpanBackground::Right;
    return std::array<SpanFamilyInfo, kSpanFamilies>{{
        {L::PerPixel, M::Affine, E::Opaque, S::One, left},           // F1
        {L::PerPixel, M::Affine, E::Opaque, S::Two, left},           // F2
        {L::PerPixel, M::Affine, E::KeyTexel, S::One, left},         // F3
        {L::PerPixel, M::Affine, E::KeyTexel, S::Two, left},         // F4
        {L::FixedRow, M::Affine, E::Opaque, S::One, left},           // F5
        {L::FixedRow, M::Affine, E::Opaque, S::Two, left},           // F6
        {L::FixedRow, M::Affine, E::KeyTexel, S::One, left},         // F7
        {L::FixedRow, M::Affine, E::Blend, S::One, left},            // F8
        {L::FixedRow, M::Affine, E::Remap, S::One, left},            // F9
        {L::FixedRow, M::Affine, E::Remap, S::Two, left},            // F10
        {L::FixedRow, M::Affine, E::KeyShaded, S::Two, left},        // F11
        {L::FixedRow, M::Affine, E::Blend, S::Two, left},            // F12
        {L::PerPixel, M::Affine, E::Blend, S::One, left},            // F13
        {L::PerPixel, M::Affine, E::Blend, S::Two, right},           // F14
        {L::PerPixel, M::Perspective, E::Opaque, S::One, left},      // F15
        {L::PerPixel, M::Perspective, E::Opaque, S::Two, left},      // F16
        {L::PerPixel, M::Perspective, E::KeyTexel, S::One, left},    // F17
        {L::PerPixel, M::Perspective, E::KeyTexel, S::Two, left},    // F18
        {L::PerPixel, M::Perspective, E::Blend, S::One, left},       // F19
        {L::PerPixel, M::Perspective, E::Blend, S::Two, right},      // F20
        {L::PerPixel, M::None, E::Opaque, S::Pair, left},            // T1
        {L::PerPixel, M::None, E::Opaque, S::PairTwoRows, left},     // T2
        {L::PerPixel, M::None, E::Blend, S::One, left},              // T3
        {L::PerPixel, M::None, E::Blend, S::Two, left},              // T4
        {L::FixedRow, M::None, E::Remap, S::One, left},              // T5
        {L::FixedRow, M::None, E::Remap, S::Two, left},              // T6
    }};
}();

constexpr const SpanFamilyInfo& span_family_info(SpanFamily f) { return kSpanFamilyInfo[static_cast<int>(f)]; }

// The row stride of a 2 x 2 family's second row: the 640x480 work screen.
inline constexpr std::int32_t kSpanRowBytes = 640;
inline constexpr std::int32_t kSpanBlock = 32;
inline constexpr std::int32_t kBlendBytes = 65536;
inline constexpr int kSpanMinLog2Width = 4, kSpanMaxLog2Width = 8;
inline constexpr int kSpanMinLog2Height = 1, kSpanMaxLog2Height = 8;

// The values of one block of a perspective span.
struct SpanRecord {
    std::uint16_t u = 0, v = 0;
    std::int16_t u_step = 0, v_step = 0;
};

struct SpanInputs {
    // From the span's first pixel to the end of the work screen: a 2 x 2
    // family also writes 640 bytes further on.
    std::span<std::uint8_t> dest;
    // Pixel steps: pixels for the 1 x 1 and the solid pair families (T1 and
    // T2 write count pixels, two per step, an odd last one with the last
    // colour), pairs for the 2 x 2 families.
    std::int32_t count = 0;

    // The texture level, row-major, 2^log2_width bytes a row (textured
    // families).
    std::span<const std::uint8_t> texels;
    int log2_width = kSpanMinLog2Width;
    int log2_height = kSpanMinLog2Height;

    // From the polygon's first shade row to the end of its colour tables;
    // and the blend table (translucent families).
    std::span<const std::uint8_t> shade;
    std::span<const std::uint8_t> blend;

    // Per-pixel light (row = light >> 10). The lowest bit of the light and
    // of its step is the guard of the packed light:v accumulator and is
    // dropped. The solid families take the same scale: their driver's
    // quarter-scale light shifted back up by 2.
    std::uint16_t light = 0;
    std::int16_t light_step = 0;
    // The fixed shade row of a FixedRow family, counted from the first row
    // (the remap row for the remap families).
    std::int32_t row = 0;

    // Affine texture coordinates. The one-row families step u and v as one
    // 32-bit pair, so v's carry out of its 16 bits reaches u's lowest bit.
    std::uint16_t u = 0, v = 0;
    std::int16_t u_step = 0, v_step = 0;

    // The image's flat colour (T1 to T4).
    std::uint8_t colour = 0;

    // Perspective families: one record per block, in drawing order; the
    // first block holds count & 31 pixels when that is not 0, every other
    // block 32. The affine u and v above are not used.
    std::span<const SpanRecord> records;
};

// Draws one span. Returns false, drawing nothing, when the span would write
// outside dest or read outside one of its tables, or when a size is out of
// range; the driver never asks for that.
[[nodiscard]] bool span_draw(SpanFamily family, const SpanInputs& in);

// The member of a family for a texture width (any width for the solid
// families): span_draw for spans of that family and width, without finding
// the member again; nullptr for a family or width without one.
using SpanEntry = bool (*)(const SpanInputs& in);
SpanEntry span_entry(SpanFamily family, int log2_width);

// The screen bytes a span of `count` steps covers from its first pixel.
constexpr std::int64_t span_dest_bytes(SpanFamily family, std::int32_t count) {
    if (count <= 0) return 0;
    switch (span_family_info(family).size) {
        case SpanSize::One: return count;
        case SpanSize::Pair: return count;
        case SpanSize::Two: return kSpanRowBytes + 2 * std::int64_t{count};
        case SpanSize::PairTwoRows: return kSpanRowBytes + count;
    }
    return 0;
}

// The mode tables: the driver and family of each low byte of the mode word.
struct SpanMode {
    SpanDriver driver;
    SpanFamily family;
};

namespace span_detail {
constexpr SpanFamily pick(std::uint8_t mode, SpanFamily one, SpanFamily two) {
    return (mode & 0x20) ? two : one;
}
constexpr SpanMode mode_without_key_bit(std::uint8_t m) {
    using F = SpanFamily;
    using D = SpanDriver;
    const bool textured = m & 0x02, remap = m & 0x80, opaque = m & 0x01, blend = m & 0x10;
    if (remap) {
        if (!textured || opaque) return {D::Remap, pick(m, F::T5, F::T6)};
        return {D::Flat, pick(m, F::F9, F::F10)};
    }
    if (!textured) return blend ? SpanMode{D::SolidBlend, pick(m, F::T3, F::T4)} : SpanMode{D::Solid, pick(m, F::T1, F::T2)};
    if (m & 0x40) {
        if (blend) return {D::Persp, pick(m, F::F19, F::F20)};
        return {D::Persp, opaque ? pick(m, F::F15, F::F16) : pick(m, F::F17, F::F18)};
    }
    if (m & 0x04) {
        if (blend) return {D::Lit, pick(m, F::F13, F::F14)};
        return {D::Lit, opaque ? pick(m, F::F1, F::F2) : pick(m, F::F3, F::F4)};
    }
    if (blend) return {D::Flat, pick(m, F::F8, F::F12)};
    return {D::Flat, opaque ? pick(m, F::F5, F::F6) : pick(m, F::F7, F::F11)};
}
// Bit 0x08 is never set; where it is, a textured mode without the remap bit
// keeps its driver but takes the plain lit family.
constexpr SpanMode mode_entry(std::uint8_t m) {
    const SpanMode plain = mode_without_key_bit(static_cast<std::uint8_t>(m & ~0x08));
    if ((m & 0x08) && (m & 0x02) && !(m & 0x80)) return {plain.driver, pick(m, SpanFamily::F1, SpanFamily::F2)};
    return plain;
}
}  // namespace span_detail

inline constexpr std::array<SpanMode, 256> kSpanModes = [] {
    std::array<SpanMode, 256> t{};
    for (int m = 0; m < 256; ++m) t[m] = span_detail::mode_entry(static_cast<std::uint8_t>(m));
    return t;
}();

constexpr SpanMode span_mode(std::uint8_t mode) { return kSpanModes[mode]; }

}  // namespace orvane
