// The functions that differ between the two game programs: the accelerated
// build (_hwg) and the software build (_start). Each program's main fills
// one Variant and hands it to the kernel; nothing else chooses between the
// twins, so neither program links the other's renderer.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

struct Kernel;
struct G3Backend;    // engine/backend.h
struct OpcodeTwins;  // kernel/vm.h

// What the accelerated renderer is told of a screen's projection and fog.
struct ViewportArgs {
    std::int32_t proj_x = 0, proj_y = 0, near = 0, far = 0, x = 0, y = 0, width = 0, height = 0, centre_x = 0,
                 centre_y = 0;
};
struct FogPaletteArgs {
    std::int32_t flags = 0, ramp = 0, shade = 0, red = 0, green = 0, blue = 0, param = 0;
    std::uint32_t rgb = 0;  // 256 RGB triples, 8-bit
};

struct Variant {
    const char* program = nullptr;  // "_hwg" or "_start"

    // The kernel's twins: the frame's display pass and the system query,
    // and the opcodes whose routines differ (null: none).
    void (*display_frame)(Kernel& k) = nullptr;
    std::uint32_t (*system_query)(Kernel& k, std::uint32_t code) = nullptr;
    const OpcodeTwins* opcode_twins = nullptr;

    // The 2-D writers' colour tables and the screen services.
    void (*build_colour_tables)(Kernel& k) = nullptr;
    void (*set_screen_mode)(Kernel& k, std::uint32_t mode) = nullptr;

    // A light record from a light item (rec, item): the software build takes
    // its intensity from the item's colour.
    void (*init_light)(Kernel& k, std::uint32_t rec, std::uint32_t item) = nullptr;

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
    // The 3-D back end the flush hands its frames and polygons to.
    const G3Backend* backend3d = nullptr;

    // The 2-D writers and the screen copies in the program's pixel format:
    // an object of a 2-D screen (object, screen), a 3-D screen's sky; the
    // current rectangle to the display and back, the page flip, a 2-D
    // screen's background (colour index).
    void (*draw_object)(Kernel& k, std::uint32_t obj, std::uint32_t screen) = nullptr;
    void (*draw_sky)(Kernel& k, std::uint32_t screen) = nullptr;
    void (*present_rect)(Kernel& k) = nullptr;
    void (*copy_rect)(Kernel& k) = nullptr;
    void (*flip)(Kernel& k) = nullptr;
    void (*clear_background)(Kernel& k, std::uint8_t colour) = nullptr;
    // Bytes per pixel of the work screen and the display.
    std::uint8_t screen_bytes = 2;
};

// Every slot, for the check that a program's record is complete.
template <class Fn>
void variant_for_each_slot(const Variant& v, Fn&& fn) {
    fn("display_frame", v.display_frame != nullptr);
    fn("system_query", v.system_query != nullptr);
    fn("build_colour_tables", v.build_colour_tables != nullptr);
    fn("set_screen_mode", v.set_screen_mode != nullptr);
    fn("init_light", v.init_light != nullptr);
    fn("viewport", v.viewport != nullptr);
    fn("colour_scale", v.colour_scale != nullptr);
    fn("fog_palette", v.fog_palette != nullptr);
    fn("clear_textures", v.clear_textures != nullptr);
    fn("lighting_params", v.lighting_params != nullptr);
    fn("sky_load", v.sky_load != nullptr);
    fn("backend3d", v.backend3d != nullptr);
    fn("draw_object", v.draw_object != nullptr);
    fn("draw_sky", v.draw_sky != nullptr);
    fn("present_rect", v.present_rect != nullptr);
    fn("copy_rect", v.copy_rect != nullptr);
    fn("flip", v.flip != nullptr);
    fn("clear_background", v.clear_background != nullptr);
}

}  // namespace orvane
