/*
 * Picks the functions this build uses for the kernel, the screen and movies, and joins them with
 * the 3-D back end and a 16-bit drawing table in the one Variant that hwg_variant hands out.
 */
#include "host/hwg.h"

#include "engine/draw2d.h"
#include "engine/fli.h"
#include "engine/lighting.h"
#include "engine/sprite.h"
#include "host/present.h"
#include "host/smacker.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "kernel/vm.h"

namespace orvane {

namespace {

constexpr KernelTwins kKernelTwins{
    .display_frame = scr_display_frame, .system_query = vm_system_query, .init_light = obj_init_light};

constexpr ScreenTwins kScreenTwins{.build_colour_tables = spr_build_colour_tables,
                                   .set_screen_mode = spr_set_screen_mode,
                                   .viewport = D3viewport,
                                   .colour_scale = D3colorscale,
                                   .fog_palette = D3fogpalette,
                                   .clear_textures = Wclrtex,
                                   .lighting_params = g3_set_lighting_params,
                                   .sky_load = skyload,
                                   .present_rect = blit_present_rect,
                                   .copy_rect = blit_copy_rect,
                                   .flip = blit_flip};

constexpr MovieTwins kMovieTwins = fli_twins_16(host::Wplaysmk);

}  // namespace

const Variant& hwg_variant() {
    // Built on the first call and shared by all later ones. It holds the addresses of the tables
    // above, so these need static storage and must not become locals.
    static const Variant v{.program = "_hwg", .kernel = &kKernelTwins, .screen = &kScreenTwins,
                           .backend3d = &d3_backend, .draw2d = &spr_draw2d<std::uint16_t>,
                           .movie = &kMovieTwins};
    return v;
}

}  // namespace orvane
