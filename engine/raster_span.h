// The span seam of the software rasterizer: the record a span driver fills
// for one line and the call that draws it. The drawing here is the plain
// per-pixel form, one step at a time, with the arithmetic of the unrolled
// loops (wrapping 8.8 light, u and v; the packed u:v pair of the one-row
// families). The rasterizer reaches it only through the alias `sp` in
// engine/raster.h, so the unrolled families take its place in one line.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::ras_plain {

// F1 to F20 textured, T1 to T6 untextured, in table order.
enum class SpanFamily : std::uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    T1, T2, T3, T4, T5, T6,
};
inline constexpr int kSpanFamilies = 26;

// The second row of a 2 x 2 family: the 640x480 work screen's stride.
inline constexpr std::int32_t kSpanRowBytes = 640;
inline constexpr std::int32_t kBlendBytes = 65536;
inline constexpr int kSpanMinLog2Width = 4, kSpanMaxLog2Width = 8;
inline constexpr int kSpanMinLog2Height = 1, kSpanMaxLog2Height = 8;

// One block of a perspective span: u and v at its first pixel and their
// per-pixel steps, after the texture repeat shift.
struct SpanRecord {
    std::uint16_t u = 0, v = 0;
    std::int16_t u_step = 0, v_step = 0;
};

struct SpanInputs {
    // From the span's first pixel to the end of the work screen.
    std::span<std::uint8_t> dest;
    // Pixels for the 1 x 1 and the solid pair families, pairs for 2 x 2.
    std::int32_t count = 0;
    // The texture level, row-major, 2^log2_width bytes a row.
    std::span<const std::uint8_t> texels;
    int log2_width = kSpanMinLog2Width;
    int log2_height = kSpanMinLog2Height;
    // From the polygon's first shade row to the end of its colour tables,
    // and the blend table before it.
    std::span<const std::uint8_t> shade;
    std::span<const std::uint8_t> blend;
    // Per-pixel light, 8.8 (row = light >> 10); the lowest bits of light and
    // step are the guard of the packed light:v accumulator and are dropped.
    std::uint16_t light = 0;
    std::int16_t light_step = 0;
    // The fixed row of a one-row family, counted from the first shade row.
    std::int32_t row = 0;
    // Affine texture coordinates, 8.8, wrapping.
    std::uint16_t u = 0, v = 0;
    std::int16_t u_step = 0, v_step = 0;
    // The image's flat colour (T1 to T4).
    std::uint8_t colour = 0;
    // Perspective families: one record per block, the first of count & 31
    // pixels when that is not 0, every other of 32.
    std::span<const SpanRecord> records;
};

// Draws one span; false when it would reach outside dest or a table.
[[nodiscard]] bool span_draw(SpanFamily family, const SpanInputs& in);

}  // namespace orvane::ras_plain
