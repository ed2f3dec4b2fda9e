// Installing a palette item: where its entries land in the target, and how
// it is shown, at once or as a fade of so many steps.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "tests/support/game.h"

namespace orvane {
namespace {

// A palette item of `count` entries from `first`; entry i is (4i, 4i + 1, 4i + 2)
// in 8-bit components, so that each lands as i in 6 bits whatever its place.
Addr palette_item(test::TestKernel& t, std::uint16_t first, std::uint16_t count) {
    const Addr item = t.k.mem.map(12 + 3 * 256, "palette item");
    Memory& m = t.k.mem;
    m.put8(item, 3);
    m.put16(item + 8, count);
    m.put16(item + 10, first);
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t c = 0; c < 3; ++c) m.put8(item + 12 + 3 * i + c, static_cast<std::uint8_t>(4 * i + c));
    return item;
}

// The target's indexes that hold a change, and the entry each holds.
std::vector<std::pair<int, int>> changed(const PaletteBytes& p) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < 256; ++i)
        if (p[3 * i] != 0xEE) out.emplace_back(i, p[3 * i]);
    return out;
}

TEST(PaletteItem, EntriesLandFromTheFirstIndexPlusTheBaseAndStopAt255) {
    const struct {
        std::uint16_t first, count;
        std::int32_t base;
        std::vector<std::pair<int, int>> landed;
    } cases[] = {
        {250, 10, 0, {{250, 0}, {251, 1}, {252, 2}, {253, 3}, {254, 4}, {255, 5}}},
        {250, 10, 4, {{254, 0}, {255, 1}}},
        {2, 4, -4, {{0, 2}, {1, 3}}},
        {256, 3, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.base);
        test::TestKernel t;
        t.k.pal->target.fill(0xEE);
        t.k.pal->base = c.base;
        pal_apply_item(t.k, palette_item(t, c.first, c.count), 0);
        EXPECT_EQ(changed(t.k.pal->target), c.landed);
        EXPECT_EQ(t.k.pal->base, 0) << "the base serves one item";
    }
}

TEST(PaletteItem, AtOnceOrAFadeOfNSteps) {
    const struct {
        std::int32_t steps;
        std::uint8_t pending, step, period;
    } cases[] = {
        {0, 0xFF, 0, 0},    // at once: no fade
        {-5, 0xFF, 0, 0},   // a count below 1 too
        {1, 1, 64, 1},      // one step reaches any target
        {10, 1, 7, 1},      // a step every second tick
        {126, 1, 1, 3},
        {30000, 1, 1, 255},  // the longest wait a byte holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        test::TestKernel t;
        const Addr item = palette_item(t, 0, 64);
        pal_apply_item(t.k, item, c.steps);
        EXPECT_EQ(t.k.pal->pending, c.pending);
        const SpriteState& s = *t.k.spr;
        if (c.pending == 0xFF) {
            EXPECT_EQ(s.displayed, t.k.pal->target);
            continue;
        }
        EXPECT_EQ(s.fade.step, c.step);
        EXPECT_EQ(s.fade.period, c.period);
        EXPECT_EQ(s.fade.countdown, c.period);
        // One step is made at once: entry 63 (63 in 6 bits) moved by the step.
        EXPECT_EQ(s.displayed[3 * 63], std::min(63, int{c.step}));
        EXPECT_EQ(s.fade.target, t.k.pal->target);
    }
}

// The change reaches the display's colours at the next frame's end.
TEST(PaletteItem, TheColoursFollowAtTheFrameEnd) {
    test::Game g;
    ASSERT_EQ(g.run_main([](test::Asm&) {}, 0x100), 0);
    pal_apply_item(g.k(), palette_item(g.t, 0, 64), 0);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.k().pal->pending, 0);
    const ColourSwap::Hold h(g.k().spr->colours);
    EXPECT_EQ(h->table.colour[63], hicolour_of(63, 63, 63, 16));
    EXPECT_EQ(h->table.colour[64], 0) << "past the item: black";
}

}  // namespace
}  // namespace orvane
