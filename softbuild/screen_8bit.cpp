// The software build's 8-bit screen twins: the 2-D writers and the screen
// copies store palette indexes; the frame's end, the query, the colour
// tables and the mode switch do what their accelerated twins do.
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

void spr_draw_object_8bit(Kernel& k, std::uint32_t obj, std::uint32_t screen) {
    spr_draw_object_as<std::uint8_t>(k, obj, screen);
}

void spr_draw_sky_8bit(Kernel& k, std::uint32_t screen) { spr_draw_sky_as<std::uint8_t>(k, screen); }

void blit_present_rect_8bit(Kernel& k) { blit_present_rect_as<std::uint8_t>(k); }

void blit_copy_rect_8bit(Kernel& k) { blit_copy_rect_as<std::uint8_t>(k); }

void g3_clear_background_8bit(Kernel& k, std::uint8_t colour) { g3_clear_background_as<std::uint8_t>(k, colour); }

}  // namespace orvane
