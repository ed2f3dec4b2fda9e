// The timer tick.
#include <gtest/gtest.h>

#include "kernel/vm.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::TestKernel;

// From 254, three ticks must leave frame_ticks at 255, where a wrapping byte would read 1;
// tick_clock has no such ceiling and counts all three.
TEST(TimerTick, FrameTicksSaturateAt255) {
    TestKernel t;
    t.k.frame_ticks = 254;
    const int clock = t.k.tick_clock;
    vm_timer_tick(t.k);
    vm_timer_tick(t.k);
    vm_timer_tick(t.k);
    EXPECT_EQ(t.k.frame_ticks.load(), 255);
    EXPECT_EQ(t.k.tick_clock.load(), clock + 3);
}

}  // namespace
}  // namespace orvane
