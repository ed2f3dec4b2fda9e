// The software build's 8-bit screen twins: the screen copies move palette
// indexes (the 2-D writers are the 8-bit table of engine/draw2d.h); the
// frame's end, the query, the colour tables and the mode switch do what
// their accelerated twins do.
#include "engine/sprite.h"
#include "host/present.h"
#include "kernel/screen.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"

namespace orvane {

void scr_display_frame_8bit(Kernel& k) { scr_display_frame(k); }

std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code) { return vm_system_query(k, code); }

void spr_build_colour_tables_8bit(Kernel& k) { spr_build_colour_tables(k); }

void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode) { spr_set_screen_mode(k, mode); }

void blit_present_rect_8bit(Kernel& k) { blit_present_rect_as<std::uint8_t>(k); }

void blit_copy_rect_8bit(Kernel& k) { blit_copy_rect_as<std::uint8_t>(k); }

}  // namespace orvane
