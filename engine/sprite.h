// The 2-D layer: the objects of 2-D screens, the sky of 3-D screens, the
// colour tables and the palette fade, the screen mode and the mouse
// pointer with its save-under.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/colour.h"
#include "core/memory.h"
#include "kernel/timer_thread.h"

namespace orvane {

struct Kernel;
struct ColourSearch;  // kernel/colour_tables.h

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
// The main thread's turn at the palettes (kernel/palette_state.h) and the
// colour tables, waited for; the timer's fade tick skips a tick that finds
// it taken, and the holder makes that tick when it ends its turn, so that
// a fade still takes its number of ticks.
class PaletteTurn {
public:
    explicit PaletteTurn(Kernel& k);
    ~PaletteTurn();
    PaletteTurn(const PaletteTurn&) = delete;
    PaletteTurn& operator=(const PaletteTurn&) = delete;

private:
    // The fade's tick in a turn its caller has already taken, so that it
    // can call the program's tables through the same proof of the turn.
    friend class FadeTurn;
    struct Taken {};
    PaletteTurn(Kernel& k, Taken) : k_(k), taken_(true) {}

    Kernel& k_;
    bool taken_ = false;
};
// Rebuilds the colour tables from the displayed palette (the display is
// told) and asks for a full redraw: inside a turn, or in a turn of its own.
void spr_build_colour_tables(const PaletteTurn& turn, Kernel& k);
void spr_build_colour_tables(Kernel& k);
// Hands the displayed palette to the display and records it as shown,
// with no tables and no redraw: a screen of palette indexes is recoloured
// by its display.
void spr_hand_palette(const PaletteTurn& turn, Kernel& k);
// One fade step: each displayed byte moves toward the target by the step
// size at most; true when any moved.
bool spr_fade_step(const PaletteTurn& turn, Kernel& k);
// The fade tick: the display pass's, which counts the countdown whatever
// the fade's state, and the timer's, while a fade is active.
void spr_fade_tick(const PaletteTurn& turn, Kernel& k);
void spr_fade_tick(OnTimer on, Kernel& k);
void spr_fade_disable(Kernel& k, bool off);
bool spr_fade_active(const Kernel& k);
// The full redraw asked for since the last call.
bool spr_take_full_redraw(Kernel& k);
void spr_set_screen_mode(Kernel& k, std::uint32_t mode);

// --- image smoothing ---
// Smooths an 8-bit image in place with the nearest-colour search as the
// last table build left it, over rgb, the palette it was built from. An
// image whose texels run past end (its program's image) changes nothing.
void spr_smooth_image(Memory& m, const ColourSearch& s, std::span<const std::uint8_t, 768> rgb, Addr image,
                      std::uint64_t end);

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
