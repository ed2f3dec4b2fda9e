// The palette module's state: the base index of the next palette item, the
// colours a change goes to, and the fade the timer thread continues.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/colour.h"

namespace orvane {

struct PaletteState {
    std::int32_t base = 0;  // added to a palette item's first index, once
    // Where the next change goes: written here first, then shown at once or
    // faded to (6-bit components).
    PaletteBytes target{};
    // A change the palette opcodes left for the next frame (0 none, 0xFF a
    // switch, 1 a fade begun), and the fade state the timer's fade tick
    // continues from it.
    std::uint8_t pending = 0;
    std::atomic<std::uint8_t> fade{0};
};

}  // namespace orvane
