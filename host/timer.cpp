#include "host/timer.h"

#include <thread>

#include "host/winmain.h"
#include "kernel/vm.h"

namespace orvane::host {

void WTimer(GameHost& h) {
    h.ticks.fetch_add(1, std::memory_order_relaxed);
    if (h.soundon.load(std::memory_order_relaxed) && !h.noitsound.load(std::memory_order_acquire)) h.sound->refill();
    vm_timer_tick(h.k);
}

bool Timer::WIniTimer() {
    return periodic.start(kTickPeriod, [this] { WTimer(h_); });
}

void Timer::WEndTimer() { periodic.stop(); }

// The kernel counts these steps over 16 ticks to judge the machine's speed:
// a step gives the processor away, but never sleeps.
void Timer::Wspin() {
    h_.screen->refresh();
    std::this_thread::yield();
}

std::unique_ptr<TimerModule> game_timer(GameHost& h) { return std::make_unique<Timer>(h); }

void Wendmoviesound(GameHost& h) {
    h.sound->end_stream();
    // Without a running timer the ticks would never come.
    if (!h.timer->ticking()) return;
    const std::uint32_t from = h.ticks.load();
    while (h.ticks.load() - from < kMovieSoundTail) h.timer->spin();
}

void Wsoundnow(GameHost& h) {
    if (!h.soundon) return;
    h.noitsound = 1;
    h.sound->refill_now();
    h.noitsound = 0;
}

}  // namespace orvane::host
