// The frame-rate meter.
#include <gtest/gtest.h>

#include "kernel/debug.h"
#include "kernel/vm.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::TestKernel;

TEST(FrameMeter, EstimatesAfterEightFramesOfWarmUp) {
    TestKernel t;
    Kernel& k = t.k;
    const auto frame = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) vm_timer_tick(k);
        vm_frame_meter_update(k);
    };
    vm_frame_meter_reset(k);
    for (int i = 0; i < 8; ++i) {
        frame(i & 1 ? 8 : 7);  // 60 ticks in 8 frames
        EXPECT_EQ(k.debug->frame_rate, 0u);
    }
    frame(7);
    EXPECT_EQ(k.debug->frame_rate, 9u);  // 60 x 8 / 60 + 1
    frame(30);
    EXPECT_EQ(k.debug->frame_rate, 480u / (97 - 15) + 1);  // the last 8 frames took 82 ticks

    // A pause restarts the warm-up; the old estimate stays meanwhile.
    vm_frame_meter_reset(k);
    for (int i = 0; i < 8; ++i) frame(0);
    EXPECT_EQ(k.debug->frame_rate, 6u);
    frame(0);  // no tick in 8 frames counts as one
    EXPECT_EQ(k.debug->frame_rate, 481u);
}

}  // namespace
}  // namespace orvane
