// The CD-speed test: a timed read of the CD's "_start.exe", counted in the
// ticks of a 17 ms timer, gives the drive's class for the setup record.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/periodic_timer.h"

namespace orvane::setup {

inline constexpr std::uint32_t kCdWarmUp = 110000, kCdTimed = 300000, kCdBuffer = 400000;

// The ticks the test reads: started, counted, stopped.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual bool start() = 0;  // false: no timer (the class is then 2)
    virtual std::uint32_t ticks() const = 0;
    virtual void stop() = 0;
};

// The 17 ms timer of the test, on its own thread; its tick only counts.
class TimerTicks final : public TickSource {
public:
    bool start() override;
    std::uint32_t ticks() const override { return count_.load(std::memory_order_acquire); }
    void stop() override { timer_.stop(); }
    // The timer's callback.
    void cd_speed_timer_tick() { count_.fetch_add(1, std::memory_order_acq_rel); }

private:
    platform::PeriodicTimer timer_;
    std::atomic<std::uint32_t> count_{0};
};

// The class 1 (2X) to 4 (16X) of the drive that holds `own_dir`; 2 when the
// timer, the file or the buffer cannot be had, or the file is too short.
int measure_cd_speed(const std::filesystem::path& own_dir, TickSource& ticks);
int measure_cd_speed(const std::filesystem::path& own_dir);

}  // namespace orvane::setup
