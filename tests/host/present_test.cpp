// The screen copies: the pointer stamped into the work screen around a
// present and never left there, the pointer lock taken only while the
// pointer is shown, the host's own copy, the copy back, the flip and the
// background clear; and the timer's pointer redraw meeting the presents.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/present.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/vm.h"
#include "tests/engine/sprite_fixture.h"

namespace orvane {
namespace {

using Rows = std::vector<std::string>;
using test::SpriteKernel;

// The work screen all index 2, the display blank, a 3 x 3 pointer of index
// 9 at (5, 2).
struct PresentKernel : test::SpriteKernel {
    PresentKernel() {
        for (std::int32_t y = 0; y < kH; ++y)
            for (std::int32_t x = 0; x < kW; ++x) m().put16(work + y * kPitch + 2 * x, 2 << 5);
        spr_load_pointer(k(), image(3, 3, std::vector<std::uint8_t>(9, 9)));
        k().pointer_extent_x = k().pointer_extent_y = 31;
        k().input->pointer_x = 5;
        k().input->pointer_y = 2;
        display.on_copy = [this] {
            lock_at_copy = k().input->pointer_lock.load();
            work_at_copy = rows(work);
        };
    }
    void show() { k().pointer_state = 1; }

    std::uint8_t lock_at_copy = 0x11;
    Rows work_at_copy;
};

const Rows kWork(8, std::string(16, '2'));
const Rows kBlank(8, std::string(16, '.'));
const Rows kWorkWithPointer = {"2222222222222222", "2222222222222222", "2222299922222222", "2222299922222222",
                               "2222299922222222", "2222222222222222", "2222222222222222", "2222222222222222"};

TEST(Present, ThePointerIsStampedForTheCopyOnlyAndTheLockTakenOnlyWhileItIsShown) {
    struct Case {
        const char* what;
        bool shown;
        Rect16 rect;
        bool host_copies;
        std::uint8_t lock_at_copy;
        Rows work_at_copy, display_after;
    } cases[] = {
        {"hidden", false, {0, 0, 15, 7}, false, 0xFF, kWork, kWork},
        {"shown over the rectangle", true, {0, 0, 15, 7}, false, 0, kWorkWithPointer, kWorkWithPointer},
        // The rectangle reaches the pointer's first column.
        {"touching the rectangle", true, {0, 0, 5, 7}, false, 0, kWorkWithPointer,
         {"222222..........", "222222..........", "222229..........", "222229..........", "222229..........",
          "222222..........", "222222..........", "222222.........."}},
        // Its 32 x 32 box runs right and down from its position.
        {"left of and below the rectangle", true, {0, 0, 4, 1}, false, 0, kWork,
         {"22222...........", "22222...........", "................", "................", "................",
          "................", "................", "................"}},
        {"copied by the host", true, {0, 0, 15, 7}, true, 0, kWorkWithPointer, kBlank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresentKernel s;
        if (c.shown) s.show();
        s.k().copy_rect = c.rect;
        s.display.answer_copy = c.host_copies;
        blit_present_rect(s.k());
        EXPECT_EQ(s.lock_at_copy, c.lock_at_copy);
        EXPECT_EQ(s.work_at_copy, c.work_at_copy);
        EXPECT_EQ(s.rows(s.display.phys), c.display_after);
        EXPECT_EQ(s.rows(s.work), kWork);  // the pointer never stays in the work screen
        EXPECT_EQ(s.k().input->pointer_lock.load(), 0xFF);
    }
}

TEST(Present, TheCopyBackBringsTheDisplayIntoTheWorkScreenOnly) {
    PresentKernel s;
    s.show();
    s.clear(s.work);
    s.m().put16(s.display.phys + 2 * 6, 4 << 5);
    s.m().put16(s.display.phys + SpriteKernel::kPitch + 2 * 9, 5 << 5);
    s.k().copy_rect = {0, 0, 7, 7};
    blit_copy_rect(s.k());
    const Rows got = s.rows(s.work);
    EXPECT_EQ(got[0], "......4.........");
    EXPECT_EQ(got[1], "................");  // column 9 lies outside
    EXPECT_EQ(s.k().input->pointer_lock.load(), 0xFF);
}

TEST(Present, TheFlipTakesTheNewBackPageAndOnlyTheEightBitScreenClears) {
    struct FlipDisplay : test::FakeDisplay {
        Addr next = 0;
        Addr fliptv() override { return next; }
    };
    PresentKernel s;
    FlipDisplay flip;
    flip.next = s.alloc(16);
    s.k().host.display = &flip;
    blit_flip(s.k());
    const Addr page = flip.next;
    EXPECT_EQ(s.k().logical.pixels, page);
    flip.next = 0;
    blit_flip(s.k());
    EXPECT_EQ(s.k().logical.pixels, page);  // an answer of 0 keeps the page

    // The page the flip shows carries the pointer; the new back page gets
    // what lay under it, and never the pointer.
    struct PointerFlip : test::FakeDisplay {
        std::function<void()> at_flip;
        Addr next = 0;
        Addr fliptv() override {
            at_flip();
            return next;
        }
    };
    PresentKernel p;
    p.show();
    PointerFlip pf;
    Rows shown;
    pf.at_flip = [&] { shown = p.rows(p.work); };
    const Addr old_page = p.work;
    pf.next = p.m().map(SpriteKernel::kPitch * SpriteKernel::kH, "second page");
    p.k().host.display = &pf;
    blit_flip(p.k());
    EXPECT_EQ(shown, kWorkWithPointer);
    EXPECT_EQ(p.rows(old_page), kWorkWithPointer) << "the shown page keeps it until the timer moves it";
    p.work = pf.next;
    EXPECT_EQ(p.rows(p.work)[2], std::string("0000022200000000"));
    EXPECT_EQ(p.k().input->pointer_lock.load(), 0xFF);

    PresentKernel t;
    t.k().copy_rect = {2, 1, 5, 2};
    spr_clear_background_as<std::uint16_t>(t.k(), 7);
    EXPECT_EQ(t.rows(t.work), kWork);
    spr_clear_background_as<std::uint8_t>(t.k(), 7);
    // Read as bytes, the 16-bit pixels of index 2 are 0x40 and 0x00.
    EXPECT_EQ(t.m().u8(t.work + SpriteKernel::kPitch + 1), 0x00);
    for (std::uint32_t x = 2; x <= 5; ++x) EXPECT_EQ(t.m().u8(t.work + SpriteKernel::kPitch + x), 7);
    EXPECT_EQ(t.m().u8(t.work + SpriteKernel::kPitch + 6), 0x40);
    EXPECT_EQ(t.m().u8(t.work + 2), 0x40);
}

// A mouse that moves on every read, inside the display.
struct MovingMouse : test::TestHost {
    std::atomic<int> reads{0};
    void io_mouse(Kernel&, MouseState& m) override {
        const int n = reads.fetch_add(1);
        m.x = static_cast<std::int16_t>(n % 9);
        m.y = static_cast<std::int16_t>(n / 9 % 5);
    }
};

// The timer thread moves the pointer on the display while the main thread
// presents rectangles with it stamped in: the work screen never keeps it,
// and the display ends as the work screen with the pointer where it is.
TEST(PointerOnTimer, RedrawsMeetThePresentsOnlyThroughTheLock) {
    PresentKernel s;
    s.t.host.spins_per_tick_ = 0;  // only the timer thread ticks
    MovingMouse mouse;
    s.k().host.input = &mouse;
    s.k().copy_rect = {0, 0, 15, 7};
    s.display.on_copy = nullptr;
    blit_present_rect(s.k());
    s.show();
    std::atomic<bool> done{false};
    std::thread timer([&] {
        // A tick whose lock is taken skips its redraw: the timer goes on
        // until it has read the mouse often enough.
        for (int i = 0; i < 10'000'000 && mouse.reads.load() < 200; ++i) vm_timer_tick(s.k());
        done = true;
    });
    for (int frames = 0; !done || frames < 3; ++frames) {
        s.k().copy_rect = frames % 2 ? Rect16{0, 0, 7, 7} : Rect16{8, 0, 15, 7};
        blit_present_rect(s.k());
        std::this_thread::yield();
    }
    timer.join();
    EXPECT_FALSE(s.k().timer_fault.stopped.load());
    EXPECT_EQ(mouse.reads.load(), 200);
    EXPECT_EQ(s.rows(s.work), kWork);
    Rows want = kWork;
    const int px = s.k().input->pointer_x, py = s.k().input->pointer_y;
    for (int y = py; y < py + 3 && y < 8; ++y)
        for (int x = px; x < px + 3; ++x) want[y][x] = '9';
    EXPECT_EQ(s.rows(s.display.phys), want);
}

}  // namespace
}  // namespace orvane
