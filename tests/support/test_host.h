// The headless host for tests: it owns the game memory block and the screen
// buffers, advances the timer by hand and answers error reports as told.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace orvane::test {

class TestHost : public KernelHost {
public:
    // Every `spins_per_tick` busy-wait steps the timer ticks once.
    explicit TestHost(std::uint32_t spins_per_tick = 4) : spins_per_tick_(spins_per_tick) {}

    void attach(Kernel& k) { kernel_ = &k; }

    void spin() override;
    void log(std::string_view line) override { log_.emplace_back(line); }
    ErrorAnswer error_answer(KernelError n) override;

    // Answers for the next error reports, oldest first; Enter when empty.
    void answer(ErrorAnswer a) { answers_.push_back(a); }

    std::vector<std::string> log_;
    std::vector<KernelError> errors_;
    std::uint64_t spins_ = 0;
    std::uint32_t spins_per_tick_;

private:
    Kernel* kernel_ = nullptr;
    std::deque<ErrorAnswer> answers_;
};

// A kernel on a test host with a game memory block and a logical screen.
struct TestKernel {
    static constexpr std::uint32_t kDefaultBlock = 6'600'000;

    explicit TestKernel(std::uint32_t block_size = kDefaultBlock, std::uint32_t spins_per_tick = 4);

    // Runs the kernel's start-up with the given mode and stops it before the
    // frame loop; returns run_n's result.
    int start(std::uint32_t run_mode = 1, std::uint32_t pitch = 1920);

    TestHost host;
    Kernel k;
    Addr block = 0;
    std::uint32_t block_size = 0;
    Addr screen = 0;
};

}  // namespace orvane::test
