#include "host/timer.h"

#include <thread>

#include "host/display.h"
#include "host/winmain.h"
#include "kernel/vm.h"

namespace orvane::host {

void WTimer(GameHost& h) {
    h.ticks.fetch_add(1, std::memory_order_relaxed);
    if (h.soundon.load(std::memory_order_relaxed) && !h.noitsound.load(std::memory_order_acquire)) h.svc.dsupdate(h);
    vm_timer_tick(h.k);
}

bool WIniTimer(GameHost& h) {
    if (!h.timer) h.timer = std::make_shared<Timer>();
    return h.timer->periodic.start(kTickPeriod, [&h] { WTimer(h); });
}

void WEndTimer(GameHost& h) {
    if (h.timer) h.timer->periodic.stop();
}

// The kernel counts these steps over 16 ticks to judge the machine's speed:
// a step gives the processor away, but never sleeps.
void Wspin(GameHost& h) {
    if (h.display) h.display->refresh();
    std::this_thread::yield();
}

void Wendmoviesound(GameHost& h) {
    h.svc.dsendstream(h);
    // Without a running timer the ticks would never come.
    if (!h.timer || !h.timer->periodic.running()) return;
    const std::uint32_t from = h.ticks.load();
    while (h.ticks.load() - from < kMovieSoundTail) h.svc.spin(h);
}

void Wsoundnow(GameHost& h) {
    if (!h.soundon) return;
    h.noitsound = 1;
    h.svc.soundnow(h);
    h.noitsound = 0;
}

}  // namespace orvane::host

namespace orvane::host {

void bind_timer_services(HostServices& s) {
    s.initimer = WIniTimer;
    s.spin = Wspin;
    s.endtimer = WEndTimer;
}

}  // namespace orvane::host
