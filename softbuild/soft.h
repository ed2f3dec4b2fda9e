// The software build's choice of twins, and the twins themselves.
#pragma once

#include <cstdint>

#include "kernel/variant.h"

namespace orvane {

struct Kernel;

const Variant& soft_variant();

int WinMain_8bit(Kernel& k);
void Wendsys_8bit(Kernel& k);
void scr_display_frame_8bit(Kernel& k);
std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code);
void spr_build_colour_tables_8bit(Kernel& k);
void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode);
void obj_init_light_soft(Kernel& k, std::uint32_t rec, std::uint32_t item);

}  // namespace orvane
