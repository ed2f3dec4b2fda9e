// What the 17 ms timer thread shares with the main thread, marked in the
// types: every field that the timer's services read or write is a
// TimerShared, so a field of any other type is the main thread's alone;
// and a routine that runs only on the timer thread takes an OnTimer, which
// only the kernel's timer entry makes.
#pragma once

#include <atomic>

namespace orvane {

struct Kernel;

// An atomic that the timer thread touches.
template <class T>
struct TimerShared : std::atomic<T> {
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
};

// Proof that the caller is on the timer thread, inside vm_timer_tick.
class OnTimer {
    OnTimer() = default;
    friend void vm_timer_tick(Kernel& k);
};

}  // namespace orvane
