// The end of a 3-D screen's frame: its polygons handed to the back end far
// to near, and the two questions scripts ask of them between frames.
#pragma once

#include <cstdint>

#include "engine/lighting.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;
struct FaceState;

// What the back end gets with one record beside the record itself.
struct G3Polygon {
    Addr record = 0;
    // The record's RenderFlags in the low byte, plus MODE_SCROLL; the
    // software hand-over reads this, the accelerated one the record's own.
    std::uint32_t mode = 0;
    Addr shade_table = 0;
    std::uint8_t repeat_shift = 0;
    std::int32_t scroll_u = 0, scroll_v = 0;
    std::int32_t scroll_shift = 0;  // the scrolling texture's per-pixel u step
    static constexpr std::uint32_t MODE_SCROLL = 0x200;
};

// Set at every flush, for the back ends and the software rasterizer.
struct FlushState {
    Addr shade_table = 0;  // the first shade row: the tables' block plus 65,536
    std::uint32_t second_set = 0;
    std::uint32_t remap_row = 0;  // from the shade table: (N + 1) x 256
    std::uint32_t fog_scale = 0;  // 0 = no fog
    std::uint32_t fog_start = 0, fog_stride = 0;
    // The fog levels the chosen block holds (1 or 12 a set); a fog level
    // past them reads the next block, so the hand-over clamps to it.
    std::uint32_t fog_levels = 1;
    Addr last_screen = 0;
    Addr target = 0;  // the back screen's pixels
    // What materials with the constant-colour flag give every corner.
    std::uint32_t constant_colour = LightState::kDefaultColour;

    // A pick in progress: the back end is not called, the record is tested
    // against the point instead.
    bool picking = false, hit = false;
    std::int32_t pick_x16 = 0, pick_y16 = 0;  // 28.4
};

// Files the screen's shadows, sets the flush state from its colour tables
// and fog and hands every record to g3_draw_polygon, far to near.
void g3_flush_frame(Kernel& k, Addr screen);
void g3_draw_polygon(Kernel& k, Addr record);
// Moves the corners outward from their centroid by amount (28.4).
void g3_grow_polygon_x(Memory& mem, Addr record, std::int32_t amount);
// The texture bits a polygon's image gives its mode: an image of 8-bit
// texels is opaque unless its flags say it is keyed; any other has none.
std::uint16_t g3_image_mode(const Memory& mem, Addr image, std::uint16_t mode);
// The accelerated build's reading of a record's texture, by g3_image_mode.
void g3_fix_render_flags(Memory& mem, Addr record);

// Whether a screen point (28.4) lies inside a record's polygon, edges
// included: the pick's coverage test.
bool g3_polygon_covers(const Memory& mem, Addr record, std::int32_t x16, std::int32_t y16);

// The polygons of the last frame name items and a work buffer that the
// arena may move; after a compaction they are forgotten, and nothing is
// filed again before the next frame begins.
void g3_forget_polygons(FaceState& st);

}  // namespace orvane
