// The palette: the displayed colours and the base index of the next palette
// item.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/colour.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;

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

// The 768 bytes of the displayed palette, or 0 when there is none.
Addr pal_displayed(Kernel& k);
// Forgets what was last sent to the display, so the next change goes out whole.
void pal_forget_sent(Kernel& k);
// Installs a palette item (0: none, the target as it stands), fading to it
// in `steps` steps (0: at once).
void pal_apply_item(Kernel& k, Addr item, std::int32_t steps);

}  // namespace orvane
