#include "kernel/kernel.h"

namespace orvane {

void vm_timer_tick(Kernel& k) {
    k.tick_clock.fetch_add(1, std::memory_order_relaxed);
    // The frame-tick counter saturates: a long pause must not wrap it to a
    // short one.
    std::uint8_t t = k.frame_ticks.load(std::memory_order_relaxed);
    if (t != 255) k.frame_ticks.store(static_cast<std::uint8_t>(t + 1), std::memory_order_relaxed);
}

void key_queue_reset(Kernel& k) {
    k.key_read.store(0);
    k.key_write.store(0);
}

}  // namespace orvane
