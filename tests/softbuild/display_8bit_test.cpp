// The software build's display on a test kernel: its 8-bit modes and
// surfaces, the alerts of a display out of surfaces, the palette recorded
// on any thread and applied on the main one, the copies and flips, and the
// panorama sky blitted from its two surfaces (SDL's dummy video driver, no
// display needed).
#include "softbuild/display_8bit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/image_item.h"
#include "kernel/kernel.h"
#include "tests/support/test_host.h"

namespace orvane::host {
namespace {

const bool kDummyVideo = [] {
    setenv("ORVANE_ALERT", "ok", 1);
    return setenv("SDL_VIDEODRIVER", "dummy", 1) == 0;
}();

std::unique_ptr<platform::VideoWindow> open_window() {
    std::string why;
    auto w = platform::VideoWindow::open("display_8bit_test", 640, 480, why);
    EXPECT_NE(w, nullptr) << why;
    return w;
}

struct Display8 {
    explicit Display8(bool window = false)
        : win(window ? open_window() : nullptr), d(t.k, win.get(), [this](std::string_view l) { log.emplace_back(l); }) {}

    // The display started in `mode`, the kernel flipping when `flip` (as the
    // host's choice says unless told).
    void start(std::uint32_t mode, std::int32_t fflip = 1, int flip = -1) {
        d.fflip = fflip;
        t.k.page_flip = flip < 0 ? fflip != 0 : flip != 0;
        ASSERT_TRUE(d.DDiniscreen_8bit(mode));
    }
    Memory& m() { return t.k.mem; }
    std::uint8_t px(const DdSurface& s, int x, int y) { return m().u8(s.pixels + static_cast<Addr>(y) * s.pitch + x); }
    void put(const DdSurface& s, int x, int y, std::uint8_t v) {
        m().put8(s.pixels + static_cast<Addr>(y) * s.pitch + x, v);
    }
    void flood(const DdSurface& s, std::uint8_t v) {
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) put(s, x, y, v);
    }

    test::TestKernel t;
    std::vector<std::string> log;
    std::unique_ptr<platform::VideoWindow> win;
    Display8bit d;
};

// A palette of 6-bit components whose every entry is `v` (entry i: v, i / 4, 0).
std::vector<std::uint8_t> palette_of(std::uint8_t v) {
    std::vector<std::uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = v;
        p[3 * i + 1] = static_cast<std::uint8_t>(i / 4);
        p[3 * i + 2] = 0;
    }
    return p;
}

TEST(Display8bit, EachModeHasItsSurfaces) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::int32_t fflip;
        std::uint16_t w, h;
        bool chain;        // a flip chain (with the sky's surfaces)
        bool chain_of_3;   // two back buffers
        bool work_is_back;
    } cases[] = {
        {"320 x 200: a chain of two, the work surface off screen", 0, 1, 320, 200, true, false, false},
        {"320 x 200 without flipping: the same", 0, 0, 320, 200, true, false, false},
        {"640 x 480 flipping", 1, 1, 640, 480, true, false, true},
        {"640 x 480 not flipping: primary, back buffer and system buffer", 1, 0, 640, 480, false, false, false},
        {"320 x 240 flipping: a chain of three", 2, 1, 320, 240, true, true, true},
        {"320 x 240 not flipping", 2, 0, 320, 240, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Display8 x;
        x.start(c.mode, c.fflip);
        const Display8bit& d = x.d;
        for (const DdSurface* s : {&d.primary(), d.back(), d.offscreen()}) {
            ASSERT_NE(s, nullptr);
            EXPECT_TRUE(s->live);
            EXPECT_EQ(s->bits, 8);
            EXPECT_EQ(s->width, c.w);
            EXPECT_EQ(s->height, c.h);
            EXPECT_EQ(s->pitch, c.w);
        }
        EXPECT_NE(d.back(), d.offscreen());
        EXPECT_EQ(d.chain2().live, c.chain_of_3);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(d.sky(i).live, c.chain);
            if (c.chain) {
                EXPECT_EQ(d.sky(i).width * d.sky(i).height, c.w * c.h);
            }
        }
        EXPECT_EQ(d.work() == d.back(), c.work_is_back);
        EXPECT_EQ(d.ddmode, c.mode);
        EXPECT_EQ(d.colour_key, 255u);
        EXPECT_EQ(d.back()->dest_key, 255);
        EXPECT_EQ(d.ploglarg, c.w);
    }
    // No video-memory lines: one display driver, no texture memory.
    Display8 x;
    x.start(1);
    EXPECT_EQ(x.log, (std::vector<std::string>{"bitrgb=16", "dwColorKey=0"}));
}

TEST(Display8bit, ADisplayOutOfSurfacesSaysWhichItCouldNotMake) {
    struct Case {
        std::uint32_t mode;
        std::int32_t fflip;
        std::int32_t left;
        const char* alert;
        bool started;
    } cases[] = {
        {1, 0, 0, "Createsurface failed", false},
        {1, 0, 1, "Cant create the backbuffer", false},
        {1, 0, 2, "Cant create the sysbuffer", false},
        {1, 1, 1, "CreateSurface FAILED! %08lx", false},
        {2, 1, 2, "CreateSurface FAILED! %08lx", false},
        {1, 1, 2, "CreateSurface FAILED", false},
        // Without the sky's surfaces the display still runs.
        {1, 1, 3, "CreateSurface FAILED", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alert) + " with " + std::to_string(c.left));
        Display8 x;
        x.d.fflip = c.fflip;
        x.d.surfaces_left = c.left;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(x.d.DDiniscreen_8bit(c.mode), c.started);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ORVANE MESSAGE: ") + c.alert + "\n"), std::string::npos) << err;
    }
}

// The palette service only records; the display's palette changes when it
// is applied, on the main thread, and only the last palette recorded shows.
TEST(Display8bit, APaletteShowsAtItsApplicationAndTheLastOneWins) {
    Display8 x(true);
    x.start(1);
    const DdPalette before = x.d.palette();
    EXPECT_EQ(x.d.DDsetpalette_8bit(palette_of(10).data()), 256);
    EXPECT_EQ(x.d.palette()[0].red, before[0].red) << "nothing shown yet";
    EXPECT_EQ(x.d.DDsetpalette_8bit(palette_of(20).data()), 256);
    // A present in between (the pointer's) shows the palette last applied.
    x.d.Display::refresh();
    EXPECT_EQ(x.d.palette()[0].red, before[0].red);
    const std::uint64_t presents = x.d.presents();
    x.d.DDfliptv_8bit();
    EXPECT_EQ(x.d.presents(), presents + 1) << "one present for the flip and its palette";
    // Entry 0 too, each 6-bit component times four.
    EXPECT_EQ(x.d.palette()[0].red, 80);
    EXPECT_EQ(x.d.palette()[255].green, 63 * 4);
    EXPECT_FALSE(x.d.pending());
    // Nothing waits: a flip changes nothing.
    x.d.DDfliptv_8bit();
    EXPECT_EQ(x.d.palette()[0].red, 80);
}

// A hardware palette recolours the screen at once: a palette applied on a
// still picture, at a wait step or a message step, is presented then.
TEST(Display8bit, APaletteOnAStillPictureIsPresentedWhenApplied) {
    Display8 x(true);
    x.start(1);
    std::uint64_t presents = x.d.presents();
    x.d.refresh();
    EXPECT_EQ(x.d.presents(), presents) << "nothing new: nothing presented";
    x.d.DDsetpalette_8bit(palette_of(30).data());
    x.d.refresh();
    EXPECT_EQ(x.d.presents(), presents + 1);
    EXPECT_EQ(x.d.palette()[7].red, 120);
    x.d.DDsetpalette_8bit(palette_of(31).data());
    x.d.WMessage_8bit();
    EXPECT_EQ(x.d.presents(), presents + 2);
    EXPECT_EQ(x.d.palette()[7].red, 124);
    // Another thread's palette waits for the main thread.
    std::thread([&] { x.d.DDsetpalette_8bit(palette_of(5).data()); }).join();
    std::thread([&] { EXPECT_FALSE(x.d.DDapplypalette()); }).join();
    EXPECT_TRUE(x.d.pending());
    EXPECT_TRUE(x.d.DDapplypalette());
    EXPECT_EQ(x.d.palette()[7].red, 20);
}

// The timer's fade sets palettes while the main thread applies them: the
// last one set is never lost (the fade never stops a step short), and every
// palette applied is one that was set whole.
TEST(Palette8bitOnTimer, TheLastPaletteSetIsTheOneShown) {
    Display8 x(true);
    x.start(1);
    std::atomic<bool> done{false};
    std::thread timer([&] {
        for (int step = 1; step <= 63; ++step) {
            x.d.DDsetpalette_8bit(palette_of(static_cast<std::uint8_t>(step)).data());
            std::this_thread::yield();
        }
        done = true;
    });
    bool applied = false;
    while (!done) {
        applied = x.d.DDapplypalette() || applied;
        const DdPalette p = x.d.palette();
        for (int i = 1; applied && i < 256; ++i) ASSERT_EQ(p[i].red, p[0].red) << "a palette applied half written";
        x.d.refresh();
    }
    timer.join();
    x.d.DDfliptv_8bit();
    EXPECT_EQ(x.d.palette()[0].red, 63 * 4);
}

TEST(Display8bit, CopiesAndLocksUseTheDisplaysOwnSize) {
    // 320 x 240: the copy lands where it was, not doubled.
    Display8 x;
    x.start(2, 0);
    x.flood(*x.d.work(), 7);
    x.flood(x.d.primary(), 0);
    x.d.DDfentotv_8bit(10, 20, 19, 29);
    EXPECT_EQ(x.px(x.d.primary(), 10, 20), 7);
    EXPECT_EQ(x.px(x.d.primary(), 19, 29), 7);
    EXPECT_EQ(x.px(x.d.primary(), 20, 30), 0);
    EXPECT_EQ(x.px(x.d.primary(), 38, 58), 0);
    // And back.
    x.put(x.d.primary(), 300, 230, 9);
    x.d.tvtofen(300, 230, 300, 230);
    EXPECT_EQ(x.px(*x.d.work(), 300, 230), 9);

    // 320 x 200: the physical screen starts at its first line, and a flip
    // copies the whole work screen.
    Display8 z;
    z.start(0);
    EXPECT_EQ(z.d.lockphy(), z.d.primary().pixels);
    z.d.unlockphy();
    z.flood(*z.d.work(), 3);
    z.flood(z.d.primary(), 0);
    z.d.fliptv();
    EXPECT_EQ(z.px(z.d.primary(), 0, 0), 3);
    EXPECT_EQ(z.px(z.d.primary(), 319, 199), 3);
    EXPECT_EQ(z.d.iflip, 0u) << "no page flipped";
}

TEST(Display8bit, AChainOfThreeShowsEachBackBufferInTurn) {
    Display8 x;
    x.start(2);
    const DdSurface* back = x.d.back();
    x.flood(*back, 1);
    x.d.fliptv();
    EXPECT_EQ(x.px(x.d.primary(), 5, 5), 1);
    x.flood(*back, 2);
    x.d.fliptv();
    EXPECT_EQ(x.px(x.d.primary(), 5, 5), 2);
    x.flood(*back, 3);
    x.d.fliptv();
    EXPECT_EQ(x.px(x.d.primary(), 5, 5), 3);
    EXPECT_EQ(x.px(*back, 5, 5), 1) << "the page drawn three flips ago comes back";
    EXPECT_EQ(x.d.iflip, 3u);
}

// A panorama item in the kernel's space: `w` x `h` texels, column c of row r
// holding c % 200 + 1 (row 0 holds 201, the last row 202); `short_by` bytes
// of it missing from the space.
Addr panorama(Memory& m, std::uint16_t w, std::uint16_t h, std::uint32_t short_by = 0) {
    namespace ii = ImageItem;
    const std::uint32_t bytes = ii::kPixels + std::uint32_t{w} * h - short_by;
    const Addr a = m.map(bytes, "panorama");
    m.set(a, ii::kind, ii::KIND_8BIT);
    m.set(a, ii::width, w);
    m.set(a, ii::height, h);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            const Addr at = a + ii::kPixels + r * w + c;
            if (at >= a + bytes) return a;
            m.put8(at, static_cast<std::uint8_t>(r == 0 ? 201 : r == h - 1u ? 202 : c % 200 + 1));
        }
    return a;
}

TEST(Sky8bit, AWidePanoramaIsBlittedFromBothSurfaces) {
    Display8 x;
    x.start(1);
    const Addr image = panorama(x.m(), 1000, 100);
    EXPECT_EQ(x.d.skyload_8bit(0, image), 1);
    EXPECT_EQ(x.d.sky(0).width, 640);
    EXPECT_EQ(x.d.sky(1).width, 360);
    EXPECT_EQ(x.d.sky(0).height, 100);
    EXPECT_EQ(x.d.top_colour(), 201);
    EXPECT_EQ(x.d.bottom_colour(), 202);
    const DdSurface& back = *x.d.back();
    x.flood(back, 0);
    // Start column 600, 100 columns to the panorama's edge... of the first
    // part: 600..639 from surface 1, then surface 2's 0..59 at x1 + 40.
    // The view starts 20 rows above the panorama's top.
    EXPECT_EQ(x.d.skyparam_8bit(100, 600, 30, 10, 10, 209, 200), 1);
    EXPECT_EQ(x.px(back, 10, 50), 600 % 200 + 1);
    EXPECT_EQ(x.px(back, 49, 50), 639 % 200 + 1);
    EXPECT_EQ(x.px(back, 50, 50), 640 % 200 + 1);
    EXPECT_EQ(x.px(back, 109, 50), 699 % 200 + 1);
    // The rest of the window from the panorama's first column.
    EXPECT_EQ(x.px(back, 110, 50), 1);
    EXPECT_EQ(x.px(back, 209, 50), 100);
    EXPECT_EQ(x.px(back, 210, 50), 0) << "nothing past the window";
    // Rows 10..29 above it in its top colour; its rows from 30 on; below
    // its last row (129) the bottom colour down to the window's end.
    EXPECT_EQ(x.px(back, 10, 10), 201);
    EXPECT_EQ(x.px(back, 209, 29), 201);
    EXPECT_EQ(x.px(back, 10, 30), 201) << "the panorama's own first row";
    EXPECT_EQ(x.px(back, 10, 9), 0);
    EXPECT_EQ(x.px(back, 100, 130), 202);
    EXPECT_EQ(x.px(back, 100, 200), 202);
    EXPECT_EQ(x.px(back, 100, 201), 0);
    // Mode flag 0x400: no bottom band.
    x.flood(back, 0);
    x.d.skyload_8bit(0x400, image);
    x.d.skyparam_8bit(100, 600, 30, 10, 10, 209, 200);
    EXPECT_EQ(x.px(back, 100, 130), 0);
    // A view that starts inside the panorama reads from its row there.
    x.flood(back, 0);
    x.d.skyparam_8bit(100, 0, -50, 0, 0, 99, 10);
    EXPECT_EQ(x.px(back, 5, 0), 6);
}

TEST(Sky8bit, NoSkyIsBlittedWithoutPageFlippingOrIn320x200) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::int32_t fflip;
        bool flip;
    } cases[] = {{"renderer 0", 1, 0, false}, {"a script's flipping off", 1, 1, false}, {"320 x 200", 0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Display8 x;
        x.start(c.mode, c.fflip, c.flip);
        const bool had = x.d.sky(0).live;
        x.d.skyload_8bit(0, panorama(x.m(), 1000, 100));
        EXPECT_EQ(x.d.sky(0).live, had) << "the surfaces stay as they were";
        EXPECT_EQ(x.d.sky(0).width == 640 && x.d.sky(0).height == 100, false);
        EXPECT_EQ(x.d.skyparam_8bit(100, 600, 30, 10, 10, 209, 200), 0);
        EXPECT_FALSE(x.d.skyparam({100, 600, 30, 10, 10, 209, 200, 0}));
    }
}

TEST(Sky8bit, APanoramaThatDoesNotFitLeavesItsSurfaceMissing) {
    struct Case {
        const char* what;
        std::uint16_t w, h;
        std::uint32_t short_by;
        bool first, second, alert;
    } cases[] = {
        {"its last row outside the kernel's space", 700, 100, 1, false, false, true},
        {"no rows", 700, 0, 0, false, false, true},
        {"a first part larger than any surface", 640, 1000, 0, false, false, true},
        {"a second part larger than any surface", 1400, 900, 0, true, false, true},
        {"both fit", 1280, 900, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Display8 x;
        x.start(1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(x.d.skyload_8bit(0, panorama(x.m(), c.w, c.h, c.short_by)), 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("ORVANE MESSAGE: CreateSurface FAILED\n") != std::string::npos, c.alert) << err;
        EXPECT_EQ(x.d.sky(0).live, c.first);
        EXPECT_EQ(x.d.sky(1).live, c.second);
        const DdSurface& back = *x.d.back();
        x.flood(back, 0);
        EXPECT_EQ(x.d.skyparam_8bit(100, 600, 0, 0, 0, 639, 479), c.first ? 1 : 0);
        if (c.first && !c.second) {
            EXPECT_EQ(x.px(back, 39, 50), 639 % 200 + 1);
            EXPECT_EQ(x.px(back, 40, 50), 0) << "surface 2 skipped";
        }
    }
    // A panorama no taller than the screen reaches no row past it.
    Display8 x;
    x.start(1);
    x.d.skyload_8bit(0, panorama(x.m(), 1280, 100));
    EXPECT_EQ(x.d.skyparam_8bit(640, 0, 450, 0, 0, 639, 479), 1);
    EXPECT_EQ(x.px(*x.d.back(), 0, 479), 1);
}

}  // namespace
}  // namespace orvane::host
