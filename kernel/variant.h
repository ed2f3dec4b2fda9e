// The functions that differ between the two game programs: the accelerated
// build (_hwg) and the software build (_start). The twins come in small
// records by subsystem, and each program's main fills one Variant that
// points to its records and hands it to the kernel; nothing else chooses
// between the twins, so neither program links the other's renderer.
#pragma once

#include <cstdint>

namespace orvane {

struct Kernel;
struct G3Backend;    // engine/backend.h
struct OpcodeTwins;  // kernel/vm.h
class PaletteTurn;   // engine/sprite.h

// What the accelerated renderer is told of a screen's projection and fog.
struct ViewportArgs {
    std::int32_t proj_x = 0, proj_y = 0, near = 0, far = 0, x = 0, y = 0, width = 0, height = 0, centre_x = 0,
                 centre_y = 0;
};
struct FogPaletteArgs {
    std::int32_t flags = 0, ramp = 0, shade = 0, red = 0, green = 0, blue = 0, param = 0;
    std::uint32_t rgb = 0;  // 256 RGB triples, 8-bit
};

// The kernel's twins: the frame's display pass, the system query, a light
// record from a light item (rec, item): the software build takes its
// intensity from the item's colour; and the opcodes whose routines differ
// (null: none).
struct KernelTwins {
    void (*display_frame)(Kernel& k) = nullptr;
    std::uint32_t (*system_query)(Kernel& k, std::uint32_t code) = nullptr;
    void (*init_light)(Kernel& k, std::uint32_t rec, std::uint32_t item) = nullptr;
    const OpcodeTwins* opcode_twins = nullptr;
};

// The screen and display services.
struct ScreenTwins {
    // The 2-D writers' colour tables, and the screen mode.
    void (*build_colour_tables)(const PaletteTurn& turn, Kernel& k) = nullptr;
    void (*set_screen_mode)(Kernel& k, std::uint32_t mode) = nullptr;
    // A screen's settings mirrored to the renderer; the software build
    // mirrors nothing. The colour scale takes (ignored, red, green, blue,
    // screen); the textures are cleared with the cache's argument.
    void (*viewport)(Kernel& k, const ViewportArgs& a) = nullptr;
    void (*colour_scale)(Kernel& k, std::int32_t, std::int32_t r, std::int32_t g, std::int32_t b,
                         std::uint32_t screen) = nullptr;
    void (*fog_palette)(Kernel& k, const FogPaletteArgs& a) = nullptr;
    void (*clear_textures)(Kernel& k, std::int32_t n) = nullptr;
    // The lighting tables from a screen's fog, and the backdrop picture
    // (flags, image item).
    void (*lighting_params)(Kernel& k, std::uint32_t screen) = nullptr;
    void (*sky_load)(Kernel& k, std::uint32_t flags, std::uint32_t image) = nullptr;
    // The copies of the current rectangle (Kernel::copy_rect) in the
    // program's pixel format: to the display, with the pointer shown in it,
    // and back from it after a flip; the flip, which makes the new back
    // page the work screen.
    void (*present_rect)(Kernel& k) = nullptr;
    void (*copy_rect)(Kernel& k) = nullptr;
    void (*flip)(Kernel& k) = nullptr;
};

// The 2-D writers in the program's pixel type: one table per pixel type,
// spr_draw2d<Pixel> (engine/draw2d.h).
struct Draw2D {
    // An object of a 2-D screen (object, screen); a 3-D screen's sky; the
    // current rectangle of the work screen cleared to a 2-D screen's
    // background (colour index).
    void (*draw_object)(Kernel& k, std::uint32_t obj, std::uint32_t screen) = nullptr;
    void (*draw_sky)(Kernel& k, std::uint32_t screen) = nullptr;
    void (*clear_background)(Kernel& k, std::uint8_t colour) = nullptr;
    // The console's character in the cell at (x, y) of the work screen;
    // false, and nothing drawn, when the cell starts past the row.
    bool (*draw_console_cell)(Kernel& k, std::uint8_t c, std::int32_t x, std::int32_t y) = nullptr;
    // The scaled grab of the target into a bitmap (scratch object, pixels,
    // row length, height): spr_draw_scaled_as (engine/sprite.h).
    void (*draw_scaled)(Kernel& k, std::uint32_t scratch, std::uint32_t pixels, std::uint32_t row_length,
                        std::uint32_t height) = nullptr;
    // The mouse pointer drawn on the display with what it covers saved, and
    // the saved pixels put back.
    void (*draw_pointer)(Kernel& k) = nullptr;
    void (*restore_pointer)(Kernel& k) = nullptr;
};

// The movie player's twins: its start and header, and the chunk decoders
// in the program's pixel format (data after the chunk's header, length);
// the Smacker player, which answers the whole play's result.
struct MovieTwins {
    using Chunk = void (*)(Kernel& k, const std::uint8_t* data, std::uint32_t length);
    void (*start)(Kernel& k) = nullptr;
    void (*read_header)(Kernel& k, const std::uint8_t* header) = nullptr;
    Chunk color64 = nullptr, color256 = nullptr, delta_lc = nullptr, delta_ss2 = nullptr, black = nullptr,
          brun = nullptr, copy = nullptr;
    void (*clear)(Kernel& k) = nullptr;
    std::int32_t (*play_smk)(Kernel& k) = nullptr;
};

struct Variant {
    const char* program = nullptr;  // "_hwg" or "_start"

    const KernelTwins* kernel = nullptr;
    const ScreenTwins* screen = nullptr;
    // The 3-D back end the flush hands its frames and polygons to.
    const G3Backend* backend3d = nullptr;
    const Draw2D* draw2d = nullptr;
    const MovieTwins* movie = nullptr;
};

// Each record's slots, for the check that a program's records are complete
// (the 3-D back end's are listed with it, in engine/backend.h).
template <class Fn>
void variant_slots(const KernelTwins& r, Fn&& fn) {
    fn("kernel.display_frame", r.display_frame != nullptr);
    fn("kernel.system_query", r.system_query != nullptr);
    fn("kernel.init_light", r.init_light != nullptr);
}

template <class Fn>
void variant_slots(const ScreenTwins& r, Fn&& fn) {
    fn("screen.build_colour_tables", r.build_colour_tables != nullptr);
    fn("screen.set_screen_mode", r.set_screen_mode != nullptr);
    fn("screen.viewport", r.viewport != nullptr);
    fn("screen.colour_scale", r.colour_scale != nullptr);
    fn("screen.fog_palette", r.fog_palette != nullptr);
    fn("screen.clear_textures", r.clear_textures != nullptr);
    fn("screen.lighting_params", r.lighting_params != nullptr);
    fn("screen.sky_load", r.sky_load != nullptr);
    fn("screen.present_rect", r.present_rect != nullptr);
    fn("screen.copy_rect", r.copy_rect != nullptr);
    fn("screen.flip", r.flip != nullptr);
}

template <class Fn>
void variant_slots(const Draw2D& r, Fn&& fn) {
    fn("draw2d.draw_object", r.draw_object != nullptr);
    fn("draw2d.draw_sky", r.draw_sky != nullptr);
    fn("draw2d.clear_background", r.clear_background != nullptr);
    fn("draw2d.draw_console_cell", r.draw_console_cell != nullptr);
    fn("draw2d.draw_scaled", r.draw_scaled != nullptr);
    fn("draw2d.draw_pointer", r.draw_pointer != nullptr);
    fn("draw2d.restore_pointer", r.restore_pointer != nullptr);
}

template <class Fn>
void variant_slots(const MovieTwins& r, Fn&& fn) {
    fn("movie.start", r.start != nullptr);
    fn("movie.read_header", r.read_header != nullptr);
    fn("movie.color64", r.color64 != nullptr);
    fn("movie.color256", r.color256 != nullptr);
    fn("movie.delta_lc", r.delta_lc != nullptr);
    fn("movie.delta_ss2", r.delta_ss2 != nullptr);
    fn("movie.black", r.black != nullptr);
    fn("movie.brun", r.brun != nullptr);
    fn("movie.copy", r.copy != nullptr);
    fn("movie.clear", r.clear != nullptr);
    fn("movie.play_smk", r.play_smk != nullptr);
}

// A record not given has every slot empty.
template <class Record, class Fn>
void variant_record_slots(const Record* r, Fn&& fn) {
    variant_slots(r != nullptr ? *r : Record{}, fn);
}

// Every slot of the aggregate and of the records it points to; the check
// includes engine/backend.h as well.
template <class Fn>
void variant_for_each_slot(const Variant& v, Fn&& fn) {
    variant_record_slots(v.kernel, fn);
    variant_record_slots(v.screen, fn);
    variant_record_slots(v.backend3d, fn);
    variant_record_slots(v.draw2d, fn);
    variant_record_slots(v.movie, fn);
}

}  // namespace orvane
