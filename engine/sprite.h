// The 2-D layer: the objects of 2-D screens, the sky of 3-D screens, the
// colour tables and the palette fade, the screen mode and the mouse
// pointer with its save-under.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/blit.h"
#include "engine/colour.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

// The fade (set on the main thread, stepped on the timer thread). The
// state byte is the switch between them; the other fields change only
// inside a write turn of the colour tables.
struct FadeState {
    static constexpr std::uint8_t kIdle = 0, kApplyOnce = 0xFF, kFading = 1;
    std::atomic<std::uint8_t> state{kIdle};
    std::uint8_t off = 0;  // 1: fading disabled
    std::uint8_t period = 0, step = 0;
    std::int32_t countdown = 0;
    PaletteBytes target{};
};

// The engine's 2-D record, held by the kernel.
struct SpriteState {
    ColourSwap colours;
    PaletteBytes displayed{};  // the writers' copy of the displayed palette, inside a write turn
    std::atomic<bool> full_redraw{false};
    FadeState fade;

    // The pointer image's size and the save-under record, in the pixels of
    // either screen. Used only with the pointer lock held.
    std::uint16_t pointer_w = 0, pointer_h = 0;
    std::uint16_t save_x = 0, save_y = 0, save_w = 0, save_h = 0;
    std::array<std::uint16_t, blit::kPointerSide * blit::kPointerSide> save16{};
    std::array<std::uint8_t, blit::kPointerSide * blit::kPointerSide> save8{};

    // The object's box cut to the clip window, for the host's object hook.
    blit::Rect clipped;
};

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
