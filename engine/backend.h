// The hand-over from the frame flush to a 3-D back end: one record for the
// frame, one for each polygon, and the three calls every back end answers.
// The flush fills the records; the accelerated renderer, the software
// rasterizer and the pick read them, and nothing else passes between them.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane {

struct Kernel;
struct G3LightPoint;  // engine/vertex_light.h

// Inclusive, in pixels.
struct G3Rect {
    std::int32_t x1 = 0, y1 = 0, x2 = 639, y2 = 479;
};

// Set by the flush at the start of every frame.
struct G3Frame {
    Addr screen = 0;                 // the 3-D screen drawn
    std::int32_t background = -1;    // 0x00RRGGBB; -1 when the screen is not cleared
    std::uint16_t render_flags = 0;  // the word the frame's set-up recorded

    // The chosen colour tables: the first shade row (the block plus the
    // blend table before it) and the end of the block. With N shade levels
    // the remap row lies (N + 1) x 256 bytes on.
    Addr shade_table = 0, tables_end = 0;
    std::uint32_t remap_row = 0;
    // From the shade table to the second table set: the renderer's table
    // size, which is half the block only when the block holds two sets.
    std::uint32_t second_set = 0;
    bool two_sets = false;
    // Fog: none when the scale is 0. A level every 65,536 / scale units of
    // depth past the start, each a set of N + 2 rows (the stride) on; a
    // level past the ones the block holds would read the next block, so
    // back ends clamp to them.
    std::uint32_t fog_scale = 0, fog_start = 0, fog_stride = 0;
    std::uint32_t fog_levels = 1;

    // Where it is drawn: the back screen, and the rectangle drawn into.
    Addr target = 0;
    std::uint32_t pitch = 0;
    std::uint16_t width = 0, height = 0;
    G3Rect draw;

    // The texture level's inputs: the current model's mip factor (-1 none)
    // and the screen's focal lengths in 28.4.
    std::int32_t mip_factor = -1;
    std::int32_t focal_x16 = 0, focal_y16 = 0;
};

// Set by the flush for every record it hands over.
struct G3Polygon {
    Addr record = 0;
    // The record's RenderFlags in the low byte, plus MODE_SCROLL; the
    // software hand-over reads this, the accelerated one the record's own.
    std::uint16_t mode = 0;
    std::uint8_t repeat_shift = 0;  // texture coordinates times 2 to its power
    // The material's second scroll byte, unsigned: the texture level's
    // weight when the texture does not scroll.
    std::uint8_t mip_byte = 0;
    std::int32_t scroll_u = 0, scroll_v = 0;
    std::int32_t scroll_shift = 0;  // the scrolling texture's per-pixel u step
    static constexpr std::uint16_t MODE_SCROLL = 0x200;
};

// A back end: the frame begun (it may retarget the frame, as the software
// build does with the locked work screen), each polygon far to near, the
// frame ended. `draw` answers whether it drew the polygon; the pick's
// answers whether the polygon covers its point.
//
// The geometry that feeds it differs too: a model face, a billboard, the
// frame's lights and one corner's light (engine/faces.h, lighting.h,
// vertex_light.h). A back end that only draws, as the pick and the tests'
// recorders, leaves them empty, and the accelerated build's steps run.
struct G3Backend {
    void (*begin)(Kernel& k, G3Frame& frame) = nullptr;
    bool (*draw)(Kernel& k, const G3Frame& frame, const G3Polygon& p) = nullptr;
    void (*end)(Kernel& k, const G3Frame& frame) = nullptr;

    void (*draw_face)(Kernel& k, Addr face) = nullptr;
    void (*draw_billboard)(Kernel& k, Addr obj, Addr screen) = nullptr;
    void (*prepare_lights)(Kernel& k, Addr screen) = nullptr;
    void (*light_vertex)(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                         std::uint16_t colour) = nullptr;
};

// Its slots, for the check that a program's records are complete
// (kernel/variant.h).
template <class Fn>
void variant_slots(const G3Backend& r, Fn&& fn) {
    fn("backend3d.begin", r.begin != nullptr);
    fn("backend3d.draw", r.draw != nullptr);
    fn("backend3d.end", r.end != nullptr);
    fn("backend3d.draw_face", r.draw_face != nullptr);
    fn("backend3d.draw_billboard", r.draw_billboard != nullptr);
    fn("backend3d.prepare_lights", r.prepare_lights != nullptr);
    fn("backend3d.light_vertex", r.light_vertex != nullptr);
}

}  // namespace orvane
