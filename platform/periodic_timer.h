// The periodic timer in place of the multimedia timer: a thread of its own
// that calls its tick at absolute deadlines, start + n periods, so that no
// lateness accumulates; a tick that comes late is run at once and the next
// one keeps its own deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane::platform {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer() { stop(); }
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when it runs already or the thread cannot be had.
    bool start(std::chrono::nanoseconds period, std::function<void()> tick);
    // Waits for a tick that runs to end; no tick starts after.
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    void run(std::chrono::nanoseconds period);

    std::function<void()> tick_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace orvane::platform
