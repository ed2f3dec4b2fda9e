// The 2-D layer's services that the kernel calls: the colour tables, the
// screen mode, the palette fade and the mouse pointer.
#pragma once

#include <cstdint>

#include "kernel/memory.h"

namespace orvane {

struct Kernel;

void spr_build_colour_tables(Kernel& k);
void spr_set_screen_mode(Kernel& k, std::uint32_t mode);
bool spr_fade_active(const Kernel& k);
void spr_fade_tick(Kernel& k);
void spr_load_pointer(Kernel& k, Addr image);
void spr_draw_pointer(Kernel& k);
void spr_restore_pointer(Kernel& k);

}  // namespace orvane
