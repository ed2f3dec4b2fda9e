// The palette module's state: the palette on screen and where it goes, the
// two saved copies and the tint, the fade the timer thread continues, and
// the base index of the next palette item. The timer's fade tick reads and
// writes the palettes and the fade's fields only inside a write turn of the
// colour tables (engine/sprite.h); the changing byte is its switch.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/colour.h"
#include "kernel/timer_thread.h"

namespace orvane {

// The palettes a saved game keeps, as one block in this order (6-bit
// components; the tint in 8.8 factors per entry and component).
struct PaletteBlock {
    PaletteBytes displayed{};
    PaletteBytes target{};  // where a change goes first, and a fade goes to
    PaletteBytes saved1{}, saved2{};
    std::array<std::uint16_t, kPaletteBytes> tint{};
};

struct PaletteState {
    static constexpr std::uint8_t kIdle = 0, kApplyOnce = 0xFF, kFading = 1;
    static constexpr std::uint16_t kTintOne = 0x100;

    PaletteState() { block.tint.fill(kTintOne); }

    PaletteBlock block;
    std::uint8_t tint_on = 0;
    // The fade: the largest change of a component in one step, the ticks
    // between steps less one, and the ticks left to the next step.
    std::uint8_t step = 1, period = 0;
    std::int32_t countdown = 0;
    std::uint8_t fade_off = 0;  // 1: the fade tick does nothing
    // The fade the timer continues (0 idle, 0xFF show once, else fading).
    TimerShared<std::uint8_t> changing{kIdle};
    // Timer ticks that found the write turn taken, made by its next holder.
    TimerShared<std::uint32_t> owed{0};
    // A change the palette opcodes left for the next frame end (0 none,
    // 0xFF a switch, 1 a fade begun).
    std::uint8_t pending = 0;
    std::int32_t base = 0;  // added to a palette item's first index, once
    std::array<std::uint16_t, 3> colour_scale{};  // red, green, blue last given to the tint opcode
};

}  // namespace orvane
