#include "softbuild/soft.h"

namespace orvane {

const Variant& soft_variant() {
    static constexpr Variant v{.program = "_start", .start = WinMain_8bit, .shutdown = Wendsys_8bit,
                               .display_frame = scr_display_frame_8bit, .system_query = vm_system_query_soft,
                               .build_colour_tables = spr_build_colour_tables_8bit,
                               .set_screen_mode = spr_set_screen_mode_8bit, .init_light = obj_init_light_soft};
    return v;
}

}  // namespace orvane
