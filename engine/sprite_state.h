// The 2-D layer's state: the colour tables the writers draw with, the fade
// the timer thread steps, and the mouse pointer's save-under.
#pragma once

#include <array>
#include <cstdint>

#include "engine/blit.h"
#include "engine/colour.h"
#include "kernel/timer_thread.h"

namespace orvane {

// The fade (set on the main thread, stepped on the timer thread). The
// state byte is the switch between them; the other fields change only
// inside a write turn of the colour tables.
struct FadeState {
    static constexpr std::uint8_t kIdle = 0, kApplyOnce = 0xFF, kFading = 1;
    TimerShared<std::uint8_t> state{kIdle};
    std::uint8_t off = 0;  // 1: fading disabled
    std::uint8_t period = 0, step = 0;
    std::int32_t countdown = 0;
    PaletteBytes target{};
};

// The engine's 2-D record, held by the kernel.
struct SpriteState {
    ColourSwap colours;
    PaletteBytes displayed{};  // the writers' copy of the displayed palette, inside a write turn
    TimerShared<bool> full_redraw{false};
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

}  // namespace orvane
