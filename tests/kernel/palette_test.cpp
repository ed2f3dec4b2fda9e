// Installing a palette item: where its entries land in the target, and how
// it is shown, at once or as a fade of so many steps.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/console.h"
#include "kernel/kernel.h"
#include "kernel/palette.h"
#include "kernel/palette_state.h"
#include "kernel/screen.h"
#include "kernel/obj_state.h"
#include "kernel/vm.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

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
        t.k.pal->block.target.fill(0xEE);
        t.k.pal->base = c.base;
        const Addr item = palette_item(t, c.first, c.count);
        pal_apply_item(t.k, {item, item, item + 12 + 3 * 256}, 0);
        EXPECT_EQ(changed(t.k.pal->block.target), c.landed);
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
        pal_apply_item(t.k, {item, item, item + 12 + 3 * 256}, c.steps);
        EXPECT_EQ(t.k.pal->pending, c.pending);
        const PaletteState& s = *t.k.pal;
        if (c.pending == 0xFF) {
            EXPECT_EQ(s.block.displayed, s.block.target);
            continue;
        }
        EXPECT_EQ(s.step, c.step);
        EXPECT_EQ(s.period, c.period);
        EXPECT_EQ(s.countdown, c.period);
        // One step is made at once: entry 63 (63 in 6 bits) moved by the step.
        EXPECT_EQ(s.block.displayed[3 * 63], std::min(63, int{c.step}));
    }
}

// The change reaches the display's colours at the next frame's end.
TEST(PaletteItem, TheColoursFollowAtTheFrameEnd) {
    test::Game g;
    ASSERT_EQ(g.run_main([](test::Asm&) {}, 0x100), 0);
    test::VariantCopy v(*g.k().variant);
    g.k().variant = &v.with_kernel_routines().variant;
    const Addr item = palette_item(g.t, 0, 64);
    pal_apply_item(g.k(), {item, item, item + 12 + 3 * 256}, 0);
    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.k().pal->pending, 0);
    const PaletteBytes shown = pal_shown(g.k());
    EXPECT_EQ(shown[3 * 63], 63);
    EXPECT_EQ(shown[3 * 63 + 2], 63);
    EXPECT_EQ(shown[3 * 64], 0) << "past the item: black";
}

// --- through byte code ---------------------------------------------------------------

using test::Asm;
namespace ex = test::ex;

// A palette item as a program holds it: `count` entries from `first`, the
// triples given (8-bit components), fewer than the count when `rgb` is
// short.
test::Bytes item_bytes(std::uint16_t first, std::uint16_t count, const std::vector<std::uint8_t>& rgb) {
    test::Bytes b(12 + rgb.size(), 0);
    b[0] = 3;
    b[8] = static_cast<std::uint8_t>(count);
    b[9] = static_cast<std::uint8_t>(count >> 8);
    b[10] = static_cast<std::uint8_t>(first);
    b[11] = static_cast<std::uint8_t>(first >> 8);
    std::copy(rgb.begin(), rgb.end(), b.begin() + 12);
    return b;
}

// Entry i is (4i, 4i + 1, 4i + 2): i in 6 bits.
std::vector<std::uint8_t> ramp(int count) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(4 * i + c));
    return rgb;
}

// All 256 entries one colour.
test::Bytes flat_item(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {r, g, b});
    return item_bytes(0, 256, rgb);
}

test::Bytes image_item() {
    test::Bytes b(0x44, 0);
    b[0] = 1;
    b[0x10] = 2;
    b[0x12] = 2;
    return b;
}

PaletteBytes flat(std::uint8_t v) {
    PaletteBytes p;
    p.fill(v);
    return p;
}

// The main runs `body` in its second frame; the test looks after that
// frame's end.
struct PaletteGame {
    explicit PaletteGame(const std::function<void(Asm&)>& body, std::vector<test::Bytes> items = {}) {
        EXPECT_EQ(g.run_main(body, 0x100, std::move(items)), 0);
        // The frame end that hands a change over with a fade step.
        kernel = *g.k().variant;
        g.k().variant = &kernel.with_kernel_routines().variant;
    }
    void frame() { ASSERT_TRUE(g.step()); }
    PaletteState& pal() { return *g.k().pal; }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) vm_timer_tick(g.k());
    }
    test::VariantCopy kernel;
    test::Game g;
};

// Fades from black to white, or back to black, counted in timer ticks from
// the frame end that hands them to the timer: the displayed palette lands
// on the target at the tick given and not before, and the fade ends with
// the next step, which finds nothing to change.
TEST(PaletteOpcodes, AFadeOfNStepsLandsInItsTicks) {
    const struct {
        const char* what;
        bool to_black;
        std::int32_t n;
        std::uint8_t step, period, changing;
        int lands;  // ticks after the frame end
    } cases[] = {
        {"one step of 64 lands at once", false, 1, 64, 1, 1, 0},
        {"a step of 7 every second tick", false, 10, 7, 1, 1, 15},
        {"a step of 2", false, 62, 2, 1, 1, 61},
        {"from 63 a step of 1 every third tick", false, 63, 1, 2, 1, 185},
        {"126: every fourth tick", false, 126, 1, 3, 1, 247},
        {"to black in 126: every third tick", true, 126, 1, 2, 1, 185},
        {"a period past a byte waits 255 ticks", false, 16128, 1, 255, 1, 62 * 256 - 1},
        {"to black, the same", true, 16128, 1, 255, 1, 62 * 256 - 1},
        {"below one step: a switch", false, -5, 1, 0, 0xFF, 0},
        {"65,531 steps are -5 in 16 bits", false, 65531, 1, 0, 0xFF, 0},
        {"65,599 steps are 63", false, 65599, 1, 2, 1, 185},
        {"to black in 0: black at once, as a fade", true, 0, 1, 0, 1, 0},
        {"to black below one step: the same", true, -5, 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaletteGame t(
            [&](Asm& a) {
                if (c.to_black) a.op("pal_op_set", {ex::num(0)}).yield();
                if (c.to_black)
                    a.op("pal_op_fade_to_black", {ex::num(c.n)});
                else
                    a.op("pal_op_fade_to", {ex::num(0), ex::num(c.n)});
            },
            {flat_item(252, 252, 252)});
        if (c.to_black) {
            // White, shown by the timer's next tick.
            t.frame();
            t.tick();
        }
        t.frame();
        PaletteState& p = t.pal();
        const PaletteBytes target = flat(c.to_black ? 0 : 63);
        EXPECT_EQ(p.block.target, target);
        EXPECT_EQ(p.pending, 0);
        EXPECT_EQ(p.changing.load(), c.changing);
        EXPECT_EQ(p.step, c.step);
        EXPECT_EQ(p.period, c.period);
        if (c.lands > 0) {
            t.tick(c.lands - 1);
            EXPECT_NE(p.block.displayed, target);
            t.tick();
        }
        EXPECT_EQ(p.block.displayed, target);
        EXPECT_TRUE(spr_fade_active(t.g.k()));
        t.tick(c.period + 1);
        EXPECT_FALSE(spr_fade_active(t.g.k()));
        EXPECT_EQ(pal_shown(t.g.k()), target) << "the tables follow";
    }
}

// Before the frame end the timer leaves a change alone: it shows with the
// frame it was made in.
TEST(PaletteOpcodes, TheTimerTakesAChangeOnlyAtTheFrameEnd) {
    PaletteGame t([](Asm&) {}, {});
    test::Bytes white = flat_item(252, 252, 252);
    const Addr item = t.g.m().map(static_cast<std::uint32_t>(white.size()), "palette item");
    t.g.m().write(item, white);
    for (const std::int32_t n : {0, 10}) {
        SCOPED_TRACE(n);
        pal_apply_item(t.g.k(), {item, item, item + static_cast<Addr>(white.size())}, n);
        const PaletteBytes made = t.pal().block.displayed;
        t.tick(4);
        EXPECT_EQ(t.pal().block.displayed, made);
        EXPECT_EQ(pal_shown(t.g.k()), PaletteBytes{});
        t.frame();
        EXPECT_EQ(pal_shown(t.g.k()), made);
        t.tick(40);
        EXPECT_EQ(pal_shown(t.g.k()), flat(63));
        // Back to black for the next case.
        pal_edit_shown(t.g.k(), [](PaletteBytes& p) { p.fill(0); });
    }
}

// Where an item's entries land: from its first index plus the base, up to
// index 255, and only the triples that lie inside the program's image.
TEST(PaletteOpcodes, AnItemsEntriesLandInsideThePaletteAndTheImage) {
    const struct {
        const char* what;
        test::Bytes item;
        std::int32_t base;
        std::vector<std::pair<int, int>> landed;
    } cases[] = {
        {"first 250, 10 entries", item_bytes(250, 10, ramp(10)), 0,
         {{250, 0}, {251, 1}, {252, 2}, {253, 3}, {254, 4}, {255, 5}}},
        {"base 4", item_bytes(250, 10, ramp(10)), 4, {{254, 0}, {255, 1}}},
        {"first 256", item_bytes(256, 3, ramp(3)), 0, {}},
        {"triples past the image", item_bytes(0, 10, ramp(4)), 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"a header past the image", test::Bytes{3, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaletteGame t(
            [&](Asm& a) {
                if (c.base != 0) a.op("pal_op_set_base", {ex::num(c.base)});
                a.op("pal_op_set", {ex::num(0)});
            },
            {c.item});
        t.pal().block.target.fill(0x2A);
        t.frame();
        std::vector<std::pair<int, int>> landed;
        for (int i = 0; i < 256; ++i)
            if (t.pal().block.target[3 * i] != 0x2A) landed.emplace_back(i, t.pal().block.target[3 * i]);
        EXPECT_EQ(landed, c.landed);
        EXPECT_EQ(t.pal().base, 0);
        EXPECT_EQ(t.pal().block.displayed, t.pal().block.target);
        EXPECT_TRUE(t.g.t.host.errors_.empty());
    }
}

// Palette numbers: items of the running program, -1 and -2 the saved
// palettes (also as 65,535), anything else nothing.
TEST(PaletteOpcodes, NumbersThatNameNoPaletteChangeNothing) {
    const PaletteBytes before = flat(9), saved = flat(33);
    const struct {
        const char* what;
        std::function<void(Asm&)> body;
        PaletteBytes target, saved1;
        std::vector<KernelError> errors;
    } cases[] = {
        {"68 -3", [](Asm& a) { a.op("pal_op_set", {ex::num(-3)}); }, before, saved, {}},
        {"68 with an image", [](Asm& a) { a.op("pal_op_set", {ex::num(1)}); }, before, saved, {}},
        {"BE with an image", [](Asm& a) { a.op("pal_op_fade_to", {ex::num(1), ex::num(5)}); }, before, saved, {}},
        {"E6 0", [](Asm& a) { a.op("pal_op_save", {ex::num(0)}); }, before, saved, {}},
        {"E6 -3", [](Asm& a) { a.op("pal_op_save", {ex::num(-3)}); }, before, saved, {}},
        {"68 65535 is saved 1", [](Asm& a) { a.op("pal_op_set", {ex::num(65535)}); }, saved, saved, {}},
        {"E6 65535 saves into 1", [](Asm& a) { a.op("pal_op_save", {ex::num(65535)}); }, before, before, {}},
        {"68 beyond the items", [](Asm& a) { a.op("pal_op_set", {ex::num(2)}); }, before, saved,
         {KernelError::ItemTooBig}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaletteGame t(c.body, {flat_item(100, 100, 100), image_item()});
        t.pal().block.target = before;
        t.pal().block.saved1 = saved;
        t.frame();
        EXPECT_EQ(t.pal().block.target, c.target);
        EXPECT_EQ(t.pal().block.saved1, c.saved1);
        EXPECT_EQ(t.g.t.host.errors_, c.errors);
        if (c.target == before) {
            EXPECT_EQ(t.pal().changing.load(), 0) << "no change handed over";
        }
    }
}

// An entity's palette opcode reads its own program even after a put from
// "main", and leaves the put state's switch cleared for the next lookup.
TEST(PaletteOpcodes, AnItemComesFromTheRunningEntitysProgram) {
    Asm child;
    child.yield();
    child.op("obj_op_put_main", {test::obj::none(), ex::num(0)});
    child.op("pal_op_set", {ex::num(0)}).yield();
    PaletteGame t(
        [](Asm& a) {
            a.op("res_op_load", {ex::str("child")});
            a.op("ent_op_live", {ex::str("child"), test::dst::global_long(0x84)}).yield();
        },
        {flat_item(40, 40, 40)});
    t.g.add(test::ProgramImage("child").with_code(child.bytes()).with_vars(0x100).with_items({flat_item(80, 80, 80)}));
    t.frame();
    t.frame();
    EXPECT_EQ(t.pal().block.target, flat(20));
    EXPECT_FALSE(t.g.k().put->from_main);
}

// The tint: each 8-bit component times its 8.8 factor, in 6 bits.
TEST(PaletteOpcodes, TheTintScalesEveryInstalledComponent) {
    const struct {
        const char* what;
        std::array<std::uint16_t, 3> factor;
        std::array<std::uint8_t, 3> rgb;  // 8-bit, or 6-bit for a saved palette
        bool from_saved;
        std::array<std::uint8_t, 3> shown;
    } cases[] = {
        {"factor 1.0", {0x100, 0x100, 0x100}, {200, 100, 7}, false, {50, 25, 1}},
        {"black, brightened, as (2, 2, 2)", {0x200, 0x100, 0x100}, {0, 0, 0}, false, {1, 0, 0}},
        {"black kept black by factors up to 1.0", {0x100, 0x80, 0}, {0, 0, 0}, false, {0, 0, 0}},
        {"a product past 16 bits", {0x200, 0x101, 0x100}, {255, 255, 255}, false, {63, 63, 63}},
        {"a saved palette", {0x180, 0x180, 0x80}, {10, 20, 30}, true, {15, 30, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PaletteGame t([&](Asm& a) { a.op("pal_op_set", {ex::num(c.from_saved ? -2 : 0)}); },
                      {item_bytes(5, 1, {c.rgb[0], c.rgb[1], c.rgb[2]})});
        PaletteState& p = t.pal();
        p.tint_on = 1;
        for (int j = 0; j < 3; ++j) p.block.tint[15 + j] = c.factor[static_cast<std::size_t>(j)];
        for (int j = 0; j < 3; ++j) p.block.saved2[15 + j] = c.rgb[static_cast<std::size_t>(j)];
        t.frame();
        EXPECT_EQ((std::array<std::uint8_t, 3>{p.block.target[15], p.block.target[16], p.block.target[17]}), c.shown);
    }
}

TEST(PaletteOpcodes, ASavedTargetComesBackAndFades) {
    PaletteGame t(
        [](Asm& a) {
            a.op("pal_op_set", {ex::num(0)});
            a.op("pal_op_save", {ex::num(-1)});
            a.op("pal_op_set", {ex::num(1)});
            a.op("pal_op_set", {ex::num(-1)}).yield();
            a.op("pal_op_save", {ex::num(-2)});
            a.op("pal_op_set", {ex::num(1)}).yield();
            a.op("pal_op_fade_to", {ex::num(-2), ex::num(10)});
        },
        {flat_item(40, 40, 40), flat_item(200, 200, 200)});
    t.frame();
    EXPECT_EQ(t.pal().block.target, flat(10));
    EXPECT_EQ(t.pal().block.saved1, flat(10));
    t.frame();
    EXPECT_EQ(t.pal().block.displayed, flat(50));
    t.frame();
    EXPECT_EQ(t.pal().block.target, flat(10));
    EXPECT_EQ(t.pal().block.displayed, flat(43)) << "one step of 7 made at once";
    t.tick(11);
    EXPECT_EQ(t.pal().block.displayed, flat(10));
}

// The colour scale goes to the renderer as (0, red, green, blue, no screen).
struct ScaleCall {
    std::int32_t ignored, r, g, b;
    std::uint32_t screen;
    bool operator==(const ScaleCall&) const = default;
};
std::vector<ScaleCall> g_scale_calls;

TEST(PaletteOpcodes, TheColourTintIsKeptAndHandedToTheRenderer) {
    PaletteGame t([](Asm& a) {
        a.op("pal_op_colour_tint", {ex::num(300), ex::num(128), ex::num(256), ex::num(7), ex::num(9)});
    });
    test::VariantCopy v(*t.g.k().variant);
    v.screen.colour_scale = [](Kernel&, std::int32_t i, std::int32_t r, std::int32_t g, std::int32_t b,
                               std::uint32_t sc) { g_scale_calls.push_back({i, r, g, b, sc}); };
    t.g.k().variant = &v.variant;
    g_scale_calls.clear();
    t.frame();
    EXPECT_EQ(g_scale_calls, (std::vector<ScaleCall>{{0, 300, 128, 256, 0}}));
    EXPECT_EQ(t.pal().colour_scale, (std::array<std::uint16_t, 3>{300, 128, 256}));
    EXPECT_EQ(t.pal().tint_on, 0);
}

// The colour services and the two skips take their operands and change
// nothing; the colour query stores 0 three times.
TEST(PaletteOpcodes, TheEmptyColourServicesKeepTheStreamInStep) {
    PaletteGame t([](Asm& a) {
        a.op("vm_op_skip_2_ints_69", {ex::num(1), ex::num(2)});
        a.op("vm_op_skip_2_ints_bd", {ex::num(3), ex::num(4)});
        a.op("vm_op_set_colour", {ex::num(5), ex::num(6), ex::num(7)});
        a.op("vm_op_get_colour", {test::dst::global_int(0x10), test::dst::global_int(0x12), test::dst::global_int(0x14)});
        a.let(test::dst::global_int(0x16), ex::num(5));
    });
    for (const std::uint16_t off : {0x10, 0x12, 0x14}) t.g.m().put16(t.g.k().main_ctx + off, 0x1234);
    t.frame();
    EXPECT_EQ(t.g.gint(0x10), 0);
    EXPECT_EQ(t.g.gint(0x12), 0);
    EXPECT_EQ(t.g.gint(0x14), 0);
    EXPECT_EQ(t.g.gint(0x16), 5);
    EXPECT_EQ(t.pal().block.target, PaletteBytes{});
}

// The kernel's own writers of the displayed palette rebuild the colour
// tables from the palette the fade steps: each build below is recorded with
// the palette it was made from.
std::vector<PaletteBytes> g_builds;

TEST(PaletteWriters, TheErrorReportTheDebugDisplaysAndTheModeSwitchWriteThePaletteOnScreen) {
    PaletteGame t([](Asm&) {});
    Kernel& k = t.g.k();
    test::VariantCopy v(*k.variant);
    static const ScreenTwins* real = nullptr;
    real = k.variant->screen;
    v.screen.build_colour_tables = [](const PaletteTurn& turn, Kernel& kk) {
        g_builds.push_back(kk.pal->block.displayed);
        real->build_colour_tables(turn, kk);
    };
    k.variant = &v.variant;
    PaletteBytes grey = flat(20);
    pal_edit_shown(k, [&](PaletteBytes& p) { p = grey; });

    g_builds.clear();
    scr_set_video_mode(k, 1);
    EXPECT_EQ(g_builds, (std::vector<PaletteBytes>{flat(0), grey})) << "black during the switch, then back";
    EXPECT_EQ(pal_shown(k), grey);

    PaletteBytes red = grey;
    red[0] = 32;
    g_builds.clear();
    t.g.t.host.debug_type('x');  // the key that ends the display
    con_show_entity(k, 0);
    EXPECT_EQ(g_builds, (std::vector<PaletteBytes>{red, grey})) << "colour 0 red while a debug display is up";

    g_builds.clear();
    con_report_error(k, KernelError::ItemTooBig);
    EXPECT_EQ(g_builds, std::vector<PaletteBytes>{red});
    EXPECT_EQ(pal_shown(k), red) << "the report's red stays";
    EXPECT_EQ(k.pal->block.displayed, red);
}

// --- on the timer thread ---------------------------------------------------------------

// The main thread's writers of the displayed palette besides the opcodes:
// an error report (colour 0 red), a mode switch (black, then back), and a
// reader of the shown palette.
void main_thread_writers(Kernel& k, int round) {
    if (round % 3 == 0) con_report_error(k, KernelError::ItemTooBig);
    if (round % 3 == 1) scr_set_video_mode(k, 1);
    if (round % 3 == 2) (void)pal_shown(k);
}

// White but for colour 0, which is the error report's red: the report's
// write keeps the fade's distance.
test::Bytes white_with_red_0() {
    test::Bytes b = flat_item(252, 252, 252);
    b[12] = 128;
    b[13] = 0;
    b[14] = 0;
    return b;
}

// The ticks come from a thread of their own while the main thread reports
// errors and switches modes: each fade still lands at its tick, no tick
// being lost to a write turn, and no black of a mode switch left behind.
TEST(PaletteOnTimer, AFadeLandsInItsTicksWhileTheMainThreadWritesThePalette) {
    const struct {
        std::int32_t n;
        int lands;
    } cases[] = {{10, 15}, {63, 185}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        PaletteGame t([&](Asm& a) { a.op("pal_op_fade_to", {ex::num(0), ex::num(c.n)}); }, {white_with_red_0()});
        t.g.t.host.spins_per_tick_ = 0;  // the timer thread's ticks only
        t.frame();
        Kernel& k = t.g.k();
        std::atomic<bool> done{false};
        std::thread timer([&] {
            for (int i = 0; i < c.lands - 1; ++i) {
                vm_timer_tick(k);
                std::this_thread::yield();
            }
            done = true;
        });
        for (int round = 0; !done; ++round) main_thread_writers(k, round);
        timer.join();
        PaletteState& p = *k.pal;
        EXPECT_EQ(p.owed.load(), 0u) << "every tick made";
        EXPECT_NE(p.block.displayed, p.block.target);
        vm_timer_tick(k);
        EXPECT_EQ(p.block.displayed, p.block.target);
        EXPECT_FALSE(k.timer_fault.stopped.load());
    }
}

// While the timer fades on its own thread, the main thread switches to
// another palette at once, reports an error and switches modes: the
// palette on screen is the one it set, with the report's red, and no step
// of the old fade overwrites it.
TEST(PaletteOnTimer, NoMainThreadWriteIsLostToTheFade) {
    PaletteGame t(
        [](Asm& a) {
            a.op("pal_op_fade_to", {ex::num(0), ex::num(126)}).yield().yield().yield();
            a.op("pal_op_set", {ex::num(1)});
        },
        {flat_item(252, 252, 252), flat_item(100, 60, 20)});
    t.g.t.host.spins_per_tick_ = 0;
    Kernel& k = t.g.k();
    t.frame();
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread timer([&] {
        while (!stop) {
            vm_timer_tick(k);
            ++ticks;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 3; ++round) {
        t.frame();
        main_thread_writers(k, round);
    }
    t.frame();  // the switch
    // The switch is shown by a tick before the report's red.
    for (const int from = ticks; ticks < from + 2;) std::this_thread::yield();
    con_report_error(k, KernelError::ItemTooBig);
    scr_set_video_mode(k, 1);
    for (const int from = ticks; ticks < from + 2;) std::this_thread::yield();
    stop = true;
    timer.join();
    PaletteBytes want = flat(25);
    for (int i = 0; i < 256; ++i) {
        want[static_cast<std::size_t>(3 * i + 1)] = 15;
        want[static_cast<std::size_t>(3 * i + 2)] = 5;
    }
    want[0] = 32;
    EXPECT_EQ(k.pal->block.displayed, want);
    EXPECT_EQ(pal_shown(k), want);
    EXPECT_FALSE(spr_fade_active(k));
}

// The frame end waits for its turn at the palettes rather than skip the
// hand-over's tick: the switch shows with its frame.
TEST(PaletteOnTimer, TheFrameEndWaitsForItsTurn) {
    PaletteGame t([](Asm&) {});
    t.g.t.host.spins_per_tick_ = 0;
    Kernel& k = t.g.k();
    const test::Bytes white = flat_item(252, 252, 252);
    const Addr item = t.g.m().map(static_cast<std::uint32_t>(white.size()), "palette item");
    t.g.m().write(item, white);
    pal_apply_item(k, {item, item, item + static_cast<Addr>(white.size())}, 0);
    std::atomic<bool> held{false};
    std::thread other([&] {
        const PaletteTurn turn(k);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    while (!held) std::this_thread::yield();
    t.frame();
    other.join();
    EXPECT_EQ(pal_shown(k), flat(63));
}

}  // namespace
}  // namespace orvane
