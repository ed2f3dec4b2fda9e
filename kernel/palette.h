// The palette: the displayed colours and the base index of the next palette
// item.
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory.h"

namespace orvane {

struct Kernel;

struct PaletteState;  // kernel/palette_state.h
std::unique_ptr<PaletteState> pal_new_state();

// The 768 bytes of the displayed palette, or 0 when there is none.
Addr pal_displayed(Kernel& k);
// Forgets what was last sent to the display, so the next change goes out whole.
void pal_forget_sent(Kernel& k);
// Installs a palette item (0: none, the target as it stands), fading to it
// in `steps` steps (0: at once).
void pal_apply_item(Kernel& k, Addr item, std::int32_t steps);

}  // namespace orvane
