// The timer tick, on the timer thread: the tick clock, the frame ticks, the
// profiler's sample, and the fade and the mouse pointer, which stop with a
// report at the next frame end rather than fault on that thread.
#include "kernel/vm.h"

#include "kernel/variant.h"
#include "kernel/input.h"
#include "kernel/input_state.h"
#include "engine/sprite.h"

namespace orvane {

namespace {

// The fade and the pointer redraw reach the address space from the timer
// thread; the pointer lock is held around the redraw.
void timer_services(OnTimer on, Kernel& k) {
    if (spr_fade_active(k)) spr_fade_tick(on, k);
    // The pointer follows the mouse; a turn whose lock is taken is skipped.
    if (!key_pointer_shown(k) || !key_pointer_try_lock(k)) return;
    PointerLockHeld held(k);
    // Hidden while the lock was being taken: the hide erases, not we.
    if (!key_pointer_shown(k)) return;
    // The display held by the main thread's drawing skips this turn too: the
    // next tick draws. Held here, the restore and the draw take it again.
    Addr display = 0;
    if (!k.host.display->try_lockphy(display)) return;
    struct Release {
        Kernel& k;
        Addr display;
        ~Release() {
            if (display != 0) k.host.display->unlockphy();
        }
    } release{k, display};
    const MouseState m = key_mouse_read(k);
    const auto x = static_cast<std::uint16_t>(m.x), y = static_cast<std::uint16_t>(m.y);
    if (x != k.input->pointer_x.load(std::memory_order_relaxed) ||
        y != k.input->pointer_y.load(std::memory_order_relaxed)) {
        k.variant->draw2d->restore_pointer(k);
        k.input->pointer_x.store(x, std::memory_order_relaxed);
        k.input->pointer_y.store(y, std::memory_order_relaxed);
        k.variant->draw2d->draw_pointer(k);
    }
}

}  // namespace

void vm_timer_tick(Kernel& k) {
    const OnTimer on;
    k.tick_clock.fetch_add(1, std::memory_order_relaxed);
    // The frame-tick counter saturates: a long pause must not wrap it to a
    // short one.
    // A reset to 0 by the main thread between the read and the write must
    // not be overwritten with the old count.
    std::uint8_t t = k.frame_ticks.load(std::memory_order_relaxed);
    while (t != 255 && !k.frame_ticks.compare_exchange_weak(t, static_cast<std::uint8_t>(t + 1), std::memory_order_relaxed)) {
    }
    vm_profiler_sample(on, *k.debug);
    if (k.timer_fault.stopped.load(std::memory_order_acquire)) return;
    // A fault here would end the process from the timer thread: the fade and
    // the pointer stop instead, and the main thread logs why at the frame end.
    try {
        timer_services(on, k);
    } catch (const MemFault& f) {
        k.timer_fault.fault = f;
        k.timer_fault.stopped.store(true, std::memory_order_release);
    }
}

void vm_timer_fault_report(Kernel& k) {
    TimerFault& t = k.timer_fault;
    if (!t.stopped.load(std::memory_order_acquire) || t.reported) return;
    t.reported = true;
    k.host.log->log("the timer's fade and pointer services stopped: " + t.fault.describe());
}

}  // namespace orvane
