// The software build's colour tables and mode switch for its 2-D writers:
// they do what their accelerated twins do.
#include "engine/sprite.h"
#include "softbuild/soft.h"

namespace orvane {

void spr_build_colour_tables_8bit(const PaletteTurn& turn, Kernel& k) { spr_build_colour_tables(turn, k); }

void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode) { spr_set_screen_mode(k, mode); }

}  // namespace orvane
