// The software rasterizer's front end: from one projected polygon to the
// spans of its lines. The hand-over picks the polygon's fog level, table
// set, texture level and mode bits; the fillers walk it from top to bottom
// in sections between vertex rows with 16.16 edges, clip it to the draw
// rectangle, and give each line's span to the span loops through `sp`.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/backend.h"
#include "engine/spans.h"
#include "core/memory.h"

namespace orvane {

// The span loops the drivers call.
namespace sp = ::orvane;
using RasSpanFn = bool (*)(sp::SpanFamily, const sp::SpanInputs&);

using RasDriver = SpanDriver;

// The mode tables, indexed by the low byte of the mode word.
extern const std::array<RasDriver, 256> ras_driver_table;
extern const std::array<sp::SpanFamily, 256> ras_family_table;

// The draw rectangle, as the frame record gives it.
using RasRect = G3Rect;

// One corner as the filler reads it: x and y in 28.4, depth in whole units.
struct RasVertex {
    std::int32_t x = 0, y = 0, depth = 0;
    std::uint8_t u = 0, v = 0, light = 0;
};

// Where a fill draws.
struct RasTarget {
    std::span<std::uint8_t> screen;  // the 8-bit work screen
    std::int32_t pitch = 640;
    RasRect draw;                    // the draw rectangle
    // Sections shorter than this get a perspective point every line.
    std::int32_t persp_threshold = 48;
    // Where the spans go. With span_draw, a polygon's spans enter the span
    // loops' member for its family and texture width, found once.
    RasSpanFn span = &sp::span_draw;
};

// One polygon ready to fill.
struct RasPolygon {
    std::uint16_t mode = 0;
    std::array<RasVertex, 4> v{};
    bool quad = false;
    // From the polygon's shade table to the end of its colour tables, and
    // the blend table before it.
    std::span<const std::uint8_t> shade;
    std::span<const std::uint8_t> blend;
    std::int32_t remap_row = 33;  // shade levels + 1
    std::span<const std::uint8_t> texels;
    int log2_width = 4, log2_height = 1;
    std::uint8_t colour = 0;  // the image's flat colour
    std::int32_t repeat_shift = 0;  // 0 to kRasMaxRepeatShift on textured modes
    std::int32_t scroll_u = 0, scroll_v = 0, scroll_shift = 0;
};

// The largest texture repeat shift a textured polygon is drawn with: the
// coordinates are 16 bits, and a larger shift leaves none of them. The byte
// comes from a material; a textured polygon beyond it is not drawn.
inline constexpr std::int32_t kRasMaxRepeatShift = 15;

// True when `b` rather than `a` is the left neighbour of the top vertex `t`.
bool ras_order_sides(const RasVertex& t, const RasVertex& a, const RasVertex& b);

void ras_fill_triangle(const RasTarget& target, const RasPolygon& poly);
void ras_fill_quad(const RasTarget& target, const RasPolygon& poly);
inline void ras_fill(const RasTarget& target, const RasPolygon& poly) {
    poly.quad ? ras_fill_quad(target, poly) : ras_fill_triangle(target, poly);
}

// The software hand-over of one polygon record into `target`: false when it
// cannot be drawn (a texture or table outside memory, a texture size
// without span loops).
bool ras_draw_face(Memory& mem, const RasTarget& target, const G3Frame& frame, const G3Polygon& p);

}  // namespace orvane
