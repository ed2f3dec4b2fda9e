// The software build's choice of twins, and the twins themselves.
#pragma once

#include <cstdint>

#include "host/services.h"
#include "kernel/variant.h"

namespace orvane {

struct Kernel;

const Variant& soft_variant();
const host::HostServices& soft_services();

int WinMain_8bit(host::GameHost& h, int argc, const char* const* argv);
bool Wendsys_8bit(host::GameHost& h);
void scr_display_frame_8bit(Kernel& k);
std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code);
void spr_build_colour_tables_8bit(Kernel& k);
void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode);
void obj_init_light_soft(Kernel& k, std::uint32_t rec, std::uint32_t item);

}  // namespace orvane
