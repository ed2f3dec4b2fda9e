// The kernel's input and timer services: the KeyQueue, the keyboard, mouse
// and joystick bridges on the scripted test host, the key wait, the pointer
// and its lock, the timer tick and the system query.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"
#include "tests/support/game.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using namespace test;

std::vector<std::int32_t> drain(Kernel& k) {
    std::vector<std::int32_t> out;
    for (std::int32_t w; (w = key_queue_get(k)) != 0;) out.push_back(w);
    return out;
}

// --- the KeyQueue ---

TEST(KeyQueue, PressAndReleaseComeOutInOrderThenZero) {
    TestKernel t;
    key_post_event(t.k, 0x41, 0);
    key_post_event(t.k, 0x41, -1);
    key_post_event(t.k, 0xFF, 0);
    key_post_event(t.k, 0xFF, -1);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{65, -65, 255, -255}));
    EXPECT_EQ(key_queue_get(t.k), 0);
}

TEST(KeyQueue, AFullRingLosesItsOldestWord) {
    struct Case {
        int posts;
        int first;  // first code read back
    } cases[] = {{62, 1}, {63, 1}, {64, 2}, {65, 3}, {200, 138}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posts);
        TestKernel t;
        for (int i = 1; i <= c.posts; ++i) key_post_event(t.k, static_cast<std::uint8_t>(i), 0);
        const std::vector<std::int32_t> got = drain(t.k);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(std::min(c.posts, 63)));
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.first + static_cast<int>(i));
    }
}

TEST(KeyQueue, CodeE6IsNeverStored) {
    TestKernel t;
    key_post_event(t.k, 0xE5, 0);
    key_post_event(t.k, 0xE6, 0);
    key_post_event(t.k, 0xE6, -1);
    key_post_event(t.k, 0xE7, -1);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{0xE5, -0xE7}));
}

TEST(KeyQueue, ReadsAcrossTheRingsEndKeepTheOrder) {
    TestKernel t;
    std::vector<std::int32_t> got;
    for (int i = 0; i < 300; ++i) {
        key_post_event(t.k, static_cast<std::uint8_t>(i % 200 + 1), i & 1 ? -1 : 0);
        if (i % 3 == 2)
            for (std::int32_t w : drain(t.k)) got.push_back(w);
    }
    for (std::int32_t w : drain(t.k)) got.push_back(w);
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i], (i & 1 ? -1 : 1) * (i % 200 + 1));
}

// The main thread's side: takes n words off the queue as they come,
// publishing how many it has so that the writers never fill the ring.
std::vector<std::int32_t> take_as_they_come(Kernel& k, int n, std::atomic<int>& taken) {
    std::vector<std::int32_t> got;
    while (static_cast<int>(got.size()) < n) {
        const std::int32_t w = key_queue_get(k);
        if (w == 0) {
            std::this_thread::yield();
            continue;
        }
        got.push_back(w);
        taken.store(static_cast<int>(got.size()));
    }
    return got;
}

TEST(KeyQueue, ATimerThreadPutsWhileTheMainThreadReads) {
    // The putting thread never lets the ring run full, so every word must
    // arrive, once and in order, whatever the interleaving.
    TestKernel t;
    constexpr int kWords = 20000;
    std::atomic<int> taken{0};
    std::thread timer([&] {
        for (int i = 0; i < kWords; ++i) {
            while (i - taken.load() >= 60) std::this_thread::yield();
            key_post_event(t.k, static_cast<std::uint8_t>(i % 200 + 1), i & 1 ? -1 : 0);
        }
    });
    const std::vector<std::int32_t> got = take_as_they_come(t.k, kWords, taken);
    timer.join();
    EXPECT_EQ(key_queue_get(t.k), 0);
    for (int i = 0; i < kWords; ++i) ASSERT_EQ(got[i], (i & 1 ? -1 : 1) * (i % 200 + 1)) << i;
}

TEST(KeyQueue, TwoPostingThreadsLoseAndRepeatNothing) {
    // The timer thread posts mouse buttons while the main thread posts keys:
    // with a reader keeping the ring from filling, every word of each writer
    // arrives once, in that writer's order.
    TestKernel t;
    constexpr int kEach = 20000;
    std::atomic<int> posted{0}, taken{0};
    const auto writer = [&](std::uint8_t base) {
        for (int i = 0; i < kEach; ++i) {
            while (posted.load() - taken.load() >= 50) std::this_thread::yield();
            ++posted;
            key_post_event(t.k, static_cast<std::uint8_t>(base + i % 50), 0);
        }
    };
    std::thread a(writer, 1), b(writer, 100);
    const std::vector<std::int32_t> got = take_as_they_come(t.k, 2 * kEach, taken);
    a.join();
    b.join();
    EXPECT_EQ(key_queue_get(t.k), 0);
    int na = 0, nb = 0;
    for (const std::int32_t w : got) {
        if (w < 100) ASSERT_EQ(w, 1 + na++ % 50);
        else ASSERT_EQ(w, 100 + nb++ % 50);
    }
    EXPECT_EQ(na, kEach);
    EXPECT_EQ(nb, kEach);
}

TEST(TimerTick, RunsOnItsOwnThreadWhileTheMainThreadResetsAndDrains) {
    // The timer's thread ticks while the main thread sets the frame-tick
    // counter back and drains the queue, as the frame loop does: no tick of
    // the clock is lost and no data race is reported (the tsan preset).
    TestKernel t;
    t.start();
    t.k.mem.seal();
    const std::int32_t clock0 = t.k.tick_clock.load();
    constexpr int kTicks = 20000;
    std::atomic<bool> done{false};
    std::thread timer([&] {
        for (int i = 0; i < kTicks; ++i) {
            vm_timer_tick(t.k);
            if (i % 100 == 0) key_post_event(t.k, 0x30, 0);
        }
        done = true;
    });
    while (!done.load()) {
        t.k.frame_ticks.store(0);
        key_queue_get(t.k);
    }
    timer.join();
    EXPECT_EQ(t.k.tick_clock.load(), clock0 + kTicks);
    EXPECT_LE(t.k.frame_ticks.load(), 255);
}

TEST(KeyQueue, KernelStartEmptiesIt) {
    TestKernel t;
    key_post_event(t.k, 'a', 0);
    t.start();
    EXPECT_EQ(key_queue_get(t.k), 0);
}

// --- keyboard bridges ---

TEST(Keyboard, LastKeyIgnoresModifiersAndClearsOnItsOwnRelease) {
    TestKernel t;
    TestHost& h = t.host;
    h.key_down('a');
    EXPECT_EQ(key_last_key(t.k), 'a');
    h.key_down(224);  // left shift
    EXPECT_EQ(key_last_key(t.k), 'a');
    h.key_down('b');
    h.key_up('b');
    EXPECT_EQ(key_last_key(t.k), 'b');
    EXPECT_EQ(key_last_key(t.k), 0);  // although 'a' is still held
    EXPECT_EQ(key_is_down(t.k, 'A'), 1);
    EXPECT_EQ(key_is_down(t.k, 'b'), 0);
    EXPECT_EQ(key_is_down(t.k, 0), 0);
    h.key_down(221);  // right Windows key: above the low byte
    EXPECT_EQ(key_modifiers(t.k), SHIFT_LEFT);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{'a', 224, 'b', -'b', 221}));
}

TEST(Keyboard, KeysTypedWithTheDebugModifierSetTheDebugKeyOnly) {
    TestKernel t;
    TestHost& h = t.host;
    h.debug_down();
    h.type('e');
    h.debug_up();
    key_last_key(t.k);
    EXPECT_EQ(t.k.debug_key, 0);
    key_last_key(t.k);
    EXPECT_EQ(t.k.debug_key, 'e');
    key_last_key(t.k);
    EXPECT_EQ(t.k.debug_key, 0);  // its release
    h.key_down('s');
    key_last_key(t.k);
    EXPECT_EQ(key_last_key(t.k), 's');  // the modifier is up again
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{'s'}));
}

TEST(Keyboard, LayoutTranslation) {
    struct Case {
        std::uint8_t layout, in, out;
    } cases[] = {
        {0, 'a', 'a'},   {0, ';', ';'},   {1, 'a', 'q'},   {1, 'Q', 'A'},   {1, 'w', 'z'}, {1, 'Z', 'W'},
        {1, 'M', ';'},   {1, 'm', ';'},   {1, ';', 'm'},   {1, 'b', 'b'},   {1, 0, 0},     {1, 0x82, 0x82},
        {2, 'y', 'z'},   {2, 'Z', 'Y'},   {2, 'a', 'a'},   {2, 'm', 'm'},   {7, 'a', 'a'}, {1, 0xFF, 0xFF},
    };
    TestKernel t;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.layout) << " " << int(c.in));
        t.k.input->layout = c.layout;
        EXPECT_EQ(key_layout_char(t.k, c.in), c.out);
    }
}

// --- the key wait ---

TEST(KeyWait, ReturnsAKeyOnlyAfterItWasReleased) {
    TestKernel t;
    TestHost& h = t.host;
    h.key_down('x');
    h.key_down(224);
    h.key_up(224);
    h.key_up('x');
    h.type('y');
    t.k.debug->frame_meter_warmup = 0;
    EXPECT_EQ(key_wait(t.k), 'x');
    EXPECT_FALSE(h.held_['x']);
    EXPECT_EQ(h.keys_.size(), 2u);  // 'y' waits for the next one
    EXPECT_EQ(t.k.debug->frame_meter_warmup, 8);
    EXPECT_EQ(key_wait(t.k), 'y');
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{'x', 224, -224, -'x', 'y', -'y'}));
}

TEST(KeyWait, HeldModifiersAloneDoNotEndIt) {
    TestKernel t;
    t.host.key_down(226);  // left ctrl
    t.host.type('q');
    EXPECT_EQ(key_wait(t.k), 'q');
}

TEST(KeyWait, NothingScriptedIsAnsweredEnterByTheTestHost) {
    TestKernel t;
    EXPECT_EQ(key_wait(t.k), KEY_ENTER);
    t.host.auto_answer_limit_ = t.host.auto_answers_;
    EXPECT_THROW(key_wait(t.k), std::runtime_error);
}

// --- joysticks ---

TEST(Joystick, ChangesArePostedFromBit7DownToBit0) {
    TestKernel t;
    t.start();
    TestHost& h = t.host;
    h.plug_joystick(0);
    h.plug_joystick(1);
    drain(t.k);
    h.joy_[0] = 0x81;
    h.joy_[1] = JOY_LEFT;
    key_poll_joysticks(t.k);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{0xF7, 0xF0, 0xFA}));
    h.joy_[0] = 0x03;
    h.joy_[1] = 0;
    key_poll_joysticks(t.k);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{-0xF7, 0xF1, -0xFA}));
    key_poll_joysticks(t.k);
    EXPECT_EQ(key_queue_get(t.k), 0);  // nothing changed
}

TEST(Joystick, StateIsPolledAgainOnlyWhenMoreThanTwoTicksOld) {
    TestKernel t;
    t.start();
    TestHost& h = t.host;
    // An absent stick answers 0 without a read.
    h.joy_[0] = JOY_UP;
    EXPECT_EQ(key_joystick_state(t.k, 0), 0);
    EXPECT_EQ(h.joy_reads_[0], 0u);

    h.plug_joystick(0);
    key_poll_joysticks(t.k);
    EXPECT_EQ(h.joy_reads_[0], 1u);
    h.joy_[0] = JOY_DOWN;
    vm_timer_tick(t.k);
    vm_timer_tick(t.k);
    EXPECT_EQ(key_joystick_state(t.k, 0), JOY_UP);  // two ticks: the stored state
    EXPECT_EQ(h.joy_reads_[0], 1u);
    vm_timer_tick(t.k);
    EXPECT_EQ(key_joystick_state(t.k, 7), JOY_DOWN);  // any stick but 1 is the first
    EXPECT_EQ(h.joy_reads_[0], 2u);
    EXPECT_EQ(h.joy_reads_[1], 0u);  // the second is absent: never read
    EXPECT_EQ(key_joystick_state(t.k, 1), 0);
}

// --- mouse and pointer ---

TEST(Mouse, ReadClampsToTheScreenAndPostsButtonChanges) {
    TestKernel t;
    t.start();
    TestHost& h = t.host;
    drain(t.k);
    h.move_mouse(-420, 0);  // 100 past the left edge
    h.move_mouse(50, 300);
    h.mouse_buttons_ = 3;
    MouseState m = key_mouse_read(t.k);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 479);
    EXPECT_EQ(m.buttons, 3);
    h.mouse_buttons_ = 2;
    key_mouse_read(t.k);
    EXPECT_EQ(drain(t.k), (std::vector<std::int32_t>{KEY_MOUSE_LEFT, KEY_MOUSE_RIGHT, -KEY_MOUSE_LEFT}));
    key_mouse_move(t.k, 100, 50);
    m = key_mouse_read(t.k);
    EXPECT_EQ(m.x, 100);
    EXPECT_EQ(m.y, 50);
    // A failed read leaves the pointer's position and no buttons.
    t.k.input->pointer_x = 7;
    t.k.input->pointer_y = 9;
    h.mouse_fails_ = true;
    m = key_mouse_read(t.k);
    EXPECT_EQ(m.x, 7);
    EXPECT_EQ(m.y, 9);
    EXPECT_EQ(m.buttons, 0);
}

TEST(Pointer, LockIsTakenOnlyWhenFree) {
    TestKernel t;
    EXPECT_TRUE(key_pointer_try_lock(t.k));
    EXPECT_EQ(t.k.input->pointer_lock.load(), 0);
    EXPECT_FALSE(key_pointer_try_lock(t.k));
    key_pointer_unlock(t.k);
    EXPECT_EQ(t.k.input->pointer_lock.load(), 0xFF);
    key_pointer_lock(t.k);
    EXPECT_FALSE(key_pointer_try_lock(t.k));
    key_pointer_unlock(t.k);
}

TEST(Pointer, OverlapWithTheCopyRectangle) {
    struct Case {
        std::uint16_t x, y;
        Rect16 r;
        std::uint8_t overlaps;
    } cases[] = {
        {100, 100, {0, 0, 639, 479}, 1}, {100, 100, {131, 100, 200, 200}, 1}, {100, 100, {132, 100, 200, 200}, 0},
        {100, 100, {0, 0, 99, 99}, 0},   {100, 100, {0, 0, 100, 100}, 1},     {100, 100, {50, 132, 200, 140}, 0},
        {100, 100, {50, 131, 60, 140}, 0}, {100, 100, {90, 131, 100, 140}, 1},
    };
    TestKernel t;
    t.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x1 << "," << c.r.y1 << "," << c.r.x2 << "," << c.r.y2);
        t.k.input->pointer_x = c.x;
        t.k.input->pointer_y = c.y;
        t.k.copy_rect = c.r;
        t.k.pointer_state = 1;
        EXPECT_EQ(key_pointer_overlaps_clip(t.k), c.overlaps);
        t.k.pointer_state = 0xFF;  // a hidden pointer overlaps nothing
        EXPECT_EQ(key_pointer_overlaps_clip(t.k), 0);
    }
}

// Opcodes 84 to 88 in a running main entity.
TEST(PointerOpcodes, ShowHideReadAndMove) {
    Game g;
    constexpr std::uint16_t G = 0x100;
    Asm main;
    main.op("key_op_hide_pointer").yield();  // hidden already: nothing
    main.op("key_op_show_pointer").yield();
    main.op("key_op_show_pointer").yield();  // shown already: nothing
    main.op("key_op_read_pointer").v(dst::global_int(G)).v(dst::global_int(G + 2)).v(dst::global_int(G + 4));
    main.op("key_op_move_pointer").e(ex::num(99)).e(ex::num(10)).e(ex::num(20));
    main.op("key_op_hide_pointer").yield();
    main.label("end").yield().op("vm_op_jump_rel8").rel8("end");
    g.add("main", main);
    TestHost& h = g.t.host;
    h.move_mouse(-300, -200);  // at 20, 40
    h.mouse_buttons_ = 2;

    ASSERT_EQ(g.run(1), 0);
    EXPECT_EQ(g.k().pointer_state.load(), 0xFF);
    EXPECT_EQ(h.mouse_reads_, 0u);
    EXPECT_EQ(g.k().input->pointer_lock.load(), 0xFF);

    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.k().pointer_state.load(), 1);
    EXPECT_EQ(h.mouse_reads_, 1u);
    EXPECT_EQ(g.k().input->pointer_x.load(), 20);
    EXPECT_EQ(g.k().input->pointer_y.load(), 40);
    EXPECT_EQ(g.k().input->pointer_lock.load(), 0xFF);

    ASSERT_TRUE(g.step());
    EXPECT_EQ(h.mouse_reads_, 1u);
    EXPECT_EQ(g.gint(G), 0);  // not read yet

    ASSERT_TRUE(g.step());
    EXPECT_EQ(g.gint(G), 20);
    EXPECT_EQ(g.gint(G + 2), 40);
    EXPECT_EQ(g.gint(G + 4), 2);
    EXPECT_EQ(h.mouse_x_, 10);
    EXPECT_EQ(h.mouse_y_, 20);
    EXPECT_EQ(g.k().pointer_state.load(), 0xFF);
    EXPECT_TRUE(h.errors_.empty());
}

TEST(PointerOpcodes, ShapeLooksUpTheRunningEntitysItem) {
    Game g;
    Asm main;
    main.op("key_op_pointer_shape").e(ex::num(0));
    main.op("key_op_pointer_shape").e(ex::num(1));
    main.yield();
    g.add(ProgramImage("main").with_code(main.bytes()).with_vars(0x200).with_handles(48).with_items({Bytes{1, 0, 0, 0}}));
    g.run(1);
    EXPECT_EQ(g.t.host.errors_, std::vector<KernelError>{KernelError::ItemTooBig});
    EXPECT_EQ(g.t.host.log_.back(), "Error 15:No d'item trop grand ITEM=1");
}

// --- the timer tick ---

TEST(TimerTick, ClocksProfilerAndPointerRedrawInTheirTurn) {
    TestKernel t;
    t.start();
    TestHost& h = t.host;
    const std::int32_t clock = t.k.tick_clock.load();
    t.k.frame_ticks = 0;
    for (int i = 0; i < 300; ++i) vm_timer_tick(t.k);
    EXPECT_EQ(t.k.tick_clock.load(), clock + 300);
    EXPECT_EQ(t.k.frame_ticks.load(), 255);  // saturates

    // Each tick counts one sample into the current section.
    vm_profiler_reset(t.k);
    vm_timer_tick(t.k);
    {
        ProfileScope copy(*t.k.debug, ProfSection::ScreenCopy);
        vm_timer_tick(t.k);
        vm_timer_tick(t.k);
        {
            ProfileScope sprites(*t.k.debug, ProfSection::Sprites2D);
            vm_timer_tick(t.k);
        }
        vm_timer_tick(t.k);
    }
    vm_timer_tick(t.k);
    const auto count = [&](ProfSection s) { return t.k.debug->prof_counters[static_cast<int>(s)].load(); };
    EXPECT_EQ(count(ProfSection::Kernel), 2u);
    EXPECT_EQ(count(ProfSection::ScreenCopy), 3u);
    EXPECT_EQ(count(ProfSection::Sprites2D), 1u);
    EXPECT_EQ(t.k.debug->prof_total.load(), 6u);

    // The pointer follows the mouse only while shown, and skips a turn
    // whose lock is held.
    EXPECT_EQ(h.mouse_reads_, 0u);
    t.k.pointer_state = 1;
    h.move_mouse(5, 6);
    vm_timer_tick(t.k);
    EXPECT_EQ(h.mouse_reads_, 1u);
    EXPECT_EQ(t.k.input->pointer_x.load(), 325);
    EXPECT_EQ(t.k.input->pointer_y.load(), 246);
    EXPECT_EQ(t.k.input->pointer_lock.load(), 0xFF);
    ASSERT_TRUE(key_pointer_try_lock(t.k));
    h.move_mouse(1, 1);
    vm_timer_tick(t.k);
    EXPECT_EQ(h.mouse_reads_, 1u);
    EXPECT_EQ(t.k.input->pointer_x.load(), 325);
    key_pointer_unlock(t.k);
    vm_timer_tick(t.k);
    EXPECT_EQ(t.k.input->pointer_x.load(), 326);
    // Mouse buttons reach the KeyQueue from the timer's redraw.
    drain(t.k);
    h.mouse_buttons_ = 1;
    vm_timer_tick(t.k);
    EXPECT_EQ(drain(t.k), std::vector<std::int32_t>{KEY_MOUSE_LEFT});
    t.k.pointer_state = 0xFF;
    vm_timer_tick(t.k);
    EXPECT_EQ(h.mouse_reads_, 3u);
}

// --- the system query ---

TEST(SystemQuery, Answers) {
    TestKernel t;
    t.start();
    t.host.free_texture_ = 5'123'456;
    const std::uint32_t free_kb = mem_free_space(t.k) / 1000;
    struct Case {
        std::uint32_t code, answer;
    } cases[] = {
        {0, free_kb},       {1, free_kb},         {0x10000, free_kb},     {4, 5123},        {'a', 'a'},
        {'b', 98},          {'D', 'D'},           {0x30062, 0x30062},     {'e', 0xFFFF},    {7, 65535},
        {0x12340007, 0x1234FFFF}, {0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vm_system_query(t.k, c.code), c.answer);
    }
}

TEST(SystemQuery, HandlesLeftIsWhatCanStillBeAllocated) {
    TestKernel t;
    t.start();
    mem_reset_arena(t.k, 10);
    const std::uint32_t left = vm_system_query(t.k, 2);
    EXPECT_EQ(vm_system_query(t.k, 3), left);
    EXPECT_EQ(left, 10u + Handle::kFixed - 8);
    std::uint32_t made = 0;
    while (mem_alloc(t.k, 16, Handle::T_DATA).record != 0) {
        ++made;
        EXPECT_EQ(vm_system_query(t.k, 2), left - made);
    }
    EXPECT_EQ(made, left);
    EXPECT_EQ(t.host.errors_, std::vector<KernelError>{KernelError::NotEnoughHandle});
}

// A fault on the timer thread (here, the mouse read of the pointer redraw)
// must not end the process: the timer keeps counting, its fade and pointer
// stop, the lock is free again, and the main thread logs it once.
TEST(TimerTick, AFaultInItsServicesStopsThemAndIsLoggedOnce) {
    struct FaultingMouse : TestHost {
        void io_mouse(Kernel&, MouseState&) override { Memory::fault(0xDEAD0000, 2, false); }
    } host;
    Kernel k(host.services(), soft_variant());
    k.pointer_state.store(1);
    vm_timer_tick(k);
    vm_timer_tick(k);
    EXPECT_EQ(k.tick_clock.load(), 2);
    EXPECT_TRUE(k.timer_fault.stopped.load());
    EXPECT_EQ(k.input->pointer_lock.load(), 0xFF);
    vm_timer_fault_report(k);
    vm_timer_fault_report(k);
    ASSERT_EQ(host.log_.size(), 1u);
    EXPECT_EQ(host.log_[0],
              "the timer's fade and pointer services stopped: memory fault: read of 2 bytes at 0xDEAD0000");
}

}  // namespace
}  // namespace orvane
