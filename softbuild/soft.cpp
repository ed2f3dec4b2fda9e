#include "softbuild/soft.h"

#include "host/present.h"

namespace orvane {

// The opcodes whose routines the software build replaces, written from the
// code map at build time (opcode_twins_soft.cpp).
const OpcodeTwins& soft_opcode_twins();

const Variant& soft_variant() {
    static const Variant v{.program = "_start", .display_frame = scr_display_frame_8bit,
                           .system_query = vm_system_query_soft, .opcode_twins = &soft_opcode_twins(),
                           .build_colour_tables = spr_build_colour_tables_8bit,
                           .set_screen_mode = spr_set_screen_mode_8bit, .init_light = obj_init_light_soft,
                           .viewport = scr_viewport_soft, .colour_scale = scr_sync_colour_scale_soft,
                           .fog_palette = scr_fog_palette_soft, .clear_textures = scr_texture_hook_soft,
                           .lighting_params = g3_set_lighting_params_soft, .sky_load = skyload_8bit,
                           .backend3d = &g3_backend_soft,
                           .draw_object = spr_draw_object_8bit, .draw_sky = spr_draw_sky_8bit,
                           .present_rect = blit_present_rect_8bit, .copy_rect = blit_copy_rect_8bit,
                           .flip = blit_flip, .clear_background = g3_clear_background_8bit, .screen_bytes = 1};
    return v;
}

}  // namespace orvane
