// The display pass at each frame's end: the frame meter and the frame
// period, the joystick and debug-key hooks, the rectangles gathered in
// FENLIST and what is presented of them, the flips, the 3-D screens'
// flushes, and the placement of 2-D objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/font.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "tests/support/game.h"
#include "tests/support/variant_copy.h"

namespace orvane {

static void PrintTo(const ScrRect& r, std::ostream* os) {
    *os << "[" << r.x1 << "," << r.y1 << " " << r.x2 << "," << r.y2 << "]";
}

namespace {

using namespace test;

constexpr std::uint16_t S1 = 0x1000, S2 = 0x1200, S3 = 0x1400;  // screens in main's variables
constexpr std::uint16_t SC = 0x2000;                              // the scene
constexpr std::uint16_t OBJS = 0x3000;                            // hand-made objects, 96 bytes apart
constexpr std::uint16_t G = 0x100;                                // a result
constexpr std::uint32_t kMainVars = 0x9000;                       // room for 250 objects
constexpr std::uint32_t kPitch = 1280;                            // 640 pixels of 16 bits

Operand n(std::int32_t v) { return ex::num(v); }

// What the pass handed on, recorded.
struct Seen {
    std::vector<std::pair<char, Addr>> frames;  // 'b' a 3-D frame begun, 'f' flushed
    std::vector<Addr> drawn;                    // 2-D objects drawn
    // Each 2-D object drawn with its screen and the clip window it was
    // drawn in; each background cleared with the rectangle it filled.
    struct Draw {
        Addr obj, screen;
        ScrRect clip;
        bool operator==(const Draw&) const = default;
    };
    std::vector<Draw> draws;
    std::vector<std::pair<std::uint8_t, ScrRect>> clears;
};
Seen* g_seen = nullptr;

// Screens as the byte code sets them up; a 2-D screen shows the scene.
void flat_screen(Asm& a, std::uint16_t s) {
    a.op("scr_op_init", {arg::w(s)}).op("scr_op_set_scene", {arg::w(SC)}).op("scr_op_show", {arg::w(s)});
}
void flat_window(Asm& a, std::uint16_t s, int x, int y, int w, int h) {
    a.op("scr_op_init", {arg::w(s)}).op("scr_op_set_scene", {arg::w(SC)});
    a.op("scr_op_set_origin", {n(x), n(y)}).op("scr_op_set_size", {n(w), n(h)}).op("scr_op_show", {arg::w(s)});
}
void view_screen(Asm& a, std::uint16_t s, int x, int y, int w, int h) {
    a.op("scr_op_init", {arg::w(s)}).op("scr_op_set_type", {n(6)});
    a.op("scr_op_set_origin", {n(x), n(y)}).op("scr_op_set_size", {n(w), n(h)}).op("scr_op_show", {arg::w(s)});
}

class DisplayPassTest : public ::testing::Test {
public:
    // main defines the scene and runs `screens` in its second turn; the
    // test then lays out its objects and plays the frames itself.
    void play(const std::function<void(Asm&)>& screens, std::uint32_t run_mode = 1) {
        ASSERT_EQ(g->run_main(
                      [&](Asm& a) {
                          a.op("obj_op_define_scene", {arg::w(SC), arg::w(0)});
                          screens(a);
                          a.yield();
                      },
                      kMainVars, {}, run_mode),
                  0);
        ASSERT_TRUE(g->step());  // the screens are set up and drawn once
        Kernel& kk = k();
        kk.logical.pitch = kk.logical.width * 2;
        g_seen = &seen;
        // Every view is given a backdrop and colour tables, so that the sky
        // drawn as soon as its frame begins marks the begin, and the frame
        // its flush hands the 3-D back end (a recorder that draws nothing)
        // marks the flush.
        for (const Addr sc : scr_display_list(kk)) {
            if (m().get(sc, Screen::type) != Screen::TYPE_3D) continue;
            m().set(sc, Screen::backdrop_flags, std::uint16_t{1});
            if (m().get(sc, Screen::tables) == 0) m().set(sc, Screen::tables, tables());
        }
        twins = *kk.variant;
        twins.draw2d.draw_sky = [](Kernel&, Addr s) { g_seen->frames.emplace_back('b', s); };
        twins.backend3d = {.begin = [](Kernel&, G3Frame& f) { g_seen->frames.emplace_back('f', f.screen); },
                           .draw = [](Kernel&, const G3Frame&, const G3Polygon&) { return false; },
                           .end = [](Kernel&, const G3Frame&) {}};
        twins.draw2d.draw_object = [](Kernel& k, Addr o, Addr s) {
            g_seen->drawn.push_back(o);
            g_seen->draws.push_back({o, s, k.scr->clip_window});
        };
        twins.draw2d.clear_background = [](Kernel& k, std::uint8_t c) {
            const Rect16& r = k.copy_rect;
            g_seen->clears.emplace_back(c, ScrRect{r.x1, r.y1, r.x2, r.y2});
        };
        kk.variant = &twins.variant;
        forget();
    }
    void forget() {
        seen = {};
        host().presented_.clear();
        host().copied_back_.clear();
        host().flips_ = 0;
        host().shows_ = 0;
    }
    void TearDown() override { g_seen = nullptr; }
    void frame() { ASSERT_TRUE(g->step()); }

    // A blank object of w x h pixels at (x, y), new in the scene.
    Addr blank(int i, int x, int y, int w, int h, std::uint16_t group = 0) {
        const Addr o = at(static_cast<std::uint16_t>(OBJS + i * Obj::kSize));
        Memory& mm = m();
        mm.fill(o, 0, Obj::kSize);
        mm.set(o, Obj::kind, Obj::K_BLANK);
        mm.set(o, Obj::state, Obj::S_NEW);
        mm.set(o, Obj::scale, std::uint16_t{0x100});
        mm.set(o, Obj::x, x * 64);
        mm.set(o, Obj::y, y * 64);
        mm.set(o, Obj::screen_w, static_cast<std::uint16_t>(w));
        mm.set(o, Obj::screen_h, static_cast<std::uint16_t>(h));
        mm.set(o, Obj::group, group);
        mm.set(o, Obj::scene, SC);
        const Addr tail = at(SC) + Scene::kTail, last = mm.get(tail, Obj::ring_prev);
        mm.set(last, Obj::ring_next, o);
        mm.set(o, Obj::ring_prev, last);
        mm.set(o, Obj::ring_next, tail);
        mm.set(tail, Obj::ring_prev, o);
        return o;
    }
    std::vector<ScrRect> fenlist() {
        std::vector<ScrRect> out;
        for (std::uint32_t i = 0; i < k().fenlist_count; ++i) out.push_back(k().scr->fenlist[i].rect);
        return out;
    }

    TestHost& host() { return g->t.host; }
    // What an error report shows: whole console cells from the top left
    // corner, at most six rows.
    static bool report_rect(const ScrRect& r) {
        return r.x1 == 0 && r.y1 == 0 && (r.x2 + 1) % 8 == 0 && (r.y2 + 1) % 8 == 0 && r.y2 < 6 * 8;
    }
    // What the pass presented, an error report's picture left out.
    std::vector<ScrRect> pass_presented() {
        std::vector<ScrRect> out;
        for (const ScrRect& r : host().presented_)
            if (!report_rect(r)) out.push_back(r);
        return out;
    }
    Memory& m() { return g->m(); }
    Kernel& k() { return g->k(); }
    Addr at(std::uint16_t off) { return k().main_ctx + off; }

    // A block (its handle) for the views' colour tables: the flush reads them only
    // through the back end, which records and draws nothing.
    Addr tables() { return mem_alloc(k(), 0x10000, Handle::T_WORK | Handle::ZERO_FILL).record; }

    std::unique_ptr<Game> g = std::make_unique<Game>();
    Seen seen;
    VariantCopy twins;
};

// --- the frame meter, the frame period and the hooks ---------------------------------

// Loading main closes its file, so the meter waits 8 frames before its first
// estimate. Frame 1 does not wait (the counter still holds the calibration's
// 16 ticks); from frame 2 on each frame waits exactly `period` ticks, so the
// stamps 8 frames apart lie 8 x period ticks apart and the estimate is
// 60 x 8 / (8 x period) + 1: 61 at one tick a frame, 21 at three. Code AC
// answers the estimate plus 1: 62 and 22.
TEST(DisplayPass, FrameRateAndPeriodFollowTheTicksOfEachFrame) {
    const struct {
        int period, frames;
        std::int16_t answer;
    } cases[] = {{1, 20, 62}, {3, 40, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        Game g;
        ASSERT_EQ(g.run_main(
                      [&](Asm& a) {
                          a.op("vm_op_set_frame_period", {n(c.period)});
                          a.label("loop").let(dst::global_int(G), ex::code(ex::FRAME_RATE)).yield();
                          a.op("vm_op_jump_rel8").rel8("loop");
                      },
                      0x200),
                  0);
        EXPECT_EQ(g.gint(G), 0) << "no turn has asked yet";
        for (int f = 0; f < c.frames; ++f) {
            const std::int32_t before = g.k().tick_clock.load();
            ASSERT_TRUE(g.step());
            EXPECT_EQ(g.k().tick_clock.load() - before, c.period) << "frame " << f + 2;
        }
        EXPECT_EQ(g.gint(G), c.answer);
    }
}

TEST_F(DisplayPassTest, JoysticksAndDebugKeysAreServedAtEveryFrameEnd) {
    play([](Asm& a) { flat_screen(a, S1); });
    host().plug_joystick(1);
    const std::uint32_t reads = host().joy_reads_[1], frames = k().frame_count;
    frame();
    EXPECT_EQ(host().joy_reads_[1] - reads, 2u) << "before the pacing wait and after it";
    blank(0, 0, 0, 8, 8);
    frame();
    EXPECT_EQ(host().joy_reads_[1] - reads, 5u) << "and after the redraw of a frame that had rectangles";
    EXPECT_EQ(k().frame_count - frames, 2u);

    // The debug keys act at the frame's end: 'i' switches the overlay once.
    k().debug_key = 'i';
    frame();
    EXPECT_EQ(k().debug->prof_overlay, 1);
    EXPECT_EQ(k().debug_key, 0);
}

// --- FENLIST and what is presented ------------------------------------------------------

// Every object is new, so each adds its rectangle once: clipped to the
// screen, widened to 16-pixel columns, and presented as the list holds it.
TEST_F(DisplayPassTest, PresentedRectanglesAreTheListThePlacementsGathered) {
    struct Place {
        int x, y, w, h;
        std::uint16_t group = 0;
    };
    const struct Case {
        const char* what;
        std::vector<Place> places;
        std::vector<ScrRect> presented;
    } cases[] = {
        {"a rectangle inside a record adds nothing", {{0, 0, 64, 64}, {16, 16, 8, 8}}, {{0, 0, 63, 63}}},
        {"and leaves the record its group's",
         {{0, 0, 64, 64, 5}, {16, 16, 8, 8}, {300, 300, 16, 16, 5}},
         {{0, 0, 319, 315}}},
        {"a rectangle without a group merged into a group's record leaves it the group's",
         {{0, 0, 64, 64, 5}, {48, 0, 64, 64}, {300, 300, 16, 16, 5}},
         {{0, 0, 319, 315}}},
        // Union 111 x 63 = 6993 costs no more than 63 x 63 twice (7938).
        {"an overlap that costs no area is merged", {{0, 0, 64, 64}, {48, 0, 64, 64}}, {{0, 0, 111, 63}}},
        // Side by side, the union (127 x 63 = 8001) would cost more than two.
        {"neighbours that would cost area stay apart",
         {{0, 0, 64, 64}, {64, 0, 64, 64}},
         {{0, 0, 63, 63}, {64, 0, 127, 63}}},
        {"a rectangle far away is appended, widened to 16 columns",
         {{0, 0, 64, 64}, {325, 200, 16, 10}},
         {{0, 0, 63, 63}, {320, 200, 351, 209}}},
        {"one group shares one record however far apart",
         {{0, 0, 16, 16, 5}, {600, 400, 16, 16, 5}, {300, 450, 16, 16}},
         {{0, 0, 623, 415}, {288, 450, 319, 465}}},
        {"a rectangle outside the screen adds nothing", {{700, 10, 16, 16}, {10, -40, 16, 16}, {5, 5, 1, 1}},
         {{0, 5, 15, 5}}},
        {"an empty rectangle adds nothing", {{0, 0, 0, 16}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play([](Asm& a) { flat_screen(a, S1); });
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            const Place& p = c.places[i];
            blank(static_cast<int>(i), p.x, p.y, p.w, p.h, p.group);
        }
        frame();
        EXPECT_EQ(host().presented_, c.presented);
        EXPECT_EQ(host().flips_, 0u);
        EXPECT_EQ(k().fenlist_count, 0u) << "emptied at the frame's end";
    }
}

TEST_F(DisplayPassTest, TheDisplayChangesOnlyInsideThePresentedRectangles) {
    play([](Asm& a) { flat_screen(a, S1); });
    std::vector<std::uint16_t> pattern(host().display_.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint16_t>(i * 40503u ^ 0x5A5A);
    host().display_ = pattern;
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) m().put16(k().logical.pixels + y * kPitch + 2 * x, static_cast<std::uint16_t>(x + y * 7));
    blank(0, 100, 50, 30, 20);
    blank(1, 400, 300, 200, 100);
    blank(2, 630, 470, 30, 30);  // clipped at the corner
    frame();
    ASSERT_EQ(host().presented_.size(), 3u);
    for (std::uint32_t y = 0; y < 480; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) {
            bool inside = false;
            for (const ScrRect& r : host().presented_)
                inside |= static_cast<int>(x) >= r.x1 && static_cast<int>(x) <= r.x2 && static_cast<int>(y) >= r.y1 &&
                          static_cast<int>(y) <= r.y2;
            // Inside, what the work screen holds after the redraw.
            const std::uint16_t want = inside ? m().u16(k().logical.pixels + y * kPitch + 2 * x) : pattern[y * 640 + x];
            ASSERT_EQ(host().display_[y * 640 + x], want) << x << "," << y;
        }
}

TEST_F(DisplayPassTest, AChangedObjectPresentsItsOldAndNewPlaces) {
    play([](Asm& a) { flat_screen(a, S1); });
    const Addr o = blank(0, 0, 0, 16, 16);
    frame();
    m().set(o, Obj::x, 300 * 64);
    m().set(o, Obj::state, Obj::S_CHANGED);
    forget();
    frame();
    EXPECT_EQ(host().presented_, (std::vector<ScrRect>{{0, 0, 15, 15}, {288, 0, 319, 15}}));
    forget();
    frame();
    EXPECT_TRUE(host().presented_.empty()) << "nothing changed";
    // A freed object's last place is redrawn at the next frame's end.
    k().obj_erase_flag = 1;
    obj_free(k(), o);
    frame();
    EXPECT_EQ(host().presented_, (std::vector<ScrRect>{{288, 0, 319, 15}}));
}

TEST_F(DisplayPassTest, AnEmptyFramePresentsNothingButTheNarrowModesStillFlip) {
    const struct {
        const char* what;
        std::uint32_t run_mode;
        std::uint32_t flips;
        std::uint32_t shows;  // after a frame with changes: the copies are shown once, a flip shows itself
    } cases[] = {{"640 x 480", 1, 0, 1}, {"640 x 480 with page flipping", 0x380101, 0, 0}, {"320 x 200", 0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play([](Asm& a) { flat_screen(a, S1); }, c.run_mode);
        frame();
        EXPECT_TRUE(host().presented_.empty());
        EXPECT_EQ(host().flips_, c.flips);
        EXPECT_EQ(host().shows_, 0u);
        // A frame with a change flips once, whatever the mode.
        blank(0, 0, 0, 8, 8);
        blank(1, 200, 100, 8, 8);
        forget();
        frame();
        EXPECT_EQ(host().shows_, c.shows);
        EXPECT_EQ(host().flips_, c.run_mode == 1 ? 0u : 1u);
        EXPECT_EQ(host().presented_.size(), c.run_mode == 0x380101 ? 0u : 2u) << "a flip presents the page whole";
    }
}

TEST_F(DisplayPassTest, AFlipCopiesBackOnlyTheFlatRectanglesOutsideThe3DArea) {
    play(
        [](Asm& a) {
            flat_screen(a, S1);
            view_screen(a, S2, 0, 0, 128, 128);
        },
        0x380101);
    blank(0, 16, 16, 16, 16);    // inside the view: not copied back
    blank(1, 300, 300, 16, 16);  // outside: copied back
    frame();
    EXPECT_EQ(host().flips_, 1u);
    EXPECT_TRUE(host().presented_.empty());
    EXPECT_EQ(host().copied_back_, (std::vector<ScrRect>{{288, 300, 319, 315}}));
    EXPECT_EQ(k().scr->copy_area_3d, ScrRect{}) << "forgotten after the copy";
}

TEST_F(DisplayPassTest, AFullListMergesWhereItGrowsLeastAndReportsOncePerFrame) {
    play(
        [](Asm& a) {
            flat_screen(a, S1);
            view_screen(a, S2, 0, 0, 64, 64);
        });
    // 16 x 16 squares 32 pixels apart never merge: 20 x 15 of them.
    for (int i = 0; i < 202; ++i) blank(i, 32 * (i % 20), 32 * (i / 20), 16, 16);
    // The 201st square (at 0, 320) lands in the record that grows least, its
    // neighbour's above it at 0, 288; the 202nd (32, 320) in the one at
    // 32, 288.
    frame();
    const std::size_t reports = std::count(host().errors_.begin(), host().errors_.end(), KernelError::FenlistOverflow);
    EXPECT_EQ(reports, 1u);
    const std::vector<ScrRect> presented = pass_presented();
    ASSERT_EQ(presented.size(), 200u);
    EXPECT_EQ(presented[180], (ScrRect{0, 288, 15, 335}));
    EXPECT_EQ(presented[181], (ScrRect{32, 288, 47, 335}));
    // The view's own record came last and went into the first square's,
    // which became the view's: its polygons were flushed.
    EXPECT_EQ(presented[0], (ScrRect{0, 0, 63, 63}));
    EXPECT_EQ(seen.frames, (std::vector<std::pair<char, Addr>>{{'b', at(S2)}, {'f', at(S2)}}));
    // The next frame can report again.
    for (int i = 0; i < 202; ++i) m().set(at(static_cast<std::uint16_t>(OBJS + i * Obj::kSize)), Obj::state, Obj::S_CHANGED);
    frame();
    EXPECT_EQ(std::count(host().errors_.begin(), host().errors_.end(), KernelError::FenlistOverflow), 2);
}

// --- 3-D screens ----------------------------------------------------------------------

TEST_F(DisplayPassTest, EveryShownViewIsFlushedOnceBeforeTheNextBeginsAndPresented) {
    using Calls = std::vector<std::pair<char, std::uint16_t>>;
    const struct Case {
        const char* what;
        std::function<void(Asm&)> screens;
        Calls calls;
        std::vector<ScrRect> presented;
    } cases[] = {
        {"a view alone is flushed in the redraw",
         [](Asm& a) { view_screen(a, S2, 0, 0, 128, 128); },
         {{'b', S2}, {'f', S2}},
         {{0, 0, 127, 127}}},
        {"of two views in a row the first is flushed at once, and both are presented",
         [](Asm& a) {
             view_screen(a, S2, 0, 0, 128, 128);
             view_screen(a, S3, 256, 0, 128, 128);
         },
         {{'b', S2}, {'f', S2}, {'b', S3}, {'f', S3}},
         {{0, 0, 127, 127}, {256, 0, 383, 127}}},
        {"a flat screen between two views: the first is flushed before the second begins",
         [](Asm& a) {
             view_screen(a, S2, 0, 0, 128, 128);
             flat_screen(a, S1);
             view_screen(a, S3, 256, 0, 128, 128);
         },
         {{'b', S2}, {'f', S2}, {'b', S3}, {'f', S3}},
         {{0, 0, 127, 127}, {256, 0, 383, 127}}},
        {"a hidden view drawn for its render flag flushes nothing and adds nothing",
         [](Asm& a) {
             view_screen(a, S2, 0, 0, 128, 128);
             view_screen(a, S3, 256, 0, 128, 128);
             a.op("scr_op_render_params", {n(4), n(0), n(0), n(0), n(0), n(0), n(0), n(0), n(0), n(0), n(0)});
             a.op("scr_op_hide", {arg::w(S3)});
         },
         {{'b', S2}, {'f', S2}, {'b', S3}},
         {{0, 0, 127, 127}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play(c.screens);
        frame();
        std::vector<std::pair<char, Addr>> want;
        for (const auto& [what, s] : c.calls) want.emplace_back(what, at(s));
        EXPECT_EQ(seen.frames, want);
        EXPECT_EQ(host().presented_, c.presented);
    }
}

// A flat rectangle merged into a view's record leaves it the view's, so its
// polygons are still flushed; with page flipping the record is still copied
// back into the new back page, and so is a flat record inside it that lies
// outside the view: a flat rectangle that reached one page only would show
// every second frame.
TEST_F(DisplayPassTest, AFlatRectangleMergedIntoAViewsRecordIsFlushedAndCopiedBack) {
    const struct {
        const char* what;
        std::uint32_t run_mode;
        std::uint32_t flips;
        std::vector<ScrRect> presented, copied_back;
    } cases[] = {
        {"copied", 1, 0, {{0, 0, 143, 127}, {128, 112, 143, 127}}, {}},
        {"flipped", 0x380101, 1, {}, {{0, 0, 143, 127}, {128, 112, 143, 127}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = std::make_unique<Game>();
        play(
            [](Asm& a) {
                view_screen(a, S2, 0, 0, 128, 128);
                flat_screen(a, S1);
            },
            c.run_mode);
        // Beside the view and kept apart from its record; then 79 x 95 and
        // 127 x 127 apart cost more than their union, 143 x 127, which
        // grows the view's record over the first (with which the union,
        // 79 x 127, would cost more than 79 x 95 and 15 x 15 apart).
        blank(0, 128, 112, 16, 16);
        blank(1, 64, 0, 80, 96);
        frame();
        EXPECT_EQ(host().presented_, c.presented);
        EXPECT_EQ(host().flips_, c.flips);
        EXPECT_EQ(host().copied_back_, c.copied_back);
        EXPECT_EQ(seen.frames, (std::vector<std::pair<char, Addr>>{{'b', at(S2)}, {'f', at(S2)}}));
        EXPECT_EQ(seen.drawn.size(), 4u) << "the flat screen drawn over the view: both objects in both records";
    }
}

TEST_F(DisplayPassTest, AScreensObjectsAndBackgroundStayInsideItsOwnRectangle) {
    play([](Asm& a) {
        flat_screen(a, S1);
        flat_window(a, S3, 64, 64, 128, 128);
        a.op("scr_op_background", {n(5)});
    });
    // The object fills the whole screen, and both screens show it: the
    // window draws its part of the record only.
    const Addr o = blank(0, 0, 0, 640, 480);
    frame();
    const ScrRect whole{0, 0, 639, 479}, window{64, 64, 191, 191};
    EXPECT_EQ(host().presented_, std::vector<ScrRect>{whole});
    EXPECT_EQ(seen.draws, (std::vector<Seen::Draw>{{o, at(S1), whole}, {o, at(S3), window}}));
    EXPECT_EQ(seen.clears, (std::vector<std::pair<std::uint8_t, ScrRect>>{{0, whole}, {5, window}}));
}

// The first of two views in a row is flushed during the walk: its picture
// stays, and neither view is drawn over by the flat screen behind them,
// which is drawn around them.
TEST_F(DisplayPassTest, AViewIsNeverDrawnOverByTheScreensBehindIt) {
    play([](Asm& a) {
        flat_screen(a, S1);
        view_screen(a, S2, 0, 0, 128, 128);
        view_screen(a, S3, 256, 0, 128, 128);
    });
    const Addr o = blank(0, 0, 0, 640, 480);
    frame();
    EXPECT_EQ(seen.frames, (std::vector<std::pair<char, Addr>>{{'b', at(S2)}, {'f', at(S2)}, {'b', at(S3)}, {'f', at(S3)}}));
    const ScrRect views[] = {{0, 0, 127, 127}, {256, 0, 383, 127}};
    std::uint32_t area = 0;
    for (const Seen::Draw& d : seen.draws) {
        EXPECT_EQ(d.obj, o);
        for (const ScrRect& v : views)
            EXPECT_TRUE(d.clip.x1 > v.x2 || d.clip.x2 < v.x1 || d.clip.y1 > v.y2 || d.clip.y2 < v.y1)
                << testing::PrintToString(d.clip);
        area += static_cast<std::uint32_t>((d.clip.x2 - d.clip.x1 + 1) * (d.clip.y2 - d.clip.y1 + 1));
    }
    EXPECT_EQ(area, 640u * 480 - 2 * 128 * 128) << "all around them";
    EXPECT_EQ(seen.clears.size(), seen.draws.size());
}

TEST_F(DisplayPassTest, AViewWithoutItsScratchBlockIsLeftAsItWas) {
    play([](Asm& a) { view_screen(a, S2, 0, 0, 128, 128); });
    // Take nearly all of the arena.
    const Alloc hog = mem_alloc(k(), mem_free_space(k()) - 100000, Handle::T_WORK);
    ASSERT_NE(hog.record, 0u);
    frame();
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_TRUE(pass_presented().empty());
    ASSERT_FALSE(host().errors_.empty());
    EXPECT_EQ(host().errors_.back(), KernelError::ImpossibleMalloc);
    mem_free(k(), hog.record);
    frame();
    EXPECT_EQ(seen.frames.size(), 2u);
}

// --- placing 2-D objects --------------------------------------------------------------

TEST_F(DisplayPassTest, ScreenTypesProjectThePositionAndScaleAndCentreApply) {
    play([](Asm& a) { flat_screen(a, S1); });
    const struct {
        std::uint8_t type;
        std::uint16_t scale;
        ScrRect rect;
        std::int16_t depth;
    } cases[] = {
        // Position (10, 20, 30) from the camera (0, 0, 0), centre (100, 50).
        {0, 0x100, {110, 70, 117, 73}, 30},   {1, 0x100, {110, 20, 117, 23}, 20},
        {2, 0x100, {110, 30, 117, 33}, -30},  {3, 0x100, {110, 0, 117, 3}, 20},
        {4, 0x100, {90, -10, 97, -7}, 30},    {0, 0x200, {120, 90, 127, 93}, 30},
    };
    const Addr sc = at(S1);
    m().set(sc, Screen::centre_x, std::int16_t{100});
    m().set(sc, Screen::centre_y, std::int16_t{50});
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " scale " << c.scale);
        m().set(sc, Screen::type, c.type);
        const Addr o = blank(i++, 10, 20, 8, 4);
        m().set(o, Obj::z, 30 * 64);
        m().set(o, Obj::scale, c.scale);
        scr_object_rect(k(), o, sc);
        EXPECT_EQ((ScrRect{m().get(o, Obj::rect_x1), m().get(o, Obj::rect_y1), m().get(o, Obj::rect_x2),
                           m().get(o, Obj::rect_y2)}),
                  c.rect);
        EXPECT_EQ(m().get(o, Obj::depth), c.depth);
    }
}

TEST_F(DisplayPassTest, TextIsAlignedByItsLayoutByte) {
    play([](Asm& a) { flat_screen(a, S1); });
    // Font 2 has glyphs but none for the text's four characters: each takes
    // the spacing, 8, so the text measures 4 x 8 + 8 = 40 wide, 8 high.
    const Addr font = k().statics.font_table + 2 * Font::kSize;
    m().set(font, Font::glyphs, Addr{0x1234});
    m().set(font, Font::count, 0);
    m().set(font, Font::spacing, 8);
    m().set(font, Font::line_height, 8);
    const Addr text = at(0x8000);
    for (std::uint8_t i = 0; const char c : std::string("TEXT")) m().put8(text + i++, static_cast<std::uint8_t>(c));
    m().put8(text + 4, 0);
    const struct {
        std::uint8_t layout;
        std::int16_t x1;
    } cases[] = {{0, 200}, {0xFF, 160}, {1, 180}};
    int i = 0;
    for (const auto& c : cases) {
        const Addr o = blank(i++, 200, 100, 0, 0);
        m().set(o, Obj::kind, Obj::K_TEXT);
        m().set(o, Obj::font, std::uint8_t{2});
        m().set(o, Obj::item, text - o);
        m().set(o, Obj::text_layout, c.layout);
        scr_object_rect(k(), o, at(S1));
        EXPECT_EQ(m().get(o, Obj::rect_x1), c.x1) << int{c.layout};
        EXPECT_EQ(m().get(o, Obj::rect_x2), c.x1 + 39);
        EXPECT_EQ(m().get(o, Obj::rect_y2), 107);
    }
}

TEST_F(DisplayPassTest, ObjectsAreKeptFarToNearAndOnlyThoseInFrontOfTheCameraAreDrawn) {
    play([](Asm& a) { flat_screen(a, S1); });
    Memory& mm = m();
    const Addr near = blank(0, 0, 0, 8, 8), far = blank(1, 100, 0, 8, 8), behind = blank(2, 200, 0, 8, 8);
    const Addr low = blank(3, 300, 0, 8, 8);
    mm.set(near, Obj::z, 1 * 64);
    mm.set(far, Obj::z, 9 * 64);
    mm.set(behind, Obj::z, -5 * 64);
    mm.set(low, Obj::z, 9 * 64);
    mm.set(far, Obj::priority, std::uint8_t{3});
    for (const Addr o : {near, far, behind, low}) mm.set(o, Obj::group, std::uint16_t{7});  // one record
    frame();
    std::vector<Addr> ring = obj_ring_nodes(k(), at(SC));
    EXPECT_EQ(std::vector<Addr>(ring.begin() + 1, ring.end() - 1), (std::vector<Addr>{far, low, near, behind}));
    EXPECT_EQ(host().presented_, (std::vector<ScrRect>{{0, 0, 319, 7}})) << "every one placed";
    EXPECT_EQ(seen.drawn, (std::vector<Addr>{far, low, near})) << "one with a negative depth is never drawn";
}

}  // namespace
}  // namespace orvane
