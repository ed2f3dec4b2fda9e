// The 2-D layer: the objects of 2-D screens, the sky of 3-D screens, the
// colour tables and the palette fade, the screen mode and the mouse
// pointer with its save-under.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/colour.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

struct SpriteState;  // engine/sprite_state.h
std::unique_ptr<SpriteState> spr_new_state();

// The 2-D writers are written once for both pixel types: each program's
// table (engine/draw2d.h) holds the forms of its screen's pixels, 16-bit
// for the accelerated build and 8-bit for the software build.

// --- objects of 2-D screens ---
template <class Pixel>
void spr_draw_object_as(Kernel& k, Addr obj, Addr screen);
// The width of a text object plus 8, and the font's line height; the
// measure needs no screen.
struct TextSize {
    std::uint16_t width = 0;
    std::int32_t line_height = 0;
};
TextSize spr_measure_text(Kernel& k, Addr obj);
// A text object drawn in the clip window, and its measure.
template <class Pixel>
TextSize spr_draw_text_as(Kernel& k, Addr obj);
// The scaled grab: the current target's pixels inside the scratch object's
// box, scaled into the clip window's rectangle of the bitmap at `pixels`
// (row length, height), which stays the target.
template <class Pixel>
void spr_draw_scaled_as(Kernel& k, Addr scratch, Addr pixels, std::uint32_t row_length, std::uint32_t height);
// Fills the current rectangle of the work screen with a 2-D screen's
// background; the 16-bit screen's back end clears for itself, so that form
// does nothing.
template <class Pixel>
void spr_clear_background_as(Kernel& k, std::uint8_t colour);

// --- the sky of a 3-D screen ---
template <class Pixel>
void spr_draw_sky_as(Kernel& k, Addr screen);

// --- colours, mode and fade ---
// Rebuilds the colour tables from the displayed palette (the display is
// told) and asks for a full redraw.
void spr_build_colour_tables(Kernel& k);
// A new displayed palette, shown at once.
void spr_set_palette(Kernel& k, const PaletteBytes& palette);
// A fade toward target: one step of `step` every period + 1 ticks.
void spr_fade_start(Kernel& k, const PaletteBytes& target, std::uint8_t period, std::uint8_t step);
void spr_fade_disable(Kernel& k, bool off);
bool spr_fade_active(const Kernel& k);
void spr_fade_tick(Kernel& k);
std::uint8_t spr_fade_step(Kernel& k);
// The full redraw asked for since the last call.
bool spr_take_full_redraw(Kernel& k);
void spr_set_screen_mode(Kernel& k, std::uint32_t mode);

// --- the mouse pointer ---
void spr_load_pointer(Kernel& k, Addr image);
// On the display (the timer thread's redraw), and stamped into the work
// screen around a screen copy so that the copy shows it; each saves what
// the pointer covers, and its twin puts it back.
template <class Pixel>
void spr_draw_pointer_as(Kernel& k);
template <class Pixel>
void spr_restore_pointer_as(Kernel& k);
template <class Pixel>
void spr_stamp_pointer_as(Kernel& k);
template <class Pixel>
void spr_unstamp_pointer_as(Kernel& k);

}  // namespace orvane
