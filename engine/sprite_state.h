// The 2-D layer's state: the colour tables the writers draw with and the
// mouse pointer's save-under.
#pragma once

#include <array>
#include <cstdint>

#include "engine/blit.h"
#include "engine/colour.h"
#include "kernel/timer_thread.h"

namespace orvane {

// The engine's 2-D record, held by the kernel.
struct SpriteState {
    // Built from the palette module's displayed palette, which the fade
    // steps.
    ColourSwap colours;
    TimerShared<bool> full_redraw{false};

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
