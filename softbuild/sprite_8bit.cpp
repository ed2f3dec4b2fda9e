// The software build's colour tables and mode switch. Its screens hold
// palette indexes, so a palette change is the display palette's alone:
// nothing is rebuilt and nothing redrawn.
#include "engine/sprite.h"
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

void spr_build_colour_tables_8bit(const PaletteTurn& turn, Kernel& k) { spr_hand_palette(turn, k); }

// The 640 x 480 mode keeps the 3-D display byte as it stands.
void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode) {
    const std::uint8_t page_flip = k.page_flip;
    spr_set_screen_mode(k, mode);
    if (mode == 1) k.page_flip = page_flip;
}

}  // namespace orvane
