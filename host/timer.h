// The 17 ms timer that paces the game: WTimer on a thread of its own, the
// host's tick counter, and the waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/program.h"
#include "platform/periodic_timer.h"

namespace orvane::host {

inline constexpr std::chrono::milliseconds kTickPeriod{17};
// The ticks _Wendmoviesound waits for the stream's last sound (340 ms).
inline constexpr std::uint32_t kMovieSoundTail = 20;

class Timer final : public TimerModule {
public:
    explicit Timer(GameHost& h) : h_(h) {}
    // Its ticks wake the waits kept here.
    ~Timer() override { periodic.stop(); }

    bool start() override { return WIniTimer(); }
    void end() override { WEndTimer(); }
    bool ticking() const override { return periodic.running(); }
    void spin() override { Wspin(); }
    void wait() override { Wwait(); }

    bool WIniTimer();
    void WEndTimer();
    // One step of a wait on the ticks (main thread): what the main thread
    // owes the window meanwhile, then the processor given away for a moment.
    void Wspin();
    // The same, asleep until a tick has run since the last step returned
    // (at once when one has), or for a slice at most.
    void Wwait();

    platform::PeriodicTimer periodic;

private:
    GameHost& h_;
    std::mutex tick_mutex_;
    std::condition_variable tick_done_;
    std::uint64_t ticks_done_ = 0;
    std::uint64_t ticks_seen_ = 0;  // by the last wait step (main thread)
};

// The longest sleep of one wait step: a tick's time, should a tick not come.
inline constexpr std::chrono::milliseconds kWaitSlice = kTickPeriod;

std::unique_ptr<TimerModule> game_timer(GameHost& h);

// One tick, on the timer thread: the counter, the stream's refill unless
// the sound service is paused, the kernel's tick.
void WTimer(GameHost& h);
// The movie's sound stream ended, then its tail left to play.
void Wendmoviesound(GameHost& h);
// The stream refilled from the main thread, the timer's refill paused.
void Wsoundnow(GameHost& h);

}  // namespace orvane::host
