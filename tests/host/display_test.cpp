// The display module on a test kernel: its modes and surfaces, the work
// surface it chooses, the copies between the work surface and the primary
// in each logical mode, the flip, the colour depth and the palette, and what
// reaches the window (SDL's dummy video driver, no display needed).
#include "host/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/colour.h"
#include "kernel/input_state.h"
#include "kernel/kernel.h"
#include "tests/support/test_host.h"

namespace orvane::host {
namespace {

// Runs the display against emulated kernel memory and checks both the pixels there and the records
// it publishes to the kernel. The pixel tests fill a source and a destination surface, make one
// copy or flip, and read the destination back. Two inputs steer the work surface: fflip, set
// before the surfaces are made, and the kernel's page_flip byte, read at each logical lock. The
// later tests count window presents and contend for the primary from a second thread. This
// initialiser runs before main, so the dummy driver is chosen before a test opens a window.
const bool kDummyVideo = [] { return setenv("SDL_VIDEODRIVER", "dummy", 1) == 0; }();

// Fill for the destination before a copy; a pixel that still holds it afterwards counts as not
// written.
constexpr std::uint16_t kUntouched = 0xBEEF;

// Bundles a kernel, the captured log lines and the display under test. The window is a borrowed
// pointer: whoever passes one keeps it alive for longer than this object.
struct DisplayKernel {
    explicit DisplayKernel(bool rgb555 = false, platform::VideoWindow* window = nullptr)
        : d(t.k, window, [this](std::string_view l) { log.emplace_back(l); }, rgb555) {}

    // Starts the display as the game does, in mode 1, then sets the logical
    // mode the way the kernel's switch leaves it.
    void start(std::int32_t fflip = 1, std::uint32_t logical_mode = 1) {
        // Must come before DDiniscreen, because fflip decides whether a back buffer separate from
        // the offscreen one is created.
        d.fflip = fflip;
        // A failed ASSERT here returns from start() only; the calling test carries on.
        ASSERT_TRUE(d.DDiniscreen(1));
        // Set after the start, so the surfaces stay 640 x 480 at 16 bits while the copies follow
        // another logical mode's rules. That is how mode 2 doubling can be tested on 16-bit
        // pixels.
        d.ddmode = logical_mode;
    }
    Memory& m() { return t.k.mem; }
    std::uint16_t px(const DdSurface& s, int x, int y) {
        // Pitch is in bytes and a pixel takes two: with a pitch of 1280, pixel (3, 2) lies 2 *
        // 1280 + 3 * 2 = 2566 bytes in. Nothing checks the bounds, and an 8-bit surface would be
        // read wrongly.
        return m().u16(s.pixels + static_cast<Addr>(y) * s.pitch + static_cast<Addr>(x) * 2);
    }
    void put(const DdSurface& s, int x, int y, std::uint16_t v) {
        m().put16(s.pixels + static_cast<Addr>(y) * s.pitch + static_cast<Addr>(x) * 2, v);
    }
    // Every pixel of a 16-bit surface: its own place, or one value.
    void paint(const DdSurface& s) {
        // The value is cut to 16 bits, so it repeats after 65536 pixels: (0, 0) and (256, 102)
        // both get 0. Pixels closer together than that differ, which is enough to catch a copy
        // that is shifted or scaled wrongly.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) put(s, x, y, static_cast<std::uint16_t>(y * 640 + x));
    }
    void flood(const DdSurface& s, std::uint16_t v) {
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) put(s, x, y, v);
    }

    // Declaration order matters: d is built from t's kernel and its log callback writes to log, so
    // both must be constructed before d and destroyed after it.
    test::TestKernel t;
    std::vector<std::string> log;
    Display d;
};

// Matches a whole line exactly, so "bitrgb=1" would not be found in "bitrgb=16".
bool logged(const std::vector<std::string>& log, const std::string& line) {
    for (const std::string& l : log)
        if (l == line) return true;
    return false;
}

TEST(Display, EachModeHasItsSizeDepthAndWorkSurface) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::int32_t fflip;
        std::uint16_t w, h;
        std::uint8_t bits;
        bool separate_back;         // a flip chain's back buffer beside the offscreen one
        bool back_after_flip_byte;  // the kernel's page-flipping byte chooses the back buffer
    } cases[] = {
        {"640 x 480, flipping", 1, 1, 640, 480, 16, true, true},
        {"640 x 480, no flipping: the offscreen back buffer is all", 1, 0, 640, 480, 16, false, false},
        {"320 x 240", 2, 1, 320, 240, 8, true, true},
        {"320 x 200 never draws on the back page", 0, 1, 320, 200, 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayKernel dk;
        Display& d = dk.d;
        d.fflip = c.fflip;
        d.ddmode = c.mode;
        // Called directly instead of through start(), so the surfaces take the mode's own size and
        // depth rather than those of mode 1.
        ASSERT_NE(d.DDinitvideo(c.mode), 0u);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.bits, c.bits);
        EXPECT_EQ(d.videoh, c.h);
        EXPECT_EQ(d.primary().width, c.w);
        // Rows carry no padding: 640 * 2 = 1280 bytes at 16 bits, 320 * 1 = 320 at 8 bits.
        EXPECT_EQ(d.primary().pitch, c.w * (c.bits / 8u));
        ASSERT_NE(d.back(), nullptr);
        ASSERT_NE(d.offscreen(), nullptr);
        // Compares the surface objects themselves: without flipping, back() and offscreen() are
        // one and the same.
        EXPECT_EQ(d.back() != d.offscreen(), c.separate_back);
        EXPECT_NE(d.back(), &d.primary());

        // Before the kernel starts its byte is 0: the offscreen surface.
        dk.t.k.page_flip = 0;
        EXPECT_EQ(d.DDlocklog(), d.offscreen()->pixels);
        d.DDunlocklog();
        EXPECT_EQ(dk.t.k.logical.pitch, d.offscreen()->pitch);
        // The byte is read afresh by the next lock, so the work surface can change without a new
        // mode being set.
        dk.t.k.page_flip = 1;
        const Addr after = d.DDlocklog();
        d.DDunlocklog();
        EXPECT_EQ(after, c.back_after_flip_byte ? d.back()->pixels : d.offscreen()->pixels);
        EXPECT_EQ(d.plogic, after);
        EXPECT_EQ(dk.t.k.physical.pixels, d.primary().pixels);
        EXPECT_EQ(dk.t.k.physical.pitch, d.primary().pitch);
    }
}

TEST(Display, StartsInTheGamesModeWithTheWorkSurfaceBeforeTheKernel) {
    DisplayKernel dk;
    dk.start();
    Display& d = dk.d;
    EXPECT_EQ(d.iflip, 0u);
    EXPECT_EQ(d.plogic, d.offscreen()->pixels) << "the kernel's byte is not set yet";
    // The logical pitch in bytes: 640 pixels of two bytes.
    EXPECT_EQ(d.ploglarg, 1280u);
    EXPECT_TRUE(d.clipper);
    EXPECT_TRUE(logged(dk.log, "bitrgb=16"));
    EXPECT_TRUE(logged(dk.log, "dwColorKey=65535"));
    // The 3-3-2 palette: the top three bits red, three green, two blue.
    const DdPalette p = d.palette();
    EXPECT_EQ(p[0xFF].red, 255);
    EXPECT_EQ(p[0xFF].blue, 255);
    // 0x24 is 001 001 00 in binary: red and green are 1 of 7, and 255 / 7 gives 36, while blue is
    // 0 of 3.
    EXPECT_EQ(p[0x24].red, 36);
    EXPECT_EQ(p[0x24].green, 36);
    EXPECT_EQ(p[0x24].blue, 0);
    EXPECT_EQ(p[0x03].blue, 255);
    EXPECT_EQ(p[0x03].red, 0);
}

TEST(Display, ColourDepthAndKeyFollowThePixelFormat) {
    struct Case {
        bool rgb555;
        std::uint32_t bits, key;
        std::int32_t white, red;
    } cases[] = {{true, 15, 0x7FFF, 0x7FFF, 0x7C00}, {false, 16, 0xFFFF, 0xFFFF, 0xF800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        DisplayKernel dk(c.rgb555);
        dk.start();
        EXPECT_EQ(dk.d.bitrgb, c.bits);
        EXPECT_EQ(dk.d.colour_key, c.key);
        EXPECT_EQ(dk.d.back()->dest_key, static_cast<std::int32_t>(c.key));
        EXPECT_TRUE(logged(dk.log, "bitrgb=" + std::to_string(c.bits)));
        EXPECT_TRUE(logged(dk.log, "dwColorKey=" + std::to_string(c.key)));
        // back() hands out a pointer to const, while DDColorMatch takes a mutable surface.
        DdSurface* back = const_cast<DdSurface*>(dk.d.back());
        EXPECT_EQ(dk.d.DDColorMatch(back, 0xFFFFFF), c.white);
        // The low byte is red, so 0x0000FF fills the top field of the pixel: 31 << 10 = 0x7C00 in
        // 5-5-5, 31 << 11 = 0xF800 in 5-6-5.
        EXPECT_EQ(dk.d.DDColorMatch(back, 0x0000FF), c.red) << "a GDI colour is 0x00BBGGRR";
        EXPECT_EQ(dk.d.DDColorMatch(back, 0), 0);
    }
    DisplayKernel eight;
    ASSERT_NE(eight.d.DDinitvideo(2), 0u);
    EXPECT_EQ(eight.d.colour_key, 255u) << "a palettised display keys index 255";
}

TEST(Display, AMode2CopyIsDoubledOntoThePrimary) {
    DisplayKernel dk;
    dk.start(1, 2);
    Display& d = dk.d;
    dk.paint(*d.work());
    dk.flood(d.primary(), kUntouched);
    // Both corners are inclusive: 320 x 200 work pixels become 640 x 400 on the primary, so rows
    // 400 to 479 must keep their fill.
    d.DDfentotv(0, 0, 319, 199);
    const DdSurface& p = d.primary();
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Halving with truncation undoes the doubling: primary pixels (6, 4), (7, 4), (6, 5)
            // and (7, 5) all expect work pixel (3, 2).
            const std::uint16_t want = x < 640 && y < 400 ? dk.px(*d.work(), x / 2, y / 2) : kUntouched;
            if (dk.px(p, x, y) != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "0,0..640,400 exclusive holds each work pixel four times, the rest is untouched";
}

TEST(Display, ACopyInMode1OrMode0KeepsItsPlace) {
    for (const std::uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        DisplayKernel dk;
        dk.start(1, mode);
        Display& d = dk.d;
        dk.paint(*d.work());
        dk.flood(d.primary(), kUntouched);
        // Three pixels by two, since the corners are inclusive. The checks below take both corners
        // and the neighbours just right, below and left of the rectangle.
        d.DDfentotv(10, 20, 12, 21);
        EXPECT_EQ(dk.px(d.primary(), 10, 20), dk.px(*d.work(), 10, 20));
        EXPECT_EQ(dk.px(d.primary(), 12, 21), dk.px(*d.work(), 12, 21));
        EXPECT_EQ(dk.px(d.primary(), 13, 21), kUntouched);
        EXPECT_EQ(dk.px(d.primary(), 12, 22), kUntouched);
        EXPECT_EQ(dk.px(d.primary(), 9, 20), kUntouched);
    }
}

TEST(Display, CopyingBackReadsThePrimaryAsEachModeShowsIt) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::int32_t fflip;
        // In the doubled cases (3, 2) maps to (6, 4); the unflipped 320 x 200 case adds 40 lines,
        // giving (6, 44).
        int sx, sy;  // the primary pixel that work pixel (3, 2) comes from; -1: none
    } cases[] = {
        {"640 x 480: the same place", 1, 1, 3, 2},
        {"320 x 240: every other pixel", 2, 1, 6, 4},
        {"320 x 200 without flipping: every other pixel, 40 lines down", 0, 0, 6, 44},
        {"320 x 200 with flipping: nothing", 0, 1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayKernel dk;
        dk.start(c.fflip, c.mode);
        Display& d = dk.d;
        dk.paint(d.primary());
        dk.flood(*d.work(), kUntouched);
        // The rectangle is in work coordinates, here two pixels of one row, so (5, 2) and (3, 3)
        // lie just outside it.
        d.DDtvtofen(3, 2, 4, 2);
        EXPECT_EQ(dk.px(*d.work(), 3, 2), c.sx < 0 ? kUntouched : dk.px(d.primary(), c.sx, c.sy));
        EXPECT_EQ(dk.px(*d.work(), 5, 2), kUntouched);
        EXPECT_EQ(dk.px(*d.work(), 3, 3), kUntouched);
    }
}

// The blitter of old refused corners outside a surface; here each
// rectangle is clipped to both surfaces, and an inverted one copies nothing.
TEST(Display, CopiesAreClippedToTheSurfacesAndInvertedOnesDoNothing) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::int16_t x1, y1, x2, y2;
        bool to_primary;
        // Counted after clipping. Doubled, (300, 230) starts at (600, 460), leaving 40 x 20
        // pixels. From -5 to 1 only columns and rows 0 and 1 remain, hence 4. Going back in mode
        // 2, the primary's 640 x 480 ends at work pixel (319, 239), so 315 to 319 by 235 to 239
        // gives 25.
        int copied;  // pixels of the destination that changed
    } cases[] = {
        {"the whole screen and far beyond", 1, -100, -50, 900, 700, true, 640 * 480},
        {"doubled past the primary's edge", 2, 300, 230, 400, 300, true, (640 - 600) * (480 - 460)},
        {"a corner left of and above the screen", 1, -5, -5, 1, 1, true, 4},
        {"inverted across", 1, 10, 10, 5, 20, true, 0},
        {"inverted down", 1, 10, 10, 20, 5, true, 0},
        {"back from the primary, beyond it", 1, 630, 470, 700, 500, false, 10 * 10},
        {"back, doubled, past the edge", 2, 315, 235, 400, 300, false, 5 * 5},
        {"back, inverted", 2, 20, 20, 10, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayKernel dk;
        dk.start(1, c.mode);
        Display& d = dk.d;
        const DdSurface& from = c.to_primary ? *d.work() : d.primary();
        const DdSurface& to = c.to_primary ? d.primary() : *d.work();
        // The source colour must differ from kUntouched, or the copied pixels would not be counted
        // as changed.
        dk.flood(from, 0x1234);
        dk.flood(to, kUntouched);
        if (c.to_primary) d.DDfentotv(c.x1, c.y1, c.x2, c.y2);
        else d.DDtvtofen(c.x1, c.y1, c.x2, c.y2);
        int changed = 0;
        for (int y = 0; y < to.height; ++y)
            for (int x = 0; x < to.width; ++x) changed += dk.px(to, x, y) != kUntouched;
        EXPECT_EQ(changed, c.copied);
    }
}

TEST(Display, EachFlipShowsTheOtherPageAndCountsItsParity) {
    DisplayKernel dk;
    dk.start();
    Display& d = dk.d;
    dk.t.k.page_flip = 1;
    // The addresses are saved because primary() and back() describe whichever page holds that role
    // now, and a flip swaps them.
    const Addr first = d.primary().pixels, second = d.back()->pixels;
    dk.put(*d.back(), 0, 0, 0x0BAC);
    d.DDfliptv();
    EXPECT_EQ(d.iflip, 1u);
    EXPECT_EQ(d.iflip % 2, 1u) << "odd while the back page is shown";
    EXPECT_EQ(d.primary().pixels, second);
    EXPECT_EQ(dk.px(d.primary(), 0, 0), 0x0BAC);
    EXPECT_EQ(dk.t.k.physical.pixels, second) << "the primary's record follows the flip";
    EXPECT_EQ(d.DDlocklog(), first) << "the work surface is the page just hidden";
    d.DDunlocklog();
    d.DDfliptv();
    EXPECT_EQ(d.iflip, 2u);
    EXPECT_EQ(d.primary().pixels, first);
    // Clearing flips four times and leaves the pages where they were.
    d.DDvideo(1);
    // Four is even, so the same page ends up in front, and the parity in iflip must still agree
    // with it.
    EXPECT_EQ(d.iflip, 2u);
    EXPECT_EQ(d.primary().pixels, first);
    EXPECT_EQ(dk.px(d.primary(), 0, 0), 0);
}

TEST(Display, ThePaletteGivesTheDisplayEntriesAndThe16BitTable) {
    PaletteBytes p{};
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<std::uint8_t>(i & 63);
        p[3 * i + 1] = static_cast<std::uint8_t>((i >> 1) & 63);
        p[3 * i + 2] = static_cast<std::uint8_t>(63 - (i & 63));
    }
    // Entry 0 gets a colour other than black, so that forcing it to black on the display can be
    // told from copying it.
    p[0] = 10;
    p[1] = 20;
    p[2] = 30;
    for (const bool rgb555 : {false, true}) {
        SCOPED_TRACE(rgb555);
        DisplayKernel dk(rgb555);
        dk.start();
        dk.d.DDsetpalette(p.data());
        const DdPalette shown = dk.d.palette();
        EXPECT_EQ(shown[0].red, 0) << "entry 0 of the display is forced black";
        EXPECT_EQ(shown[0].blue, 0);
        // Palette bytes run from 0 to 63 and are scaled by 4. Entry 100 is (36, 50, 27), shown as
        // (144, 200, 108).
        EXPECT_EQ(shown[100].red, (100 & 63) * 4);
        EXPECT_EQ(shown[100].green, (50 & 63) * 4);
        EXPECT_EQ(shown[100].blue, (63 - (100 & 63)) * 4);

        HiColourTable t;
        // Built from the caller's bytes, not from the display's palette, so the blackened entry 0
        // does not reach the table.
        hicolour_build(t, p, static_cast<std::uint8_t>(dk.d.bitrgb));
        const std::uint16_t r = 100 & 63, g = 50, b = 63 - (100 & 63);
        // Five-bit fields drop the lowest of the six bits, and green keeps all six in 5-6-5. Entry
        // 100 becomes 18, 50, 13 = 0x964D, or 18, 25, 13 = 0x4B2D in 5-5-5.
        const std::uint16_t want = rgb555 ? static_cast<std::uint16_t>((r >> 1) << 10 | (g >> 1) << 5 | b >> 1)
                                          : static_cast<std::uint16_t>((r >> 1) << 11 | g << 5 | b >> 1);
        EXPECT_EQ(t.colour[100], want);
        EXPECT_EQ(t.colour[0], rgb555 ? (5 << 10 | 10 << 5 | 15) : (5 << 11 | 20 << 5 | 15))
            << "the table keeps entry 0's real colour";
    }
}

// A lock that fails leaves what was published; a mode change withdraws the
// pointers of the surfaces it releases and hands out only the new ones.
TEST(Display, LocksOfReleasedSurfacesFailAndLeaveThePublishedRecords) {
    DisplayKernel dk;
    dk.start();
    Display& d = dk.d;
    Kernel& k = dk.t.k;
    d.DDendall(false);
    // Marker values no real surface has here, so a failed lock that still wrote a record would
    // show up below.
    k.logical.pitch = 4321;
    k.physical.pitch = 1234;
    EXPECT_EQ(d.DDlocklog(), 0u) << "no pointer into a released surface";
    EXPECT_EQ(d.DDlockphy(), 0u);
    EXPECT_EQ(d.DDfliptv(), 0u);
    EXPECT_EQ(d.DDfentotv(0, 0, 10, 10), 0u);
    EXPECT_EQ(k.logical.pitch, 4321u);
    EXPECT_EQ(k.physical.pitch, 1234u);

    const Addr again = d.DDinitvideo(2);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(again, d.work()->pixels);
    // The whole extent, pitch times height, must be mapped, not just the first byte.
    EXPECT_TRUE(k.mem.mapped(again, d.work()->pitch * d.work()->height));
}

TEST(Display, WithoutRoomForItsSurfacesTheStartFails) {
    DisplayKernel dk;
    // Sealed before the start, so the display finds no room when it asks for its surfaces.
    dk.t.k.mem.seal();
    EXPECT_FALSE(dk.d.DDiniscreen(1));
    EXPECT_EQ(dk.d.plogic, 0u);
    EXPECT_EQ(dk.d.DDlocklog(), 0u);
    EXPECT_EQ(dk.d.DDlockphy(), 0u);
}

TEST(Display, AFramesCopiesPresentOnceAsDoesEachFlipAndTheTimersDrawingAtTheNextWait) {
    std::string why;
    const auto window = platform::VideoWindow::open("display test", 640, 480, why);
    ASSERT_NE(window, nullptr) << why;
    DisplayKernel dk(false, window.get());
    dk.start();
    Display& d = dk.d;
    // Starting may already have presented, so the checks below count from here.
    const std::uint64_t started = window->presents();
    for (int i = 0; i < 5; ++i) d.DDfentotv(static_cast<std::int16_t>(16 * i), 0, static_cast<std::int16_t>(16 * i + 9), 9);
    EXPECT_EQ(window->presents(), started) << "the copies wait for the frame's end";
    d.DDshow();
    EXPECT_EQ(window->presents(), started + 1);
    d.DDshow();
    EXPECT_EQ(window->presents(), started + 1) << "nothing copied since";
    d.DDfentotv(0, 0, 9, 9);
    d.DDfliptv();
    EXPECT_EQ(window->presents(), started + 2) << "the flip shows the copy with its page";
    d.DDshow();
    EXPECT_EQ(window->presents(), started + 2);
    d.refresh();
    EXPECT_EQ(window->presents(), started + 2) << "nothing drew on the primary since";
    // Locking and unlocking from another thread is enough to mark the primary as drawn on, even
    // with no pixel written. The join makes sure this is over before refresh() looks.
    std::thread([&] {
        if (d.DDlockphy() != 0) d.DDunlockphy();
    }).join();
    d.refresh();
    EXPECT_EQ(window->presents(), started + 3);
    // The 8-bit modes reach the window through their palette.
    ASSERT_NE(d.DDinitvideo(2), 0u);
    d.DDfentotv(0, 0, 319, 239);
    d.DDshow();
    EXPECT_EQ(window->presents(), started + 4) << window->last_error();
    // A copy not yet shown is shown by the next wait's refresh.
    d.DDfentotv(0, 0, 9, 9);
    d.refresh();
    EXPECT_EQ(window->presents(), started + 5);
}

// The timer thread's pointer redraw holds the primary while it draws; the
// main thread's copies and flips wait for it and never meet it halfway.
TEST(DisplayOnTimer, ThePrimaryIsHeldByOneThreadAtATime) {
    DisplayKernel dk;
    dk.start();
    Display& d = dk.d;
    dk.t.k.page_flip = 1;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread timer([&] {
        while (!done.load()) {
            const Addr p = d.DDlockphy();
            // Zero means the lock was not obtained, so there is nothing to unlock and the loop
            // tries again.
            if (p == 0) continue;
            Memory& m = dk.t.k.mem;
            m.put16(p, 0x1111);
            m.put16(p + 2, 0x1111);
            // Both pixels were just written under the lock, so a difference means someone else
            // wrote between the two writes and this read.
            if (m.u16(p) != m.u16(p + 2)) ++torn;
            d.DDunlockphy();
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Covers exactly the two pixels the timer thread writes, so the two threads collide on the
        // same addresses.
        d.DDfentotv(0, 0, 1, 0);
        d.DDfliptv();
    }
    done = true;
    timer.join();
    EXPECT_EQ(torn.load(), 0);
    // One count per flip; the copies and the other thread's locks add nothing.
    EXPECT_EQ(d.iflip, 200u);
}

// The timer's pointer redraw never waits for the main thread's drawing: a
// tick while the main thread holds the primary (a present) skips its turn,
// and the next tick draws the pointer where the mouse went.
TEST(DisplayOnTimer, APointerRedrawSkipsItsTurnWhileTheMainThreadHoldsThePrimary) {
    DisplayKernel dk;
    dk.start();
    Kernel& k = dk.t.k;
    k.host.display = &dk.d;
    k.pointer_state = 1;  // shown
    dk.t.host.move_mouse(10, 0);
    ASSERT_NE(dk.d.DDlockphy(), 0u);
    // Needs a thread of its own: a deferred task would run on this one, which already holds the
    // primary.
    auto tick = std::async(std::launch::async, [&] { vm_timer_tick(k); });
    const bool came_back = tick.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    // EXPECT rather than ASSERT, because the unlock below must still run. Returning early would
    // leave the primary held while the future's destructor waits for a blocked tick, and the test
    // would hang.
    EXPECT_TRUE(came_back) << "the tick waited for the main thread";
    EXPECT_EQ(k.input->pointer_x.load(), 0u) << "not redrawn while held";
    dk.d.DDunlockphy();
    tick.wait();
    std::async(std::launch::async, [&] { vm_timer_tick(k); }).wait();
    // The position was still 0 during the hold, so the move of 10 shows up only once a tick gets
    // the primary.
    EXPECT_EQ(k.input->pointer_x.load(), 330u);
    EXPECT_FALSE(k.timer_fault.stopped.load());
}

}  // namespace
}  // namespace orvane::host
