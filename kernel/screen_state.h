// The screen module's state: the clip window and draw rectangle, the
// dirty-rectangle list and the screens last handed to the renderer.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "kernel/rect.h"

namespace orvane {

// One record of the dirty-rectangle list: x1 a multiple of 16, x2 15
// modulo 16; the area is (x2 - x1) x (y2 - y1) as 16-bit factors.
struct DirtyRect {
    ScrRect rect{};
    std::uint32_t area = 0;
    // A positive group gathers all its objects' rectangles in one record;
    // kGroup3d marks the record of a whole 3-D screen.
    std::int16_t group = 0;
    Addr screen = 0;  // the screen that last stored into it
    // A 2-D rectangle went into it: after a flip it is copied back into the
    // new back page, even when a 3-D screen owns it.
    bool flat = false;
};
inline constexpr std::int16_t kGroup3d = -2;
inline constexpr std::uint32_t kFenlistRecords = 200;

// Module state of the screens and the display pass.
struct ScreenState {
    // The last screens handed to the renderer, for the game-state loader.
    Addr backdrop_screen = 0, projection_screen = 0, fog_screen = 0, colour_scale_screen = 0;
    // The kernel-wide clip window, and the draw rectangle: the clip window
    // widened to 16-pixel columns.
    ScrRect clip_window{}, draw_rect{};
    std::int16_t draw_width = 0, draw_height = 0;
    bool draw_rect_nonempty = false;

    // FENLIST: its records in use are the first Kernel::fenlist_count.
    std::array<DirtyRect, kFenlistRecords> fenlist{};
    bool fenlist_reported = false;  // its overflow, once until it is emptied
    Addr owner = 0;                 // the screen rectangles are stored or redrawn for
    ScrRect copy_area_3d{};         // the clip window of the last 3-D flush
    bool redraw_all = false;
    // The 3-D screen whose polygons wait in the depth buckets, unflushed;
    // and the handle record of the frame's scratch block while one screen's
    // objects go through the pipeline.
    Addr pending_3d = 0;
    Addr scratch = 0;
};

}  // namespace orvane
