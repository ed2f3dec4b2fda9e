// The software build's choice of twins, and the twins themselves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>

#include "engine/backend.h"
#include "engine/faces_state.h"
#include "engine/raster.h"
#include "engine/vertex_light.h"
#include "host/program.h"
#include "kernel/variant.h"

namespace orvane {

struct Kernel;

const Variant& soft_variant();
const host::Program& soft_program();

int WinMain_8bit(host::GameHost& h, int argc, const char* const* argv);
bool Wendsys_8bit(host::GameHost& h);

// What the launcher needs of the process: the directory the builds it
// starts are looked for in first (empty: the running program's own), and
// the end of the process once another build has started (at once, without
// the shutdown). Tests put their own.
struct LaunchServices {
    std::filesystem::path program_dir;
    std::function<void(int)> exit_process;
};
LaunchServices& launch_services();
// The configuration read as the accelerated build reads it, and the build
// it names started when the setup program started this one; true, or the
// process ends.
bool Wlaunch(host::GameHost& h);
// The display pass on the 8-bit screen, and its screen drawing, which
// fills a 3-D screen's background; the frame start's service, empty.
void scr_display_frame_8bit(Kernel& k);
void scr_draw_screen_8bit(Kernel& k, std::uint32_t screen);
void scr_frame_start_stub(Kernel& k);
std::uint32_t vm_system_query_soft(Kernel& k, std::uint32_t code);
void spr_build_colour_tables_8bit(const PaletteTurn& turn, Kernel& k);
void spr_set_screen_mode_8bit(Kernel& k, std::uint32_t mode);
// The screen copies on the 8-bit screen; its 2-D writers are the 8-bit
// table, spr_draw2d<std::uint8_t> (engine/draw2d.h).
void blit_present_rect_8bit(Kernel& k);
void blit_copy_rect_8bit(Kernel& k);
void blit_flip_8bit(Kernel& k);
void obj_init_light_soft(Kernel& k, std::uint32_t rec, std::uint32_t item);
// The software build mirrors no screen setting to a renderer and has no
// texture cache; its opcodes do not even ask (opcode_twins_soft.cpp).
void scr_viewport_soft(Kernel& k, const ViewportArgs& a);
void scr_sync_colour_scale_soft(Kernel& k, std::int32_t, std::int32_t r, std::int32_t g, std::int32_t b,
                                std::uint32_t screen);
void scr_fog_palette_soft(Kernel& k, const FogPaletteArgs& a);
void scr_texture_hook_soft(Kernel& k, std::uint32_t screen);
void Wclrtex_8bit(Kernel& k, std::int32_t n);
// The face stage for the software rasterizer (faces_soft.cpp): a model
// face, the near-plane clip of a whole face and its cut point, the
// submission, and a billboard.
void g3_draw_face_soft(Kernel& k, Addr face);
void g3_clip_face_near_soft(Kernel& k, Addr face);
void g3_clip_near_vertex_soft(Memory& mem, const ViewTransform& vt, std::int32_t n, Addr p, Addr q, Addr r);
bool g3_submit_polygon_soft(Kernel& k, Addr face, Addr projected, Addr materials);
void g3_draw_billboard_soft(Kernel& k, Addr obj, Addr screen);
// The lighting on one intensity (lighting_soft.cpp): the colour codes'
// offsets and the depth-and-level shades from a screen's fog, the frame's
// lights without colour, and a corner's shade through the lighting mode's
// switch (the calculation answers the shade it stored).
void g3_set_lighting_params_soft(Kernel& k, std::uint32_t screen);
void g3_prepare_lights_soft(Kernel& k, Addr screen);
void g3_light_vertex_mode_soft(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                               std::uint16_t colour);
std::uint8_t g3_light_vertex_calc_soft(Kernel& k, const G3LightPoint& p, Addr sv, std::uint32_t normal_bytes,
                                       std::uint16_t colour);
void skyload_8bit(Kernel& k, std::uint32_t flags, std::uint32_t image);
// A Smacker movie played whole on the 8-bit display.
std::int32_t Wplaysmk_8bit(Kernel& k);
// The software rasterizer as the flush's back end: the work screen locked
// for the frame, each polygon through the software hand-over.
void g3_begin_frame_soft(Kernel& k, G3Frame& f);
bool g3_draw_polygon_soft(Kernel& k, const G3Frame& f, const G3Polygon& p);
// The same with the span loops given (the benchmark's recorder).
bool g3_draw_polygon_soft_via(Kernel& k, const G3Frame& f, const G3Polygon& p, RasSpanFn span);
// A polygon's translucency byte t on its mode word and four corner shades:
// the mode it is drawn with, or none when it is not drawn. `constant`: a
// textured material with the constant-colour flag.
std::optional<std::uint16_t> g3_soft_shades(std::uint16_t mode, std::uint8_t t, bool constant,
                                            std::array<std::uint8_t, 4>& shades, std::int32_t ambient);
void g3_flush_end_soft(Kernel& k, const G3Frame& f);
extern const G3Backend g3_backend_soft;
// The movie twins: indexes into the work screen, shown frame by frame.
void fli_start_8bit(Kernel& k);
void fli_read_header_8bit(Kernel& k, const std::uint8_t* header);
void fli_color64_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_color256_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_delta_lc_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_delta_ss2_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_black_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_brun_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_copy_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length);
void fli_clear_8bit(Kernel& k);

}  // namespace orvane
