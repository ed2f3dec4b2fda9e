// The 17 ms timer that paces the game: WTimer on a thread of its own, the
// host's tick counter, and the waits on it.
#pragma once

#include <chrono>

#include "platform/periodic_timer.h"

namespace orvane::host {

struct GameHost;
struct HostServices;

inline constexpr std::chrono::milliseconds kTickPeriod{17};
// The ticks _Wendmoviesound waits for the stream's last sound (340 ms).
inline constexpr std::uint32_t kMovieSoundTail = 20;

class Timer {
public:
    platform::PeriodicTimer periodic;
};

// One tick, on the timer thread: the counter, the stream's refill unless
// the sound service is paused, the kernel's tick.
void WTimer(GameHost& h);
bool WIniTimer(GameHost& h);
void WEndTimer(GameHost& h);
// One step of a wait on the ticks (main thread): what the main thread owes
// the window meanwhile, then the processor given away for a moment.
void Wspin(GameHost& h);
// The movie's sound stream ended, then its tail left to play.
void Wendmoviesound(GameHost& h);
// The stream refilled from the main thread, the timer's refill paused.
void Wsoundnow(GameHost& h);

// The timer's slots of a build's services.
void bind_timer_services(HostServices& s);

}  // namespace orvane::host
