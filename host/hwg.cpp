#include "host/hwg.h"

#include "engine/lighting.h"
#include "engine/sprite.h"
#include "host/winmain.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/vm.h"

namespace orvane {

const Variant& hwg_variant() {
    static constexpr Variant v{.program = "_hwg", .start = WinMain, .shutdown = Wendsys,
                               .display_frame = scr_display_frame, .system_query = vm_system_query,
                               .build_colour_tables = spr_build_colour_tables, .set_screen_mode = spr_set_screen_mode,
                               .init_light = obj_init_light, .viewport = D3viewport, .colour_scale = D3colorscale,
                               .fog_palette = D3fogpalette, .clear_textures = Wclrtex,
                               .lighting_params = g3_set_lighting_params, .sky_load = skyload};
    return v;
}

}  // namespace orvane
