// The software build's 8-bit screen twins. Nothing is drawn on an 8-bit
// screen in this version, so each does what its accelerated twin does: the
// frame still ends, the query still answers.
#include "engine/sprite.h"
#include "kernel/screen.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"

namespace orvane {

void scr_display_frame_8bit(Kernel& k) { scr_display_frame(k); }

std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code) { return vm_system_query(k, code); }

void spr_build_colour_tables_8bit(Kernel& k) { spr_build_colour_tables(k); }

void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode) { spr_set_screen_mode(k, mode); }

}  // namespace orvane
