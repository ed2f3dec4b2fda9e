// The palette: the displayed colours and the base index of the next palette
// item.
#pragma once

#include <cstdint>

#include "kernel/memory.h"

namespace orvane {

struct Kernel;

struct PaletteState {
    std::int32_t base = 0;  // added to a palette item's first index, once
};

// The 768 bytes of the displayed palette, or 0 when there is none.
Addr pal_displayed(Kernel& k);
// Forgets what was last sent to the display, so the next change goes out whole.
void pal_forget_sent(Kernel& k);
// Installs a palette item, fading to it over `steps` frames (0: at once).
void pal_apply_item(Kernel& k, Addr item, std::int32_t steps);

}  // namespace orvane
