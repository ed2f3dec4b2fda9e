// The software build has no renderer to mirror a screen's projection, fog,
// colour scale or textures to.
#include "softbuild/soft.h"

namespace orvane {

void scr_viewport_soft(Kernel&, const ViewportArgs&) {}
void scr_sync_colour_scale_soft(Kernel&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {}
void scr_fog_palette_soft(Kernel&, const FogPaletteArgs&) {}
void scr_texture_hook_soft(Kernel&, std::int32_t) {}

}  // namespace orvane
