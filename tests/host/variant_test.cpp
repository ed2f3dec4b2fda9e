// Each game program's record of twins is complete, names its program, and
// the two programs differ where the software build has twins of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lighting.h"
#include "engine/sprite.h"
#include "host/present.h"
#include "host/hwg.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

TEST(Variant, EveryProgramFillsEverySlot) {
    struct Case {
        const Variant& v;
        std::string program;
    };
    for (const Case& c : {Case{hwg_variant(), "_hwg"}, Case{soft_variant(), "_start"}}) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(c.v.program, c.program);
        std::vector<std::string> empty;
        variant_for_each_slot(c.v, [&](const char* slot, bool filled) {
            if (!filled) empty.emplace_back(slot);
        });
        EXPECT_TRUE(empty.empty()) << "first empty slot: " << empty.front();
    }
}

TEST(Variant, TheSoftwareBuildUsesItsOwnTwins) {
    const Variant &hw = hwg_variant(), &sw = soft_variant();
    EXPECT_EQ(hw.display_frame, &scr_display_frame);
    EXPECT_EQ(sw.display_frame, &scr_display_frame_8bit);
    EXPECT_EQ(sw.system_query, &vm_system_query_soft);
    EXPECT_EQ(hw.init_light, &obj_init_light);
    EXPECT_EQ(sw.init_light, &obj_init_light_soft);
    // The accelerated build mirrors screen settings to Direct3D; the
    // software build to nothing.
    EXPECT_EQ(hw.viewport, &D3viewport);
    EXPECT_EQ(hw.colour_scale, &D3colorscale);
    EXPECT_EQ(hw.fog_palette, &D3fogpalette);
    EXPECT_EQ(hw.clear_textures, &Wclrtex);
    EXPECT_EQ(hw.lighting_params, &g3_set_lighting_params);
    EXPECT_EQ(hw.sky_load, &skyload);
    EXPECT_EQ(sw.viewport, &scr_viewport_soft);
    EXPECT_EQ(sw.colour_scale, &scr_sync_colour_scale_soft);
    EXPECT_EQ(sw.fog_palette, &scr_fog_palette_soft);
    EXPECT_EQ(sw.clear_textures, &scr_texture_hook_soft);
    EXPECT_EQ(sw.lighting_params, &g3_set_lighting_params_soft);
    EXPECT_EQ(sw.sky_load, &skyload_8bit);
    EXPECT_EQ(hw.backend3d, &d3_backend);
    EXPECT_EQ(sw.backend3d, &g3_backend_soft);
    // The 2-D writers and screen copies in each program's pixels.
    EXPECT_EQ(hw.draw_object, &spr_draw_object);
    EXPECT_EQ(sw.draw_object, &spr_draw_object_8bit);
    EXPECT_EQ(hw.draw_sky, &spr_draw_sky);
    EXPECT_EQ(sw.draw_sky, &spr_draw_sky_8bit);
    EXPECT_EQ(hw.present_rect, &blit_present_rect);
    EXPECT_EQ(sw.present_rect, &blit_present_rect_8bit);
    EXPECT_EQ(hw.copy_rect, &blit_copy_rect);
    EXPECT_EQ(sw.copy_rect, &blit_copy_rect_8bit);
    EXPECT_EQ(hw.clear_background, &g3_clear_background);
    EXPECT_EQ(sw.clear_background, &g3_clear_background_8bit);
    EXPECT_EQ(hw.screen_bytes, 2);
    EXPECT_EQ(sw.screen_bytes, 1);
}

TEST(Variant, AKernelRefusesAnIncompleteRecordOrHost) {
    test::TestHost host;
    Variant v = soft_variant();
    v.system_query = nullptr;
    EXPECT_THROW(Kernel(host.services(), v), std::invalid_argument);
    KernelHost h = host.services();
    h.audio = nullptr;
    EXPECT_THROW(Kernel(h, soft_variant()), std::invalid_argument);
}

}  // namespace
}  // namespace orvane
