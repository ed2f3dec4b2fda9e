// The software build's palette and mode twins: a palette change goes to the
// display's palette alone (no tables, no redraw), from an opcode's change
// and from the fade alike; the 640 x 480 mode keeps the 3-D display byte.
#include <gtest/gtest.h>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

struct SoftPalette : test::SpriteKernel {
    // Both sets of tables built from the fixture's palette, so that either
    // shown after the change tells whether tables were built.
    SoftPalette() {
        spr_build_colour_tables(k());
        variant.screen.build_colour_tables = spr_build_colour_tables_8bit;
        (void)spr_take_full_redraw(k());
    }
    std::uint16_t colour(int i) {
        const ColourSwap::Hold h(k().spr->colours);
        return h->table.colour[static_cast<std::size_t>(i)];
    }
};

TEST(Palette8bit, AChangeReachesTheDisplayPaletteAndRedrawsNothing) {
    struct Case {
        const char* what;
        void (*change)(Kernel& k, const PaletteBytes& p);
    } cases[] = {
        {"an edit of the displayed palette",
         [](Kernel& k, const PaletteBytes& p) { pal_edit_shown(k, [&](PaletteBytes& shown) { shown = p; }); }},
        {"a one-time change made by the timer's fade tick",
         [](Kernel& k, const PaletteBytes& p) {
             {
                 const PaletteTurn turn(k);
                 k.pal->block.displayed = p;
                 k.pal->changing = PaletteState::kApplyOnce;
             }
             vm_timer_tick(k);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoftPalette s;
        const std::uint16_t before = s.colour(7);
        const int palettes = s.display.palettes;
        PaletteBytes p{};
        p[3 * 7] = 63;
        c.change(s.k(), p);
        EXPECT_EQ(s.display.palettes, palettes + 1) << "handed to the display";
        EXPECT_EQ(pal_shown(s.k()), p) << "recorded as shown";
        EXPECT_EQ(s.colour(7), before) << "no colour table built";
        EXPECT_FALSE(spr_take_full_redraw(s.k())) << "no redraw asked for";
        EXPECT_FALSE(spr_fade_active(s.k()));
    }
}

TEST(ScreenMode8bit, TheFullSizeModeKeepsTheThreeDDisplayByte) {
    struct Case {
        std::uint32_t mode;
        std::uint8_t flip_before, flip_copy;
        std::uint16_t w, h;
        std::uint8_t flip_after;
    } cases[] = {
        {1, 0, 1, 640, 480, 0},
        {1, 1, 0, 640, 480, 1},
        {0, 1, 1, 320, 200, 0},
        {2, 1, 1, 320, 240, 0},
        {2, 0, 1, 640, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << int{c.flip_before} << " " << int{c.flip_copy});
        test::SpriteKernel s;
        s.k().page_flip = c.flip_before;
        s.k().page_flip_copy = c.flip_copy;
        spr_set_screen_mode_8bit(s.k(), c.mode);
        EXPECT_EQ(s.display.mode, c.mode);
        EXPECT_EQ(s.k().physical.width, c.w);
        EXPECT_EQ(s.k().physical.height, c.h);
        EXPECT_EQ(s.k().hires, c.mode == 1 ? 1 : 0);
        EXPECT_EQ(s.k().page_flip, c.flip_after);
    }
}

}  // namespace
}  // namespace orvane
