// The kernel's start-up: the core block, the run mode, the speed calibration,
// the kernel's entries and the facts of the system scripts ask for.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/arena.h"
#include "kernel/input_state.h"
#include "kernel/kernel.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::TestKernel;

// The core block is cut from its start upward, each area beginning where the one before it ends:
// 0x2B10 + 0x1000 + 0xE350 puts pointer_image at 0x11E60, and arena_start at 0x12260 leaves it
// 0x400 bytes. The arena takes whatever remains, so a change to one area's size moves every offset
// after it.
TEST(CoreStart, CarvesTheCoreBlockInOrder) {
    TestKernel t;
    ASSERT_EQ(t.start(), 0);
    const CoreBlock& c = t.k.core;
    EXPECT_EQ(c.unpack, t.block);
    EXPECT_EQ(c.save, t.block + 0x2B10);
    EXPECT_EQ(c.sound, t.block + 0x2B10 + 0x1000);
    EXPECT_EQ(c.pointer_image, t.block + 0x2B10 + 0x1000 + 0xE350);
    EXPECT_EQ(c.arena_start, t.block + 0x12260);
    EXPECT_EQ(c.arena_end, t.block + t.block_size);
    EXPECT_EQ(t.k.tick_rate, 60u);
    EXPECT_EQ(t.k.prog_ext, 'i');
    EXPECT_EQ(t.k.lores_flip_switch, 1);
    EXPECT_EQ(t.k.pointer_extent_x, 31);
    EXPECT_EQ(t.k.pointer_extent_y, 31);
    EXPECT_EQ(t.k.pointer_save_pos, t.k.statics.pointer_save);
    EXPECT_EQ(t.k.music_on.load(), 1);
    EXPECT_EQ(t.k.effects_on.load(), 1);
    EXPECT_EQ(t.k.logical.pixels, t.screen);
    EXPECT_EQ(t.k.target.pixels, t.screen);
}

// The low byte picks the resolution, where 1 gives 640x480 and the other values tried here give
// 320x200. Bit 8 asks for page flipping: page_flip_copy takes it as it is, while page_flip also
// needs 640x480, so 0x101 sets both and 0x100 only the copy.
TEST(CoreStart, DecodesTheRunMode) {
    struct Case {
        std::uint32_t mode;
        std::uint8_t hires, lores, flip, flip_copy;
        std::uint16_t w, h;
    } cases[] = {
        {0x000, 0, 1, 0, 0, 320, 200},
        {0x001, 1, 0, 0, 0, 640, 480},
        {0x101, 1, 0, 1, 1, 640, 480},
        {0x002, 0, 1, 0, 0, 320, 200},
        {0x100, 0, 1, 0, 1, 320, 200},  // flipping asked for in 320x200: only the copy is set
        {0xFE01, 1, 0, 0, 0, 640, 480}, // bits above 8 other than bit 8 mean nothing
        {0x0201, 1, 0, 0, 0, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TestKernel t;
        // A pitch of 1234 matches neither width, so the check below shows that it comes from the
        // argument and isn't worked out from the mode.
        t.start(c.mode, 1234);
        const Kernel& k = t.k;
        EXPECT_EQ(k.hires, c.hires);
        EXPECT_EQ(k.lores, c.lores);
        EXPECT_EQ(k.page_flip, c.flip);
        EXPECT_EQ(k.page_flip_copy, c.flip_copy);
        EXPECT_EQ(k.logical.width, c.w);
        EXPECT_EQ(k.logical.height, c.h);
        EXPECT_EQ(k.physical.width, c.w);
        EXPECT_EQ(k.physical.height, c.h);
        EXPECT_EQ(k.logical.pitch, 1234u);
        EXPECT_EQ(k.logical.x1, 0);
        EXPECT_EQ(k.logical.y1, 0);
        // The right and bottom edges are inclusive: a width of 640 gives x2 = 639.
        EXPECT_EQ(k.logical.x2, c.w - 1);
        EXPECT_EQ(k.logical.y2, c.h - 1);
        EXPECT_EQ(k.copy_rect.x2, c.w - 1);
        EXPECT_EQ(k.copy_rect.y2, c.h - 1);
        EXPECT_EQ(k.target.width, c.w);
        EXPECT_EQ(k.target.height, c.h);
    }
}

TEST(CoreStart, CdReadRateFollowsTheSpeedClass) {
    const std::uint32_t rates[] = {307200, 614400, 1228800, 2457600};
    for (std::uint32_t cls = 0; cls < 4; ++cls) {
        TestKernel t;
        // The speed class sits in bits 6 and 7, and each step doubles the rate: class 2 makes 0x8F
        // and reads 1228800. The low four bits are set to show that they don't disturb it.
        t.k.theconfig = (cls << 6) | 0x0F;
        t.start();
        EXPECT_EQ(t.k.cd_rate, rates[cls]);
    }
}

TEST(CoreStart, EmptiesTheKeyQueue) {
    TestKernel t;
    // The two indices start apart and off zero, so a start that only made them equal would still
    // fail.
    t.k.input->key_read = 5;
    t.k.input->key_write = 9;
    t.start();
    EXPECT_EQ(t.k.input->key_read.load(), 0);
    EXPECT_EQ(t.k.input->key_write.load(), 0);
}

TEST(Calibration, CountsLoopStepsOverSixteenTicks) {
    // The test host ticks every N spins and the loop spins once per step, so
    // a step count of 16 N gives the index 16 N / 3512.
    struct Case {
        std::uint32_t spins_per_tick;
        std::uint16_t index;
    } cases[] = {
        {1, 0},           // fewer than 3,512 steps: a slow machine reads 0
        {219, 0},         // 3,504 steps
        {220, 1},         // 3,520 steps
        {3512, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spins_per_tick);
        TestKernel t(TestKernel::kDefaultBlock, c.spins_per_tick);
        t.start();
        EXPECT_EQ(t.k.speed_index, c.index);
        EXPECT_EQ(vm_cpu_speed(t.k), c.index);
    }
}

TEST(Calibration, SpeedIndexSaturatesInsteadOfWrapping) {
    EXPECT_EQ(vm_speed_index(3511), 0);
    EXPECT_EQ(vm_speed_index(3512), 1);
    // The largest quotient that fits in 16 bits; one step more has to clamp.
    EXPECT_EQ(vm_speed_index(65535u * 3512), 0xFFFF);
    EXPECT_EQ(vm_speed_index(65536u * 3512), 0xFFFF);  // the low 16 bits would read 0
    // This divides to 611470, whose low 16 bits would read 21646.
    EXPECT_EQ(vm_speed_index(2147483647u), 0xFFFF);
}

TEST(Calibration, AlignsWithATickEdgeFirst) {
    TestKernel t(TestKernel::kDefaultBlock, 100);
    t.k.frame_ticks = 200;  // a stale count must not shorten the measurement
    t.start();
    EXPECT_EQ(t.k.speed_index, 100u * 16 / 3512);
}

TEST(KernelEntry, AbortFromDeepInsideReturnsZero) {
    TestKernel t;
    // Static, so that the lambda below can set it without a capture.
    static int depth_reached = 0;
    t.k.load_main = [](Kernel& k) {
        std::function<void(int)> dive = [&](int d) {
            if (d == 50) {
                depth_reached = d;
                // vm_abort must not return: only d == 50 is tested, so the dive would go on from
                // 51 without end.
                vm_abort(k);
            }
            dive(d + 1);
        };
        dive(0);
    };
    EXPECT_EQ(t.start(), 0);
    EXPECT_EQ(depth_reached, 50);
    // A normal start leaves music_on at 1, which makes 0 the sign that start-up was cut short.
    EXPECT_EQ(t.k.music_on.load(), 0);  // nothing after the abort ran
}

TEST(KernelEntry, MemoryFaultLeavesTheKernelWithALogLine) {
    TestKernel t;
    t.k.load_main = [](Kernel& k) { k.mem.u32(0); };
    // A fault gives the same return value as an abort; only faulted, last_fault and the log tell
    // them apart.
    EXPECT_EQ(t.start(), 0);
    EXPECT_TRUE(t.k.faulted);
    EXPECT_EQ(t.k.last_fault.addr, 0u);
    // Stops the test here if the log is empty, since back() on an empty container is undefined.
    ASSERT_FALSE(t.host.log_.empty());
    EXPECT_EQ(t.host.log_.back(), "memory fault: read of 4 bytes at 0x00000000");
}

TEST(KernelEntry, SmallQueries) {
    TestKernel t;
    t.k.theconfig = 0xC5;
    t.start();
    // Start-up reads the speed class from this value (0xC5 is class 3) but leaves the whole of it
    // unchanged.
    EXPECT_EQ(vm_get_config(t.k), 0xC5u);
    EXPECT_EQ(vm_const_100(t.k), 100u);
}

}  // namespace
}  // namespace orvane
