// The 2-D table of each pixel type: every writer's form for the screen's
// pixels, so that shared code calls the program's table and never asks
// which pixels the screen has. The accelerated build takes
// spr_draw2d<std::uint16_t>, the software build spr_draw2d<std::uint8_t>.
#pragma once

#include <cstdint>

#include "engine/sprite.h"
#include "kernel/console.h"
#include "kernel/variant.h"

namespace orvane {

template <class Pixel>
inline constexpr Draw2D spr_draw2d{
    .draw_object = spr_draw_object_as<Pixel>,
    .draw_sky = spr_draw_sky_as<Pixel>,
    .clear_background = spr_clear_background_as<Pixel>,
    .draw_console_cell = con_draw_cell_as<Pixel>,
    .draw_scaled = spr_draw_scaled_as<Pixel>,
    .draw_pointer = spr_draw_pointer_as<Pixel>,
    .restore_pointer = spr_restore_pointer_as<Pixel>,
};

}  // namespace orvane
