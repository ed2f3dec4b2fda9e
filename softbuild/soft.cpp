#include "softbuild/soft.h"

namespace orvane {

// The software build has no 3-D device, and its renderer character is the
// software emulation's until its launcher reads the configuration.
const host::HostServices& soft_services() {
    static const host::HostServices s = [] {
        host::HostServices p = host::placeholder_services();
        p.accel = '1';
        p.d3init = nullptr;
        p.d3test = nullptr;
        p.d3end = nullptr;
        return p;
    }();
    return s;
}

const Variant& soft_variant() {
    static const Variant v{.program = "_start", .start = WinMain_8bit, .shutdown = Wendsys_8bit,
                           .services = &soft_services(), .display_frame = scr_display_frame_8bit,
                           .system_query = vm_system_query_soft, .build_colour_tables = spr_build_colour_tables_8bit,
                           .set_screen_mode = spr_set_screen_mode_8bit, .init_light = obj_init_light_soft};
    return v;
}

}  // namespace orvane
