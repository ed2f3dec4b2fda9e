/*
 * Calls a function periodically on a worker thread, which sleeps on a condition variable between
 * deadlines. The start method stores the function before the thread exists, so run reads it
 * without the mutex. Stopping sets a flag under that mutex, then wakes and joins the thread.
 */
#include "platform/periodic_timer.h"

#include <system_error>

namespace orvane::platform {

bool PeriodicTimer::start(std::chrono::nanoseconds period, std::function<void()> tick) {
    if (thread_.joinable() || period.count() <= 0 || !tick) return false;
    tick_ = std::move(tick);
    stopping_ = false;
    try {
        thread_ = std::thread([this, period] { run(period); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PeriodicTimer::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A tick may call stop itself. A thread cannot join itself, so it is detached and run returns
    // at its next wait.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

void PeriodicTimer::run(std::chrono::nanoseconds period) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (std::uint64_t n = 1;; ++n) {
        // With a 10 ms period, a first tick lasting from 10 to 25 ms delays the second to 25, but
        // the third stays due at 30.
        const Clock::time_point deadline = start + period * n;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) return;
        }
        tick_();
    }
}

}  // namespace orvane::platform
