// The 17 ms timer that paces the game: WTimer on a thread of its own, the
// host's tick counter, and the waits on it.
#pragma once

#include <chrono>
#include <memory>

#include "host/program.h"
#include "platform/periodic_timer.h"

namespace orvane::host {

inline constexpr std::chrono::milliseconds kTickPeriod{17};
// The ticks _Wendmoviesound waits for the stream's last sound (340 ms).
inline constexpr std::uint32_t kMovieSoundTail = 20;

class Timer final : public TimerModule {
public:
    explicit Timer(GameHost& h) : h_(h) {}

    bool start() override { return WIniTimer(); }
    void end() override { WEndTimer(); }
    bool ticking() const override { return periodic.running(); }
    void spin() override { Wspin(); }

    bool WIniTimer();
    void WEndTimer();
    // One step of a wait on the ticks (main thread): what the main thread
    // owes the window meanwhile, then the processor given away for a moment.
    void Wspin();

    platform::PeriodicTimer periodic;

private:
    GameHost& h_;
};

std::unique_ptr<TimerModule> game_timer(GameHost& h);

// One tick, on the timer thread: the counter, the stream's refill unless
// the sound service is paused, the kernel's tick.
void WTimer(GameHost& h);
// The movie's sound stream ended, then its tail left to play.
void Wendmoviesound(GameHost& h);
// The stream refilled from the main thread, the timer's refill paused.
void Wsoundnow(GameHost& h);

}  // namespace orvane::host
