// The colour tables and the palette fade: a one-time change, the number of
// ticks a fade takes, its landing on the target, and the fade on the timer
// thread while the main thread draws with the tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "engine/sprite.h"
#include "engine/sprite_state.h"
#include "kernel/colour_tables.h"
#include "kernel/palette_state.h"
#include "kernel/vm.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

PaletteBytes filled(std::uint8_t v) {
    PaletteBytes p;
    p.fill(v);
    return p;
}

std::uint16_t shown(Kernel& k, int index) {
    const ColourSwap::Hold h(k.spr->colours);
    return h->table.colour[index];
}

// A palette change as the frame end hands it to the timer: shown once, or
// a fade toward `target`.
void show_once(Kernel& k, const PaletteBytes& p) {
    const PaletteTurn turn(k);
    k.pal->block.displayed = p;
    k.pal->changing = PaletteState::kApplyOnce;
}

void fade(Kernel& k, const PaletteBytes& target, std::uint8_t period, std::uint8_t step) {
    const PaletteTurn turn(k);
    PaletteState& p = *k.pal;
    p.block.target = target;
    p.period = period;
    p.countdown = period;
    p.step = step;
    p.changing = PaletteState::kFading;
}

TEST(ColourTables, APaletteChangeIsAppliedOnceAndAsksForAFullRedraw) {
    test::SpriteKernel s;
    ASSERT_TRUE(spr_take_full_redraw(s.k()));
    EXPECT_FALSE(spr_take_full_redraw(s.k()));
    PaletteBytes p = filled(0);
    p[3 * 7] = 63;  // index 7 red
    show_once(s.k(), p);
    EXPECT_TRUE(spr_fade_active(s.k()));
    EXPECT_EQ(shown(s.k(), 7), 7 << 5);  // not before the tick
    const int palettes = s.display.palettes;
    vm_timer_tick(s.k());
    EXPECT_FALSE(spr_fade_active(s.k()));
    EXPECT_EQ(shown(s.k(), 7), 0xF800);
    EXPECT_EQ(s.display.palettes, palettes + 1);
    EXPECT_TRUE(spr_take_full_redraw(s.k()));
    // The 5:5:5 display gets its own format.
    s.display.bits = 15;
    spr_build_colour_tables(s.k());
    EXPECT_EQ(shown(s.k(), 7), 0x7C00);
    const ColourSwap::Hold h(s.k().spr->colours);
    EXPECT_EQ(h->table.doubled[7], 0x7C007C00u);
}

TEST(ColourTables, ADisabledFadeLeavesTheTablesAlone) {
    test::SpriteKernel s;
    spr_fade_disable(s.k(), true);
    show_once(s.k(), filled(63));
    vm_timer_tick(s.k());
    EXPECT_EQ(shown(s.k(), 1), 1 << 5);
    EXPECT_TRUE(spr_fade_active(s.k()));
    spr_fade_disable(s.k(), false);
    vm_timer_tick(s.k());
    EXPECT_EQ(shown(s.k(), 1), 0xFFFF);
}

// A fade of n changing steps takes a step every period + 1 ticks; the
// tables show the target one tick after the last change, and the step
// after that finds nothing to change and ends the fade.
struct FadeCase {
    const char* what;
    std::uint8_t from, to, period, step;
    int changing_steps;
};
const FadeCase kFades[] = {
    {"up in steps", 10, 40, 2, 10, 3},
    {"down, the last step short", 40, 3, 0, 10, 4},
    {"a step larger than the distance lands on the target", 10, 13, 1, 50, 1},
    {"equal palettes: one more step, then the end", 20, 20, 3, 4, 0},
    // Signed bytes: 0x90 lies below 0x30, three steps down, not two up.
    {"compared as signed bytes", 0x30, 0x90, 0, 0x40, 3},
};

int ticks_to_target(const FadeCase& c) { return c.changing_steps * (c.period + 1) + 1; }
int ticks_to_end(const FadeCase& c) { return (c.changing_steps + 1) * (c.period + 1); }

void start(test::SpriteKernel& s, const FadeCase& c) {
    show_once(s.k(), filled(c.from));
    vm_timer_tick(s.k());
    fade(s.k(), filled(c.to), c.period, c.step);
}

std::uint16_t colour_of(std::uint8_t v) { return hicolour_of(v, v, v, 16); }

TEST(Fade, ReachesItsTargetInItsNumberOfTicksAndThenEnds) {
    for (const FadeCase& c : kFades) {
        SCOPED_TRACE(c.what);
        test::SpriteKernel s;
        start(s, c);
        int tick = 0;
        for (; tick < ticks_to_target(c) - 1; ++tick) vm_timer_tick(s.k());
        if (c.from != c.to) {
            EXPECT_NE(shown(s.k(), 200), colour_of(c.to));
        }
        vm_timer_tick(s.k());
        ++tick;
        EXPECT_EQ(shown(s.k(), 200), colour_of(c.to));
        for (; tick < ticks_to_end(c); ++tick) {
            EXPECT_TRUE(spr_fade_active(s.k())) << tick;
            vm_timer_tick(s.k());
        }
        EXPECT_FALSE(spr_fade_active(s.k()));
    }
}

// A tick that finds the main thread at the palettes is made when its turn
// ends: the fade loses no tick to it.
TEST(Fade, ATickThatFindsTheTurnTakenIsMadeWhenTheTurnEnds) {
    const FadeCase c = kFades[0];
    test::SpriteKernel s;
    start(s, c);
    {
        const PaletteTurn turn(s.k());
        for (int i = 0; i < ticks_to_target(c) - 1; ++i) vm_timer_tick(s.k());
        EXPECT_EQ(s.k().pal->block.displayed[3 * 200], c.from) << "no step during the turn";
    }
    EXPECT_NE(shown(s.k(), 200), colour_of(c.to));
    vm_timer_tick(s.k());
    EXPECT_EQ(shown(s.k(), 200), colour_of(c.to));
}

// The timer's tick never waits for a drawing that still reads the set the
// tables would go into: the tick stays owed, and the tick after the
// drawing makes it.
TEST(FadeOnTimer, ATickDoesNotWaitWhileADrawingHoldsTheSetItWouldFill) {
    test::SpriteKernel s;
    std::optional<ColourSwap::Hold> drawing(std::in_place, s.k().spr->colours);
    spr_build_colour_tables(s.k());  // the held set is now the one a writer fills
    show_once(s.k(), filled(63));
    auto tick = std::async(std::launch::async, [&] { vm_timer_tick(s.k()); });
    const bool came_back = tick.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    EXPECT_TRUE(came_back) << "the tick waited for the drawing";
    EXPECT_TRUE(spr_fade_active(s.k())) << "the change is still to be shown";
    drawing.reset();
    tick.wait();
    vm_timer_tick(s.k());
    EXPECT_FALSE(spr_fade_active(s.k()));
    EXPECT_EQ(shown(s.k(), 7), 0xFFFF);
}

// The timer thread's ticks step the fade while the main thread keeps
// drawing with the tables; the fade takes the same number of ticks, but
// for those a drawing kept owed, which the ticks after it make.
TEST(FadeOnTimer, ReachesItsTargetWhileTheMainThreadDraws) {
    for (const FadeCase& c : kFades) {
        SCOPED_TRACE(c.what);
        test::SpriteKernel s;
        const Addr box = s.object(Obj::K_BLANK, 0, 0, 15, 7);
        s.m().set(box, Obj::fill_colour, std::uint8_t{200});
        start(s, c);
        std::atomic<bool> done{false};
        std::thread timer([&] {
            for (int i = 0; i < ticks_to_end(c); ++i) vm_timer_tick(s.k());
            // A tick's time apart, as the timer's are; each adds a tick of
            // its own, so the fade is judged by the steps it still had. A
            // drawing the system put aside may hold its set for a while.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (s.k().pal->owed.load() != 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                s.k().pal->owed.fetch_sub(1);
                vm_timer_tick(s.k());
            }
            done = true;
        });
        int frames = 0;
        while (!done || frames < 3) {
            spr_draw_object_as<std::uint16_t>(s.k(), box, 0);
            ++frames;
        }
        timer.join();
        EXPECT_EQ(s.k().pal->owed.load(), 0u) << "the owed ticks were made";
        EXPECT_FALSE(spr_fade_active(s.k()));
        EXPECT_EQ(shown(s.k(), 200), colour_of(c.to));
        spr_draw_object_as<std::uint16_t>(s.k(), box, 0);
        EXPECT_EQ(s.m().u16(s.work), colour_of(c.to));
        EXPECT_FALSE(s.k().timer_fault.stopped.load());
    }
}

}  // namespace
}  // namespace orvane
