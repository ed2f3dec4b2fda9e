// The software build's display pass against the accelerated build's: the
// palette change a frame made reaches the fade after the frame is redrawn
// and before it is presented, the pass starts with the screenshot and
// takes no full-redraw request, and a 3-D screen's background is filled
// with its background index unless it has a sky or keeps its background.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/sprite_state.h"
#include "kernel/arena.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/palette_state.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "softbuild/soft.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {
namespace {

using namespace test;

constexpr std::uint16_t S1 = 0x1000;   // a screen in main's variables
constexpr std::uint16_t SC = 0x2000;   // its scene
constexpr std::uint16_t OBJ = 0x3000;  // a blank in the scene
constexpr std::uint32_t kMainVars = 0x4000;

Operand n(std::int32_t v) { return ex::num(v); }

enum class Build { Soft, Accelerated };

// What the pass did, in order, with the palette's pending change and the
// fade's state at each step.
std::vector<std::string>* g_events = nullptr;

void note(Kernel& k, const std::string& what) {
    const PaletteState& p = *k.pal;
    g_events->push_back(what + " pending " + std::to_string(p.pending) + " fade " +
                        std::to_string(p.changing.load()));
}

// main sets its screen up in its second turn and yields for ever; the
// test plays the frames with its recorders in the slots.
struct PassGame {
    PassGame(Build build, const std::function<void(Asm&)>& screen) {
        EXPECT_EQ(g.run_main(
                      [&](Asm& a) {
                          a.op("obj_op_define_scene", {arg::w(SC), arg::w(0)});
                          screen(a);
                          a.yield();
                      },
                      kMainVars),
                  0);
        twins = *g.k().variant;
        if (build == Build::Accelerated) twins.with_kernel_routines();
        twins.draw2d.clear_background = [](Kernel& k, std::uint8_t c) {
            const Rect16& r = k.copy_rect;
            note(k, "fill " + std::to_string(c) + " [" + std::to_string(r.x1) + "," + std::to_string(r.y1) + " " +
                        std::to_string(r.x2) + "," + std::to_string(r.y2) + "]");
        };
        twins.draw2d.draw_object = [](Kernel& k, Addr, Addr) { note(k, "draw"); };
        twins.draw2d.draw_sky = [](Kernel& k, Addr) { note(k, "sky"); };
        twins.screen.present_rect = [](Kernel& k) { note(k, "present"); };
        twins.screen.flip = [](Kernel& k) { note(k, "flip"); };
        twins.backend3d = {.begin = [](Kernel& k, G3Frame&) { note(k, "flush"); },
                           .draw = [](Kernel&, const G3Frame&, const G3Polygon&) { return false; },
                           .end = [](Kernel&, const G3Frame&) {}};
        g.k().variant = &twins.variant;
        g_events = &events;
        EXPECT_TRUE(g.step());  // the screen is set up and drawn once
        events.clear();
    }
    ~PassGame() { g_events = nullptr; }
    void frame() {
        events.clear();
        EXPECT_TRUE(g.step());
    }
    Addr at(std::uint16_t off) { return g.k().main_ctx + off; }
    // A blank of 16 x 16 pixels at (32, 32), changed, in the scene.
    void changed_blank() {
        Memory& m = g.m();
        const Addr o = at(OBJ);
        if (m.get(o, Obj::kind) != Obj::K_BLANK) {
            m.fill(o, 0, Obj::kSize);
            m.set(o, Obj::kind, Obj::K_BLANK);
            m.set(o, Obj::scale, std::uint16_t{0x100});
            m.set(o, Obj::x, 32 * 64);
            m.set(o, Obj::y, 32 * 64);
            m.set(o, Obj::screen_w, std::uint16_t{16});
            m.set(o, Obj::screen_h, std::uint16_t{16});
            m.set(o, Obj::scene, SC);
            const Addr head = at(SC) + Scene::kHead, tail = at(SC) + Scene::kTail;
            m.set(head, Obj::ring_next, o);
            m.set(o, Obj::ring_prev, head);
            m.set(o, Obj::ring_next, tail);
            m.set(tail, Obj::ring_prev, o);
        }
        m.set(o, Obj::state, Obj::S_NEW);
    }

    VariantCopy twins;
    Game g;
    std::vector<std::string> events;
};

void flat(Asm& a) {
    a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_scene", {arg::w(SC)});
    a.op("scr_op_background", {n(5)}).op("scr_op_show", {arg::w(S1)});
}

TEST(Soft8bitPass, APaletteChangeReachesTheFadeBetweenRedrawAndPresent) {
    const struct {
        const char* what;
        Build build;
        bool flipping, changed;
        std::vector<std::string> events;
        bool handed;  // the fade has the change after the frame
    } cases[] = {
        // The blank's rectangle, 16 pixels wide already, is filled and drawn.
        {"_start, copied", Build::Soft, false, true,
         {"fill 5 [32,32 47,47] pending 1 fade 0", "draw pending 1 fade 0", "present pending 0 fade 1"}, true},
        {"_start, flipped", Build::Soft, true, true,
         {"fill 5 [32,32 47,47] pending 1 fade 0", "draw pending 1 fade 0", "flip pending 0 fade 1"}, true},
        {"_start, nothing to redraw: handed over all the same", Build::Soft, false, false, {}, true},
        {"_hwg: at the frame's start", Build::Accelerated, false, true,
         {"fill 5 [32,32 47,47] pending 0 fade 1", "draw pending 0 fade 1", "present pending 0 fade 1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PassGame t(c.build, flat);
        t.frame();  // nothing changed since: an empty list
        t.g.k().page_flip = c.flipping ? 1 : 0;
        if (c.changed) t.changed_blank();
        PaletteState& p = *t.g.k().pal;
        p.pending = PaletteState::kFading;
        p.changing.store(PaletteState::kIdle);
        t.frame();
        EXPECT_EQ(t.events, c.events);
        EXPECT_EQ(p.pending, 0);
        EXPECT_EQ(p.changing.load(), c.handed ? PaletteState::kFading : PaletteState::kIdle);
    }
}

TEST(Soft8bitPass, StartsWithTheScreenshotAndTakesNoFullRedraw) {
    const struct {
        Build build;
        bool shot, full_redraw_kept;
    } cases[] = {{Build::Soft, true, true}, {Build::Accelerated, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build == Build::Soft ? "_start" : "_hwg");
        PassGame t(c.build, flat);
        Kernel& k = t.g.k();
        k.debug_key = 's';  // released at the first poll
        k.spr->full_redraw.store(true);
        t.frame();
        EXPECT_EQ(std::filesystem::exists(t.g.dir.path() / "PAGE_00.PCX"), c.shot);
        EXPECT_EQ(k.spr->full_redraw.load(), c.full_redraw_kept);
    }
}

// A 3-D view over (0, 0) to (159, 99), background index 9.
void view(Asm& a, std::int32_t options) {
    a.op("scr_op_init", {arg::w(S1)}).op("scr_op_set_type", {n(6)}).op("scr_op_set_scene", {arg::w(SC)});
    a.op("scr_op_set_size", {n(160), n(100)}).op("scr_op_background", {n(9)});
    if (options != 0) a.op("scr_op_flags", {n(0x100 | options)});
    a.op("scr_op_show", {arg::w(S1)});
}

TEST(Soft8bitPass, AViewsBackgroundIsFilledUnlessItHasASkyOrKeepsIt) {
    const struct {
        const char* what;
        Build build;
        std::int32_t options;
        bool sky;
        std::vector<std::string> events;
    } cases[] = {
        {"_start fills the view", Build::Soft, 0, false,
         {"fill 9 [0,0 159,99] pending 0 fade 0", "flush pending 0 fade 0", "present pending 0 fade 0"}},
        {"_start with a sky draws the sky instead", Build::Soft, 0, true,
         {"sky pending 0 fade 0", "flush pending 0 fade 0", "present pending 0 fade 0"}},
        {"_start keeps a view's background with option 0x40", Build::Soft, Screen::O_NO_CLEAR, false,
         {"flush pending 0 fade 0", "present pending 0 fade 0"}},
        {"_hwg leaves it to the back end", Build::Accelerated, 0, false,
         {"flush pending 0 fade 0", "present pending 0 fade 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PassGame t(c.build, [&](Asm& a) { view(a, c.options); });
        Memory& m = t.g.m();
        const Addr sc = t.at(S1);
        if (c.sky) m.set(sc, Screen::backdrop_flags, std::uint16_t{1});
        // Tables, so that the flush hands the frame to the back end.
        m.set(sc, Screen::tables, mem_alloc(t.g.k(), 0x10000, Handle::T_WORK | Handle::ZERO_FILL).record);
        t.g.k().page_flip = 0;
        t.frame();
        EXPECT_EQ(t.events, c.events);
    }
}

}  // namespace
}  // namespace orvane
