/*
 * Gathers the software build's routines into tables of function pointers, grouped by kernel,
 * screen, 3-D, 2-D and movie work, and hands them out as one variant. Code holding the variant
 * reaches a routine through its group, as the display pass does when it clears a background
 * through draw2d.
 */
#include "softbuild/soft.h"

#include "engine/draw2d.h"
#include "engine/fli.h"
#include "host/present.h"

namespace orvane {

// The opcodes whose routines the software build replaces, written from the
// code map at build time (opcode_twins_soft.cpp).
const OpcodeTwins& soft_opcode_twins();

namespace {

// The viewport, colour scale, fog palette and texture entries are empty functions, as no renderer
// mirrors that state here.
constexpr ScreenTwins kScreenTwins{.build_colour_tables = spr_build_colour_tables_8bit,
                                   .set_screen_mode = spr_set_screen_mode_8bit,
                                   .viewport = scr_viewport_soft,
                                   .colour_scale = scr_sync_colour_scale_soft,
                                   .fog_palette = scr_fog_palette_soft,
                                   .clear_textures = Wclrtex_8bit,
                                   .lighting_params = g3_set_lighting_params_soft,
                                   .sky_load = skyload_8bit,
                                   .present_rect = blit_present_rect_8bit,
                                   .copy_rect = blit_copy_rect_8bit,
                                   .flip = blit_flip_8bit};

// The frame decoders write one byte a pixel, so they must be replaced together: a wider one would
// misplace its pixels in the work screen.
constexpr MovieTwins kMovieTwins{.start = fli_start_8bit,
                                 .read_header = fli_read_header_8bit,
                                 .color64 = fli_color64_8bit,
                                 .color256 = fli_color256_8bit,
                                 .delta_lc = fli_delta_lc_8bit,
                                 .delta_ss2 = fli_delta_ss2_8bit,
                                 .black = fli_black_8bit,
                                 .brun = fli_brun_8bit,
                                 .copy = fli_copy_8bit,
                                 .clear = fli_clear_8bit,
                                 .play_smk = Wplaysmk_8bit};

}  // namespace

const Variant& soft_variant() {
    // Static because the variant keeps its address after the call returns; built on the first
    // call, since the opcode table comes from a function.
    static const KernelTwins kernel{.display_frame = scr_display_frame_8bit,
                                    .system_query = vm_system_query_soft,
                                    .init_light = obj_init_light_soft,
                                    .opcode_twins = &soft_opcode_twins()};
    static const Variant v{.program = "_start", .kernel = &kernel, .screen = &kScreenTwins,
                           .backend3d = &g3_backend_soft, .draw2d = &spr_draw2d<std::uint8_t>,
                           .movie = &kMovieTwins};
    return v;
}

}  // namespace orvane
