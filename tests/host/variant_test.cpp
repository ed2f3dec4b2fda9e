// Each game program's record of twins is complete, names its program, and
// the two programs differ where the software build has twins of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/draw2d.h"
#include "engine/lighting.h"
#include "engine/sprite.h"
#include "host/present.h"
#include "host/hwg.h"
#include "kernel/obj.h"
#include "kernel/screen.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

// The walk hands over each slot's name with whether it is filled. Unfilled names are gathered
// rather than failed one by one, so each program yields a single result.
TEST(Variant, EveryProgramFillsEverySlot) {
    struct Case {
        const Variant& v;
        std::string program;
    };
    for (const Case& c : {Case{hwg_variant(), "_hwg"}, Case{soft_variant(), "_start"}}) {
        SCOPED_TRACE(c.program);
        // The expected name is a std::string, so this compares text and not the address of a
        // literal.
        EXPECT_EQ(c.v.program, c.program);
        std::vector<std::string> empty;
        variant_for_each_slot(c.v, [&](const char* slot, bool filled) {
            if (!filled) empty.emplace_back(slot);
        });
        // The streamed message is evaluated only when the expectation fails, so front() is reached
        // only when the list holds at least one name.
        EXPECT_TRUE(empty.empty()) << "first empty slot: " << empty.front();
    }
}

// Twins are compared by address: a slot passes only if it points at exactly the named function or
// table, and nothing is called.
TEST(Variant, TheSoftwareBuildUsesItsOwnTwins) {
    const Variant &hw = hwg_variant(), &sw = soft_variant();
    EXPECT_EQ(hw.kernel->display_frame, &scr_display_frame);
    EXPECT_EQ(sw.kernel->display_frame, &scr_display_frame_8bit);
    EXPECT_EQ(sw.kernel->system_query, &vm_system_query_soft);
    EXPECT_EQ(hw.kernel->init_light, &obj_init_light);
    EXPECT_EQ(sw.kernel->init_light, &obj_init_light_soft);
    // The accelerated build mirrors screen settings to Direct3D; the
    // software build to nothing.
    const ScreenTwins &hs = *hw.screen, &ss = *sw.screen;
    EXPECT_EQ(hs.viewport, &D3viewport);
    EXPECT_EQ(hs.colour_scale, &D3colorscale);
    EXPECT_EQ(hs.fog_palette, &D3fogpalette);
    EXPECT_EQ(hs.clear_textures, &Wclrtex);
    EXPECT_EQ(hs.lighting_params, &g3_set_lighting_params);
    EXPECT_EQ(hs.sky_load, &skyload);
    EXPECT_EQ(ss.viewport, &scr_viewport_soft);
    EXPECT_EQ(ss.colour_scale, &scr_sync_colour_scale_soft);
    EXPECT_EQ(ss.fog_palette, &scr_fog_palette_soft);
    EXPECT_EQ(ss.clear_textures, &Wclrtex_8bit);
    EXPECT_EQ(ss.lighting_params, &g3_set_lighting_params_soft);
    EXPECT_EQ(ss.sky_load, &skyload_8bit);
    EXPECT_EQ(hw.backend3d, &d3_backend);
    EXPECT_EQ(sw.backend3d, &g3_backend_soft);
    // The screen copies and the 2-D writers in each program's pixels.
    EXPECT_EQ(hs.present_rect, &blit_present_rect);
    EXPECT_EQ(ss.present_rect, &blit_present_rect_8bit);
    EXPECT_EQ(hs.copy_rect, &blit_copy_rect);
    EXPECT_EQ(ss.copy_rect, &blit_copy_rect_8bit);
    // The pixel type picks the table: 16-bit pixels for the accelerated build, 8-bit for the
    // software one.
    EXPECT_EQ(hw.draw2d, &spr_draw2d<std::uint16_t>);
    EXPECT_EQ(sw.draw2d, &spr_draw2d<std::uint8_t>);
    // The table's address does not show what it holds, so some entries are checked as well, to
    // catch a table of one pixel width filled with writers of the other.
    EXPECT_EQ(hw.draw2d->draw_object, &spr_draw_object_as<std::uint16_t>);
    EXPECT_EQ(sw.draw2d->draw_object, &spr_draw_object_as<std::uint8_t>);
    EXPECT_EQ(sw.draw2d->clear_background, &spr_clear_background_as<std::uint8_t>);
    EXPECT_EQ(sw.draw2d->draw_pointer, &spr_draw_pointer_as<std::uint8_t>);
}

// A slot left empty in any record, or a record not given, stops the kernel
// before it starts.
TEST(Variant, AKernelRefusesAnIncompleteRecordOrHost) {
    test::TestHost host;
    const struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each changes
        // only the copy it is given.
        void (*empty)(test::VariantCopy& v);
    } cases[] = {
        {"a kernel twin", [](test::VariantCopy& v) { v.kernel.system_query = nullptr; }},
        {"a screen service", [](test::VariantCopy& v) { v.screen.flip = nullptr; }},
        {"a 3-D back-end call", [](test::VariantCopy& v) { v.backend3d.end = nullptr; }},
        {"no 3-D back end", [](test::VariantCopy& v) { v.variant.backend3d = nullptr; }},
        {"a 2-D writer", [](test::VariantCopy& v) { v.draw2d.restore_pointer = nullptr; }},
        {"no screen record", [](test::VariantCopy& v) { v.variant.screen = nullptr; }},
        {"no 2-D table", [](test::VariantCopy& v) { v.variant.draw2d = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new copy, so a slot emptied by one case cannot make the next one
        // throw.
        test::VariantCopy v(soft_variant());
        // The untouched copy must be accepted first. That ties the throw below to the one change
        // made between the two constructions.
        EXPECT_NO_THROW(Kernel(host.services(), v.variant));
        c.empty(v);
        EXPECT_THROW(Kernel(host.services(), v.variant), std::invalid_argument);
    }
    // Here the variant is complete and the host services lack one entry, so the refusal must come
    // from the null audio.
    KernelHost h = host.services();
    h.audio = nullptr;
    EXPECT_THROW(Kernel(h, soft_variant()), std::invalid_argument);
}

}  // namespace
}  // namespace orvane
