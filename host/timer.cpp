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
    return periodic.start(kTickPeriod, [this] {
        WTimer(h_);
        {
            std::lock_guard g(tick_mutex_);
            ++ticks_done_;
        }
        tick_done_.notify_all();
    });
}

void Timer::WEndTimer() { periodic.stop(); }

// The kernel counts these steps over 16 ticks to judge the machine's speed:
// a step gives the processor away, but never sleeps.
void Timer::Wspin() {
    h_.screen->refresh();
    leave_if_asked(h_);
    std::this_thread::yield();
}

// A frame's wait would otherwise keep a core busy for nothing.
void Timer::Wwait() {
    h_.screen->refresh();
    leave_if_asked(h_);
    if (!periodic.running()) {
        std::this_thread::yield();
        return;
    }
    // A tick that ran between the caller's test and this step is not
    // waited for again: it counts from the last step's return.
    std::unique_lock g(tick_mutex_);
    tick_done_.wait_for(g, kWaitSlice, [&] { return ticks_done_ != ticks_seen_; });
    ticks_seen_ = ticks_done_;
}

std::unique_ptr<TimerModule> game_timer(GameHost& h) { return std::make_unique<Timer>(h); }

void Wendmoviesound(GameHost& h) {
    h.sound->end_stream();
    // Without a running timer the ticks would never come.
    if (!h.timer->ticking()) return;
    const std::uint32_t from = h.ticks.load();
    while (h.ticks.load() - from < kMovieSoundTail) h.timer->wait();
}

void Wsoundnow(GameHost& h) {
    if (!h.soundon) return;
    // The pause the refill found goes on after it: the start-up's must not
    // end with a read between its steps.
    const std::int32_t paused = h.noitsound.exchange(1);
    h.sound->refill_now();
    h.noitsound = paused;
}

}  // namespace orvane::host
