#include "host/hwg.h"

#include "engine/lighting.h"
#include "engine/sprite.h"
#include "host/present.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/vm.h"

namespace orvane {

const Variant& hwg_variant() {
    static const Variant v{.program = "_hwg", .display_frame = scr_display_frame,
                           .system_query = vm_system_query, .build_colour_tables = spr_build_colour_tables,
                           .set_screen_mode = spr_set_screen_mode, .init_light = obj_init_light,
                           .viewport = D3viewport, .colour_scale = D3colorscale, .fog_palette = D3fogpalette,
                           .clear_textures = Wclrtex, .lighting_params = g3_set_lighting_params,
                           .sky_load = skyload, .backend3d = &d3_backend,
                           .draw_object = spr_draw_object, .draw_sky = spr_draw_sky,
                           .present_rect = blit_present_rect, .copy_rect = blit_copy_rect, .flip = blit_flip,
                           .clear_background = g3_clear_background, .screen_bytes = 2};
    return v;
}

}  // namespace orvane
